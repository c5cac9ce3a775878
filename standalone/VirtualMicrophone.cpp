// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "standalone/VirtualMicrophone.h"

#include "standalone/MicrophoneFeed.h"
#include "standalone/MicrophoneNode.h"
#include "standalone/PipeWireConnection.h"
#include "standalone/PipeWireRegistry.h"

#include <pipewire/pipewire.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace vocalith
{
namespace
{
void initialisePipeWireOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// PipeWire's JACK layer puts all JACK clients of one process into this group.
std::string deviceGroupOfThisProcess() { return "jack-" + std::to_string(getpid()); }
} // namespace

// One microphone: the connection with what the server lists, the node
// applications record, and our feed into it, wired so that the link is made
// as soon as both of its ports exist. Built and torn down on the message
// thread; all that waits for the server happens in the parts' callbacks on
// the connection's threads, so a server that answers late, or never, holds
// up nobody.
struct VirtualMicrophone::PipeWire
{
    explicit PipeWire(ResyncFifo& fifo) : node(connection, registry), feed(connection, fifo)
    {
        const auto link = [this] { node.linkFeed(feed.nodeId()); };
        registry.portAdded = link;
        node.bound = link;
        feed.paused = link;
    }

    ~PipeWire()
    {
        // No callback runs while the parts go: the loop first, then the
        // data thread's source, then the stream; the connection last.
        connection.stopLoop();
        feed.removeTrigger();
    }

    PipeWire(const PipeWire&) = delete;
    PipeWire& operator=(const PipeWire&) = delete;

    // Message thread: what can fail at once (no server, no thread). The rest
    // follows on the loop's thread as the server answers: the device lookup,
    // the feed, the link; progress() tells how far it got.
    std::string begin(double sampleRate)
    {
        if (auto failure = connection.connect(); !failure.empty())
            return failure;
        if (!feed.addTrigger())
            return "cannot set up PipeWire's data thread";
        if (!registry.listen(connection.getCore()))
            return PipeWireConnection::failureFrom(errno);
        if (auto failure = node.create(sampleRate, nodeName, mediaClass); !failure.empty())
            return failure;
        // The server answers the sync once it listed everything it has.
        connection.synced = [this, sampleRate] { createFeed(sampleRate); };
        connection.sync();
        if (!connection.setDeadline(startSeconds, [this] { giveUpUnlessLinked(); }))
            return "cannot set up PipeWire's timer";
        if (!connection.start())
            return "cannot start PipeWire's thread";
        return {};
    }

    enum class Progress
    {
        pending,
        linked,
        failed,
    };

    // Message thread: how far the start got; `failure` says why it failed.
    Progress progress(std::string& failure)
    {
        connection.lock();
        failure = connection.failure();
        const bool linked = node.isLinked();
        connection.unlock();
        if (!failure.empty())
            return Progress::failed;
        return linked ? Progress::linked : Progress::pending;
    }

    std::string error()
    {
        connection.lock();
        std::string failure = connection.failure();
        connection.unlock();
        return failure;
    }

    PipeWireConnection connection;
    PipeWireRegistry registry;
    MicrophoneNode node;
    MicrophoneFeed feed;

private:
    // How long the server may take to list its graph and make the node and
    // the link.
    static constexpr int startSeconds = 10;

    // Loop thread, the device lookup done: with the device in this graph,
    // each of its blocks starts the feed's cycle, so that the feed reads
    // right after each write: it adds no delay and never finds the FIFO
    // short, however late the device's thread runs.
    void createFeed(double sampleRate)
    {
        registry.lookupDone();
        feed.setTriggered(registry.deviceInThisGraph());
        if (auto failure = feed.create(sampleRate, feedName, nodeName, deviceGroupOfThisProcess());
            !failure.empty())
            connection.fail(failure);
    }

    // Loop thread, at the deadline.
    void giveUpUnlessLinked()
    {
        if (!node.isLinked())
            connection.fail("the PipeWire server did not create the microphone node");
    }
};

VirtualMicrophone::VirtualMicrophone(int fifoCapacitySamples) : fifo(fifoCapacitySamples) {}

VirtualMicrophone::~VirtualMicrophone() { stop(); }

std::string VirtualMicrophone::availability()
{
    initialisePipeWireOnce();
    pw_loop* loop = pw_loop_new(nullptr);
    if (loop == nullptr)
        return PipeWireConnection::failureFrom(errno);
    std::string reason;
    if (pw_context* context = pw_context_new(loop, nullptr, 0))
    {
        if (pw_core* core = pw_context_connect(context, nullptr, 0))
            pw_core_disconnect(core);
        else
            reason = PipeWireConnection::failureFrom(errno);
        pw_context_destroy(context);
    }
    else
    {
        reason = PipeWireConnection::failureFrom(errno);
    }
    pw_loop_destroy(loop);
    return reason;
}

std::string VirtualMicrophone::start(double sampleRate, const std::string& device)
{
    if (pipewire != nullptr && sampleRate == rate && device == deviceName && streamError().empty())
        return {};
    stop();
    if (!(sampleRate >= 8000.0 && sampleRate <= 768000.0))
        return "the audio device has no usable sample rate";

    initialisePipeWireOnce();
    auto connection = std::make_unique<PipeWire>(fifo);
    if (auto failure = connection->begin(sampleRate); !failure.empty())
        return failure;

    pipewire = std::move(connection);
    rate = sampleRate;
    deviceName = device;
    starting = true;
    return {};
}

std::string VirtualMicrophone::update()
{
    if (!starting)
        return {};
    std::string failure;
    switch (pipewire->progress(failure))
    {
    case PipeWire::Progress::pending:
        return {};
    case PipeWire::Progress::linked:
        starting = false;
        accepting.store(true);
        return {};
    case PipeWire::Progress::failed:
        break;
    }
    stop();
    return failure;
}

void VirtualMicrophone::push(const float* samples, int count) noexcept
{
    // Sequentially consistent with stop(): either stop() sees this call under
    // way, or this call sees that the microphone stopped.
    pushesInFlight.fetch_add(1);
    if (accepting.load())
    {
        fifo.push(samples, count);
        pipewire->feed.deviceBlockPushed();
    }
    pushesInFlight.fetch_sub(1);
}

bool VirtualMicrophone::followsDeviceBlocks() const { return isRunning() && pipewire->feed.isTriggered(); }

void VirtualMicrophone::stop()
{
    accepting.store(false);
    while (pushesInFlight.load() != 0)
        std::this_thread::yield();
    pipewire = nullptr;
    starting = false;
    fifo.setConsumerRunning(false);
    rate = 0.0;
}

std::string VirtualMicrophone::streamError() const
{
    return pipewire != nullptr ? pipewire->error() : std::string();
}
} // namespace vocalith

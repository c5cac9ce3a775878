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

// One running microphone: the connection with what the server lists, the
// node applications record, and our feed into it, wired so that the link is
// made as soon as both of its ports exist. Built and torn down on the
// message thread; the parts' callbacks run on the connection's threads.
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

    // Message thread: connection, node and feed, and the link between them.
    std::string start(double sampleRate)
    {
        if (auto failure = connection.connect(); !failure.empty())
            return failure;
        if (!feed.addTrigger())
            return "cannot set up PipeWire's data thread";
        if (!registry.listen(connection.getCore()))
            return PipeWireConnection::failureFrom(errno);
        if (auto failure = node.create(sampleRate, nodeName, mediaClass); !failure.empty())
            return failure;
        if (!connection.start())
            return "cannot start PipeWire's thread";
        connection.lock();
        // With the device in this graph, each of its blocks starts the feed's
        // cycle: read right after it is written, it adds no delay and never
        // finds the FIFO short, however late the device's thread runs.
        feed.setTriggered(deviceInThisGraph());
        auto failure = feed.create(sampleRate, feedName, nodeName, deviceGroupOfThisProcess());
        if (failure.empty())
            failure = awaitLink();
        connection.unlock();
        return failure;
    }

    // Under the loop's lock: whether the device's node is in the graph, once
    // the server listed everything it has.
    bool deviceInThisGraph()
    {
        connection.sync();
        connection.waitFor([this] { return connection.synced(); }, 5);
        registry.lookupDone();
        return registry.deviceInThisGraph();
    }

    // Under the loop's lock: the node is usable once the link exists.
    std::string awaitLink()
    {
        connection.waitFor([this] { return node.isLinked(); }, 5);
        if (!connection.failure().empty())
            return connection.failure();
        return node.isLinked() ? std::string() : "the PipeWire server did not create the microphone node";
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
    if (auto failure = connection->start(sampleRate); !failure.empty())
        return failure;

    pipewire = std::move(connection);
    rate = sampleRate;
    deviceName = device;
    accepting.store(true);
    return {};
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

bool VirtualMicrophone::followsDeviceBlocks() const
{
    return pipewire != nullptr && pipewire->feed.isTriggered();
}

void VirtualMicrophone::stop()
{
    accepting.store(false);
    while (pushesInFlight.load() != 0)
        std::this_thread::yield();
    pipewire = nullptr;
    fifo.setConsumerRunning(false);
    rate = 0.0;
}

std::string VirtualMicrophone::streamError() const
{
    return pipewire != nullptr ? pipewire->error() : std::string();
}
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "standalone/VirtualMicrophone.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vocalith
{
namespace
{
void initialisePipeWireOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

std::string connectionFailure(int error)
{
    return std::string("no PipeWire server to offer the microphone to (") + std::strerror(error) + ")";
}

// PipeWire's JACK layer puts all JACK clients of one process into this group.
std::string deviceGroupOfThisProcess() { return "jack-" + std::to_string(getpid()); }
} // namespace

struct VirtualMicrophone::PipeWire
{
    explicit PipeWire(VirtualMicrophone& ownerToFeed) : owner(ownerToFeed) {}

    ~PipeWire()
    {
        // Stopping the loop first means no callback runs while we tear down.
        if (loop != nullptr)
            pw_thread_loop_stop(loop);
        // The data thread's own source goes on the data thread, before the stream.
        if (dataLoop != nullptr)
            pw_loop_invoke(dataLoop, &PipeWire::removeDeviceBlockSource, 0, nullptr, 0, true, this);
        if (stream != nullptr)
            pw_stream_destroy(stream);
        // The source node and the link go with the connection (they do not linger).
        if (core != nullptr)
            pw_core_disconnect(core);
        if (context != nullptr)
            pw_context_destroy(context);
        if (loop != nullptr)
            pw_thread_loop_destroy(loop);
    }

    PipeWire(const PipeWire&) = delete;
    PipeWire& operator=(const PipeWire&) = delete;

    // PipeWire's data thread, once per quantum while someone records us.
    static void process(void* data)
    {
        auto* self = static_cast<PipeWire*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream);
        if (buffer == nullptr)
        {
            // No buffer for this cycle: its block goes with the next read.
            if (self->triggered)
                ++self->missedBlocks;
            return;
        }
        spa_data& target = buffer->buffer->datas[0];
        if (target.data != nullptr)
        {
            auto frames = target.maxsize / static_cast<uint32_t>(sizeof(float));
            if (buffer->requested > 0)
                frames = std::min(frames, static_cast<uint32_t>(buffer->requested));
            auto* samples = static_cast<float*>(target.data);
            const int count = static_cast<int>(frames);
            const bool restarted = self->flushPending.exchange(false, std::memory_order_acq_rel);
            const int missed = std::exchange(self->missedBlocks, 0);
            // A recorder that starts after a pause wants the newest voice,
            // not whatever waited in the FIFO.
            if (restarted)
                self->owner.fifo.flush();
            if (!self->triggered)
                self->owner.fifo.read(samples, count);
            else if (restarted)
                std::fill(samples, samples + count, 0.0f); // its block went with the flush
            else
                // The block of the write that started this read; the writes
                // of cycles it missed go.
                self->owner.fifo.readAfterMissed(samples, count, missed);
            // Only from here on is a full FIFO the reader's fault.
            if (restarted)
                self->owner.fifo.setConsumerRunning(true);
            target.chunk->offset = 0;
            target.chunk->stride = sizeof(float);
            target.chunk->size = frames * static_cast<uint32_t>(sizeof(float));
        }
        pw_stream_queue_buffer(self->stream, buffer);
    }

    // The loop's thread, under its lock.
    static void stateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
    {
        auto* self = static_cast<PipeWire*>(data);
        const bool streaming = state == PW_STREAM_STATE_STREAMING;
        // A recorder that starts after a pause wants the newest voice, not
        // whatever waited in the FIFO.
        if (streaming)
            self->flushPending.store(true, std::memory_order_release);
        else
            self->owner.fifo.setConsumerRunning(false);
        self->streaming.store(streaming, std::memory_order_release);
        if (state == PW_STREAM_STATE_ERROR)
            self->fail(error != nullptr ? error : "stream error");
        if (state == PW_STREAM_STATE_PAUSED)
            self->linkFeedToSource();
    }

    static void sourceBound(void* data, uint32_t globalId)
    {
        auto* self = static_cast<PipeWire*>(data);
        self->sourceId = globalId;
        self->linkFeedToSource();
    }

    // Ports appear in the registry; the link wants one at each end. The
    // device's own node tells whether the device runs in this graph.
    static void globalAdded(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                            const spa_dict* props)
    {
        if (props == nullptr)
            return;
        auto* self = static_cast<PipeWire*>(data);
        const bool lookingUp = !self->registryRead; // later clients and nodes tell it nothing
        if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0)
        {
            if (!lookingUp)
                return;
            const char* pid = spa_dict_lookup(props, PW_KEY_SEC_PID);
            if (pid != nullptr && std::strtol(pid, nullptr, 10) == static_cast<long>(getpid()))
                self->ourClients.push_back(id);
            return;
        }
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0)
        {
            if (!lookingUp)
                return;
            // PipeWire's JACK layer marks its clients' nodes with this role.
            const char* role = spa_dict_lookup(props, PW_KEY_MEDIA_ROLE);
            const char* client = spa_dict_lookup(props, PW_KEY_CLIENT_ID);
            if (role != nullptr && std::strcmp(role, "DSP") == 0 && client != nullptr)
                self->jackNodeClients.push_back(static_cast<uint32_t>(std::strtoul(client, nullptr, 10)));
            return;
        }
        if (std::strcmp(type, PW_TYPE_INTERFACE_Port) != 0)
            return;
        const char* node = spa_dict_lookup(props, PW_KEY_NODE_ID);
        const char* direction = spa_dict_lookup(props, PW_KEY_PORT_DIRECTION);
        if (node == nullptr || direction == nullptr)
            return;
        self->ports.push_back(
            {id, static_cast<uint32_t>(std::strtoul(node, nullptr, 10)), std::strcmp(direction, "out") == 0});
        self->linkFeedToSource();
    }

    static void feedLinked(void* data, uint32_t)
    {
        auto* self = static_cast<PipeWire*>(data);
        self->linked = true;
        pw_thread_loop_signal(self->loop, false);
    }

    static void coreDone(void* data, uint32_t id, int seq)
    {
        auto* self = static_cast<PipeWire*>(data);
        if (id == PW_ID_CORE && seq == self->registrySync)
        {
            self->registryRead = true;
            pw_thread_loop_signal(self->loop, false);
        }
    }

    static void coreError(void* data, uint32_t, int, int result, const char* message)
    {
        auto* self = static_cast<PipeWire*>(data);
        self->fail(std::string(message != nullptr ? message : "server error") + " (" +
                   std::strerror(-result) + ")");
    }

    // Message thread, before the loop runs: the server connection, its
    // listeners, and the data thread's source for device blocks.
    std::string connect()
    {
        loop = pw_thread_loop_new("vocalith-microphone", nullptr);
        if (loop == nullptr)
            return connectionFailure(errno);
        // The real-time client set-up: the data thread at the priority of every
        // other audio client's, so that it runs as the cycle starts rather than
        // whenever the device's own thread leaves it a core.
        context = pw_context_new(pw_thread_loop_get_loop(loop),
                                 pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
        if (context == nullptr)
            return connectionFailure(errno);
        dataLoop = pw_data_loop_get_loop(pw_context_get_data_loop(context));
        deviceBlock = pw_loop_add_event(dataLoop, &PipeWire::deviceBlockArrived, this);
        if (deviceBlock == nullptr)
            return "cannot set up PipeWire's data thread";
        core = pw_context_connect(context, nullptr, 0);
        if (core == nullptr)
            return connectionFailure(errno);

        coreEvents.version = PW_VERSION_CORE_EVENTS;
        coreEvents.done = &PipeWire::coreDone;
        coreEvents.error = &PipeWire::coreError;
        pw_core_add_listener(core, &coreListener, &coreEvents, this);

        registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
        if (registry == nullptr)
            return connectionFailure(errno);
        registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
        registryEvents.global = &PipeWire::globalAdded;
        pw_registry_add_listener(registry, &registryListener, &registryEvents, this);
        return {};
    }

    // Message thread, before the loop runs: the node applications record.
    std::string createSource(double sampleRate)
    {
        const auto rateText = std::to_string(static_cast<uint32_t>(sampleRate + 0.5));
        auto* properties = pw_properties_new(
            "factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME, nodeName, PW_KEY_NODE_DESCRIPTION,
            nodeName, PW_KEY_MEDIA_CLASS, mediaClass, "audio.position", "[ MONO ]", "audio.channels", "1",
            "audio.rate", rateText.c_str(), PW_KEY_OBJECT_LINGER, "false", nullptr);
        source = static_cast<pw_proxy*>(pw_core_create_object(core, "adapter", PW_TYPE_INTERFACE_Node,
                                                              PW_VERSION_NODE, &properties->dict, 0));
        pw_properties_free(properties);
        if (source == nullptr)
            return std::string("cannot create the microphone node (") + std::strerror(errno) + ")";
        sourceEvents.version = PW_VERSION_PROXY_EVENTS;
        sourceEvents.bound = &PipeWire::sourceBound;
        pw_proxy_add_listener(source, &sourceListener, &sourceEvents, this);
        return {};
    }

    // Message thread, under the loop's lock: our stream into the source node.
    std::string createFeed(double sampleRate)
    {
        // Not autoconnected: only our own link takes it to the source node.
        // It joins the device's group, if the device is in this graph: it
        // then runs on the device's clock, not on the source node's timer.
        auto* properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                             PW_KEY_NODE_NAME, feedName, PW_KEY_NODE_DESCRIPTION, nodeName,
                                             PW_KEY_APP_NAME, "Vocalith", PW_KEY_NODE_DONT_RECONNECT, "true",
                                             PW_KEY_NODE_GROUP, deviceGroup.c_str(), nullptr);
        stream = pw_stream_new(core, feedName, properties);
        if (stream == nullptr)
            return std::string("cannot create the microphone feed (") + std::strerror(errno) + ")";
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = &PipeWire::stateChanged;
        events.process = &PipeWire::process;
        pw_stream_add_listener(stream, &listener, &events, this);

        uint8_t podStorage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(podStorage, sizeof(podStorage));
        spa_audio_info_raw format{};
        format.format = SPA_AUDIO_FORMAT_F32;
        format.channels = 1;
        format.rate = static_cast<uint32_t>(sampleRate + 0.5);
        format.position[0] = SPA_AUDIO_CHANNEL_MONO;
        const spa_pod* parameters[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
        auto flags = PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS;
        if (triggered)
            flags |= PW_STREAM_FLAG_TRIGGER;
        if (const int result = pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                                 static_cast<pw_stream_flags>(flags), parameters, 1);
            result < 0)
            return std::string("cannot connect the microphone node (") + std::strerror(-result) + ")";
        // The data thread runs no cycle of ours yet: nothing streams before this returns.
        cycleStream.store(stream, std::memory_order_release);
        return {};
    }

    // Message thread, under the loop's lock: whether the device's node is in
    // the graph, once the server listed everything it has.
    bool awaitDeviceLookup()
    {
        registrySync = pw_core_sync(core, PW_ID_CORE, 0);
        for (int second = 0; second < 5 && !registryRead && error.empty(); ++second)
            pw_thread_loop_timed_wait(loop, 1);
        // A JACK node of this very process: the device, on PipeWire's JACK layer.
        return std::any_of(
            jackNodeClients.begin(), jackNodeClients.end(),
            [this](uint32_t client)
            { return std::find(ourClients.begin(), ourClients.end(), client) != ourClients.end(); });
    }

    // Audio thread, after each device block: with the device in this graph,
    // the feed's cycle waits for the block, and this starts it.
    void deviceBlockPushed() noexcept
    {
        if (triggered && streaming.load(std::memory_order_acquire))
            pw_loop_signal_event(dataLoop, deviceBlock);
    }

    // Data thread: `blocks` device blocks since the last time, one cycle to
    // run. More than one means the graph went on without us in between.
    static void deviceBlockArrived(void* data, uint64_t blocks)
    {
        auto* self = static_cast<PipeWire*>(data);
        pw_stream* feed = self->cycleStream.load(std::memory_order_acquire);
        if (feed == nullptr || !self->streaming.load(std::memory_order_acquire))
            return;
        // Added to, not set: a cycle that found no buffer counted its block already.
        const auto missed = blocks > 1 ? static_cast<int>(std::min<uint64_t>(blocks - 1, 64)) : 0;
        self->missedBlocks = std::min(self->missedBlocks + missed, 64);
        pw_stream_trigger_process(feed);
    }

    static int removeDeviceBlockSource(spa_loop*, bool, uint32_t, const void*, size_t, void* data)
    {
        auto* self = static_cast<PipeWire*>(data);
        self->cycleStream.store(nullptr, std::memory_order_release);
        if (self->deviceBlock != nullptr)
            pw_loop_destroy_source(self->dataLoop, self->deviceBlock);
        self->deviceBlock = nullptr;
        return 0;
    }

    // Message thread: the node is usable once the link exists.
    std::string awaitLink()
    {
        constexpr int secondsToWait = 5;
        pw_thread_loop_lock(loop);
        for (int second = 0; second < secondsToWait && !linked && error.empty(); ++second)
            pw_thread_loop_timed_wait(loop, 1);
        std::string failure =
            linked || !error.empty() ? error : "the PipeWire server did not create the microphone node";
        pw_thread_loop_unlock(loop);
        return failure;
    }

    void fail(std::string reason)
    {
        if (error.empty())
            error = std::move(reason);
        pw_thread_loop_signal(loop, false);
    }

    uint32_t portOf(uint32_t node, bool output) const
    {
        for (const auto& port : ports)
            if (port.node == node && port.output == output)
                return port.id;
        return SPA_ID_INVALID;
    }

    // Once the server lists our stream's port and the source node's input: a
    // passive link, so that neither runs until somebody records the source.
    void linkFeedToSource()
    {
        const uint32_t feedId = stream != nullptr ? pw_stream_get_node_id(stream) : SPA_ID_INVALID;
        if (link != nullptr || sourceId == SPA_ID_INVALID || feedId == SPA_ID_INVALID)
            return;
        const uint32_t feedPort = portOf(feedId, true), sourcePort = portOf(sourceId, false);
        if (feedPort == SPA_ID_INVALID || sourcePort == SPA_ID_INVALID)
            return;
        const auto text = [](uint32_t id) { return std::to_string(id); };
        auto* properties = pw_properties_new(
            PW_KEY_LINK_OUTPUT_NODE, text(feedId).c_str(), PW_KEY_LINK_OUTPUT_PORT, text(feedPort).c_str(),
            PW_KEY_LINK_INPUT_NODE, text(sourceId).c_str(), PW_KEY_LINK_INPUT_PORT, text(sourcePort).c_str(),
            PW_KEY_LINK_PASSIVE, "true", PW_KEY_OBJECT_LINGER, "false", nullptr);
        link = static_cast<pw_proxy*>(pw_core_create_object(core, "link-factory", PW_TYPE_INTERFACE_Link,
                                                            PW_VERSION_LINK, &properties->dict, 0));
        pw_properties_free(properties);
        if (link == nullptr)
        {
            fail(std::string("cannot link the microphone node (") + std::strerror(errno) + ")");
            return;
        }
        linkEvents.version = PW_VERSION_PROXY_EVENTS;
        linkEvents.bound = &PipeWire::feedLinked;
        pw_proxy_add_listener(link, &linkListener, &linkEvents, this);
    }

    VirtualMicrophone& owner;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    pw_stream_events events{};
    spa_hook coreListener{};
    pw_core_events coreEvents{};
    pw_proxy* source = nullptr; // the node applications record
    spa_hook sourceListener{};
    pw_proxy_events sourceEvents{};
    uint32_t sourceId = SPA_ID_INVALID;
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    pw_registry_events registryEvents{};
    struct Port
    {
        uint32_t id, node;
        bool output;
    };
    std::vector<Port> ports; // the loop thread's
    pw_proxy* link = nullptr;
    spa_hook linkListener{};
    pw_proxy_events linkEvents{};
    bool linked = false; // under the loop's lock
    std::atomic<bool> flushPending{true};
    std::atomic<bool> streaming{false};
    const std::string deviceGroup = deviceGroupOfThisProcess();
    // The loop thread's until the lookup is done: clients of this process,
    // and the clients of JACK nodes.
    std::vector<uint32_t> ourClients, jackNodeClients;
    bool registryRead = false; // under the loop's lock
    int registrySync = -1;
    // Set before the stream exists, then only read: the feed's cycles follow the device's blocks.
    bool triggered = false;
    pw_loop* dataLoop = nullptr;
    spa_source* deviceBlock = nullptr;            // on the data loop
    std::atomic<pw_stream*> cycleStream{nullptr}; // the data thread's view of `stream`
    int missedBlocks = 0;                         // the data thread's: for the next triggered read
    std::string error;                            // under the loop's lock
};

VirtualMicrophone::VirtualMicrophone(int fifoCapacitySamples) : fifo(fifoCapacitySamples) {}

VirtualMicrophone::~VirtualMicrophone() { stop(); }

std::string VirtualMicrophone::availability()
{
    initialisePipeWireOnce();
    pw_loop* loop = pw_loop_new(nullptr);
    if (loop == nullptr)
        return connectionFailure(errno);
    std::string reason;
    if (pw_context* context = pw_context_new(loop, nullptr, 0))
    {
        if (pw_core* core = pw_context_connect(context, nullptr, 0))
            pw_core_disconnect(core);
        else
            reason = connectionFailure(errno);
        pw_context_destroy(context);
    }
    else
    {
        reason = connectionFailure(errno);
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
    auto connection = std::make_unique<PipeWire>(*this);
    if (auto failure = connection->connect(); !failure.empty())
        return failure;
    if (auto failure = connection->createSource(sampleRate); !failure.empty())
        return failure;
    if (pw_thread_loop_start(connection->loop) < 0)
        return "cannot start PipeWire's thread";
    pw_thread_loop_lock(connection->loop);
    // With the device in this graph, each of its blocks starts the feed's
    // cycle: read right after it is written, it adds no delay and never
    // finds the FIFO short, however late the device's thread runs.
    connection->triggered = connection->awaitDeviceLookup();
    auto failure = connection->createFeed(sampleRate);
    pw_thread_loop_unlock(connection->loop);
    if (!failure.empty())
        return failure;
    if (auto linkFailure = connection->awaitLink(); !linkFailure.empty())
        return linkFailure;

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
        pipewire->deviceBlockPushed();
    }
    pushesInFlight.fetch_sub(1);
}

bool VirtualMicrophone::followsDeviceBlocks() const { return pipewire != nullptr && pipewire->triggered; }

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
    if (pipewire == nullptr)
        return {};
    pw_thread_loop_lock(pipewire->loop);
    std::string error = pipewire->error;
    pw_thread_loop_unlock(pipewire->loop);
    return error;
}
} // namespace vocalith

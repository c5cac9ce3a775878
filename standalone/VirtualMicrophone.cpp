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
#include <unistd.h>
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
} // namespace

struct VirtualMicrophone::PipeWire
{
    explicit PipeWire(VirtualMicrophone& ownerToFeed) : owner(ownerToFeed) {}

    ~PipeWire()
    {
        // Stopping the loop first means no callback runs while we tear down.
        if (loop != nullptr)
            pw_thread_loop_stop(loop);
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
            return;
        spa_data& target = buffer->buffer->datas[0];
        if (target.data != nullptr)
        {
            auto frames = target.maxsize / static_cast<uint32_t>(sizeof(float));
            if (buffer->requested > 0)
                frames = std::min(frames, static_cast<uint32_t>(buffer->requested));
            if (self->flushPending.exchange(false, std::memory_order_acq_rel))
            {
                // Only from here on is a full FIFO the reader's fault.
                self->owner.fifo.flush();
                self->owner.fifo.setConsumerRunning(true);
            }
            self->owner.fifo.read(static_cast<float*>(target.data), static_cast<int>(frames));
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

    // Ports appear in the registry; the link wants one at each end.
    static void globalAdded(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                            const spa_dict* props)
    {
        if (props == nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Port) != 0)
            return;
        const char* node = spa_dict_lookup(props, PW_KEY_NODE_ID);
        const char* direction = spa_dict_lookup(props, PW_KEY_PORT_DIRECTION);
        if (node == nullptr || direction == nullptr)
            return;
        auto* self = static_cast<PipeWire*>(data);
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

    static void coreError(void* data, uint32_t, int, int result, const char* message)
    {
        auto* self = static_cast<PipeWire*>(data);
        self->fail(std::string(message != nullptr ? message : "server error") + " (" +
                   std::strerror(-result) + ")");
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
    std::string error; // under the loop's lock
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

std::string VirtualMicrophone::start(double sampleRate)
{
    if (pipewire != nullptr && sampleRate == rate && streamError().empty())
        return {};
    stop();
    if (!(sampleRate >= 8000.0 && sampleRate <= 768000.0))
        return "the audio device has no usable sample rate";

    initialisePipeWireOnce();
    auto connection = std::make_unique<PipeWire>(*this);
    connection->loop = pw_thread_loop_new("vocalith-microphone", nullptr);
    if (connection->loop == nullptr)
        return connectionFailure(errno);
    // The real-time client set-up: the data thread at the priority of every
    // other audio client's, so that it runs as the cycle starts rather than
    // whenever the device's own thread leaves it a core.
    connection->context = pw_context_new(pw_thread_loop_get_loop(connection->loop),
                                         pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (connection->context == nullptr)
        return connectionFailure(errno);
    connection->core = pw_context_connect(connection->context, nullptr, 0);
    if (connection->core == nullptr)
        return connectionFailure(errno);

    connection->coreEvents.version = PW_VERSION_CORE_EVENTS;
    connection->coreEvents.error = &PipeWire::coreError;
    pw_core_add_listener(connection->core, &connection->coreListener, &connection->coreEvents,
                         connection.get());

    connection->registry = pw_core_get_registry(connection->core, PW_VERSION_REGISTRY, 0);
    if (connection->registry == nullptr)
        return connectionFailure(errno);
    connection->registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
    connection->registryEvents.global = &PipeWire::globalAdded;
    pw_registry_add_listener(connection->registry, &connection->registryListener, &connection->registryEvents,
                             connection.get());

    const auto rateText = std::to_string(static_cast<uint32_t>(sampleRate + 0.5));
    auto* sourceProperties = pw_properties_new(
        "factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME, nodeName, PW_KEY_NODE_DESCRIPTION,
        nodeName, PW_KEY_MEDIA_CLASS, mediaClass, "audio.position", "[ MONO ]", "audio.channels", "1",
        "audio.rate", rateText.c_str(), PW_KEY_OBJECT_LINGER, "false", nullptr);
    connection->source = static_cast<pw_proxy*>(pw_core_create_object(
        connection->core, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &sourceProperties->dict, 0));
    pw_properties_free(sourceProperties);
    if (connection->source == nullptr)
        return std::string("cannot create the microphone node (") + std::strerror(errno) + ")";
    connection->sourceEvents.version = PW_VERSION_PROXY_EVENTS;
    connection->sourceEvents.bound = &PipeWire::sourceBound;
    pw_proxy_add_listener(connection->source, &connection->sourceListener, &connection->sourceEvents,
                          connection.get());

    // Not autoconnected: only our own link takes it to the source node. When
    // the device itself is PipeWire's JACK layer, whose clients share the
    // group "jack-<pid>", the feed joins that group: it then runs on the
    // device's own clock, not on the source node's timer, and cannot drift.
    const auto deviceGroup = "jack-" + std::to_string(getpid());
    auto* properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                         PW_KEY_NODE_NAME, feedName, PW_KEY_NODE_DESCRIPTION, nodeName,
                                         PW_KEY_APP_NAME, "Vocalith", PW_KEY_NODE_DONT_RECONNECT, "true",
                                         PW_KEY_NODE_GROUP, deviceGroup.c_str(), nullptr);
    connection->stream = pw_stream_new(connection->core, feedName, properties);
    if (connection->stream == nullptr)
        return std::string("cannot create the microphone feed (") + std::strerror(errno) + ")";
    connection->events.version = PW_VERSION_STREAM_EVENTS;
    connection->events.state_changed = &PipeWire::stateChanged;
    connection->events.process = &PipeWire::process;
    pw_stream_add_listener(connection->stream, &connection->listener, &connection->events, connection.get());

    uint8_t podStorage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podStorage, sizeof(podStorage));
    spa_audio_info_raw format{};
    format.format = SPA_AUDIO_FORMAT_F32;
    format.channels = 1;
    format.rate = static_cast<uint32_t>(sampleRate + 0.5);
    format.position[0] = SPA_AUDIO_CHANNEL_MONO;
    const spa_pod* parameters[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (const int result =
            pw_stream_connect(connection->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, parameters, 1);
        result < 0)
        return std::string("cannot connect the microphone node (") + std::strerror(-result) + ")";
    if (pw_thread_loop_start(connection->loop) < 0)
        return "cannot start PipeWire's thread";
    if (auto failure = connection->awaitLink(); !failure.empty())
        return failure;

    pipewire = std::move(connection);
    rate = sampleRate;
    accepting.store(true, std::memory_order_release);
    return {};
}

void VirtualMicrophone::stop()
{
    accepting.store(false, std::memory_order_release);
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

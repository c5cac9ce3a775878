// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "standalone/MicrophoneFeed.h"

#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

namespace vocalith
{
MicrophoneFeed::MicrophoneFeed(PipeWireConnection& connectionToUse, ResyncFifo& fifoToRead)
    : connection(connectionToUse), fifo(fifoToRead)
{
}

MicrophoneFeed::~MicrophoneFeed()
{
    if (stream != nullptr)
        pw_stream_destroy(stream);
}

bool MicrophoneFeed::addTrigger()
{
    deviceBlock = pw_loop_add_event(connection.dataLoop(), &MicrophoneFeed::deviceBlockArrived, this);
    return deviceBlock != nullptr;
}

std::string MicrophoneFeed::create(double sampleRate, const char* name, const char* description,
                                   const std::string& group)
{
    // Not autoconnected: only our own link takes it to the source node.
    auto* properties =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_NODE_NAME,
                          name, PW_KEY_NODE_DESCRIPTION, description, PW_KEY_APP_NAME, "Vocalith",
                          PW_KEY_NODE_DONT_RECONNECT, "true", PW_KEY_NODE_GROUP, group.c_str(), nullptr);
    stream = pw_stream_new(connection.getCore(), name, properties);
    if (stream == nullptr)
        return std::string("cannot create the microphone feed (") + std::strerror(errno) + ")";
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = &MicrophoneFeed::stateChanged;
    events.process = &MicrophoneFeed::process;
    pw_stream_add_listener(stream, &listener, &events, this);

    uint8_t podStorage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podStorage, sizeof(podStorage));
    spa_audio_info_raw format{};
    format.format = SPA_AUDIO_FORMAT_F32;
    format.channels = 1;
    format.rate = static_cast<uint32_t>(std::lround(sampleRate));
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

uint32_t MicrophoneFeed::nodeId() const
{
    return stream != nullptr ? pw_stream_get_node_id(stream) : SPA_ID_INVALID;
}

void MicrophoneFeed::process(void* data)
{
    auto* self = static_cast<MicrophoneFeed*>(data);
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
        self->fill(static_cast<float*>(target.data), static_cast<int>(frames));
        target.chunk->offset = 0;
        target.chunk->stride = sizeof(float);
        target.chunk->size = frames * static_cast<uint32_t>(sizeof(float));
    }
    pw_stream_queue_buffer(self->stream, buffer);
}

// Data thread: one cycle's samples.
void MicrophoneFeed::fill(float* samples, int count)
{
    const bool restarted = flushPending.exchange(false, std::memory_order_acq_rel);
    const int missed = std::exchange(missedBlocks, 0);
    // A recorder that starts after a pause wants the newest voice, not
    // whatever waited in the FIFO.
    if (restarted)
        fifo.flush();
    if (!triggered)
        fifo.read(samples, count);
    else if (restarted)
        std::fill(samples, samples + count, 0.0f); // its block went with the flush
    else
        // The block of the write that started this read; the writes of
        // cycles it missed go.
        fifo.readAfterMissed(samples, count, missed);
    // Only from here on is a full FIFO the reader's fault.
    if (restarted)
        fifo.setConsumerRunning(true);
}

void MicrophoneFeed::stateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
{
    auto* self = static_cast<MicrophoneFeed*>(data);
    const bool nowStreaming = state == PW_STREAM_STATE_STREAMING;
    if (nowStreaming)
        self->flushPending.store(true, std::memory_order_release);
    else
        self->fifo.setConsumerRunning(false);
    self->streaming.store(nowStreaming, std::memory_order_release);
    if (state == PW_STREAM_STATE_ERROR)
        self->connection.fail(error != nullptr ? error : "stream error");
    if (state == PW_STREAM_STATE_PAUSED && self->paused != nullptr)
        self->paused();
}

void MicrophoneFeed::deviceBlockPushed() noexcept
{
    if (triggered && streaming.load(std::memory_order_acquire))
        pw_loop_signal_event(connection.dataLoop(), deviceBlock);
}

// Data thread: `blocks` device blocks since the last time, one cycle to run.
// More than one means the graph went on without us in between.
void MicrophoneFeed::deviceBlockArrived(void* data, uint64_t blocks)
{
    auto* self = static_cast<MicrophoneFeed*>(data);
    pw_stream* feed = self->cycleStream.load(std::memory_order_acquire);
    if (feed == nullptr || !self->streaming.load(std::memory_order_acquire))
        return;
    // Added to, not set: a cycle that found no buffer counted its block already.
    const auto missed = blocks > 1 ? static_cast<int>(std::min<uint64_t>(blocks - 1, 64)) : 0;
    self->missedBlocks = std::min(self->missedBlocks + missed, 64);
    pw_stream_trigger_process(feed);
}

void MicrophoneFeed::removeTrigger()
{
    // The data thread's own source goes on the data thread, before the stream.
    if (connection.dataLoop() != nullptr)
        pw_loop_invoke(connection.dataLoop(), &MicrophoneFeed::removeTriggerOnDataThread, 0, nullptr, 0, true,
                       this);
}

int MicrophoneFeed::removeTriggerOnDataThread(spa_loop*, bool, uint32_t, const void*, size_t, void* data)
{
    auto* self = static_cast<MicrophoneFeed*>(data);
    self->cycleStream.store(nullptr, std::memory_order_release);
    if (self->deviceBlock != nullptr)
        pw_loop_destroy_source(self->connection.dataLoop(), self->deviceBlock);
    self->deviceBlock = nullptr;
    return 0;
}
} // namespace vocalith

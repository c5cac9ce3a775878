// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "standalone/PipeWireConnection.h"
#include "standalone/ResyncFifo.h"

#include <pipewire/pipewire.h>

#include <atomic>
#include <functional>
#include <string>

namespace vocalith
{
// Our stream into the microphone node: it reads the converted voice from the
// FIFO once per cycle. Triggered (the device runs in this graph), each device
// block starts one cycle right after its write, so the read adds no delay;
// otherwise the stream follows the graph's clock and the FIFO resynchronises.
// A recorder that starts after a pause gets the newest voice: the FIFO is
// flushed whenever the stream starts streaming.
// Thread rules: addTrigger() on the message thread before the connection's
// loop runs; create() under the loop's lock; the state callback (and
// paused) on the loop's thread; the cycle and the trigger's source on the
// data thread; deviceBlockPushed() on the device's audio thread (one eventfd
// write, lock-free); removeTrigger() on the message thread after the loop
// stopped, before the destructor.
// Latency: none when triggered; otherwise the FIFO's (one read block).
class MicrophoneFeed
{
public:
    MicrophoneFeed(PipeWireConnection& connection, ResyncFifo& fifo);
    ~MicrophoneFeed();
    MicrophoneFeed(const MicrophoneFeed&) = delete;
    MicrophoneFeed& operator=(const MicrophoneFeed&) = delete;

    // The data thread's source that device blocks signal; false without one.
    bool addTrigger();
    // Set before create(), then only read: whether cycles follow the device's blocks.
    void setTriggered(bool followDeviceBlocks) { triggered = followDeviceBlocks; }
    bool isTriggered() const { return triggered; }
    // The stream, in `group` (the device's, so that it runs on its clock);
    // empty on success, otherwise a one-line reason.
    std::string create(double sampleRate, const char* name, const char* description,
                       const std::string& group);
    // Each time the stream reaches the paused state (its port exists).
    std::function<void()> paused;

    // The stream's node id, or SPA_ID_INVALID before the server gave one.
    uint32_t nodeId() const;
    void deviceBlockPushed() noexcept;
    void removeTrigger();

private:
    static void process(void* data);
    static void stateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* error);
    static void deviceBlockArrived(void* data, uint64_t blocks);
    static int removeTriggerOnDataThread(spa_loop*, bool, uint32_t, const void*, size_t, void* data);
    void fill(float* samples, int count);

    PipeWireConnection& connection;
    ResyncFifo& fifo;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    pw_stream_events events{};
    std::atomic<bool> flushPending{true};
    std::atomic<bool> streaming{false};
    bool triggered = false;
    spa_source* deviceBlock = nullptr;            // on the data loop
    std::atomic<pw_stream*> cycleStream{nullptr}; // the data thread's view of `stream`
    int missedBlocks = 0;                         // the data thread's: for the next triggered read
};
} // namespace vocalith

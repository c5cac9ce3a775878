// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "standalone/ResyncFifo.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace vocalith
{
// The converted voice offered to other applications as a microphone: a
// PipeWire source node "Vocalith Microphone" (media class
// Audio/Source/Virtual, mono, at the device rate), fed from the app's audio
// callback through a ResyncFifo. It works whatever device the app itself
// plays on, since it talks to the PipeWire server directly.
//
// The node is a server-side null-audio-sink adapter that our stream feeds
// through a passive link we make ourselves: the session manager neither gives
// a virtual source made by a stream any ports nor links a stream into one.
// The adapter passes the samples on in the same graph cycle, and the passive
// link leaves both asleep until an application records the microphone.
//
// Where the device is itself in this PipeWire graph (PipeWire's JACK layer),
// the stream joins the device's group and its cycle waits for the device's
// block (a triggered stream): the FIFO is read right after each write, so it
// adds no delay and never runs short. Elsewhere (ALSA, a JACK server of its
// own) the stream follows the graph's clock and the FIFO resynchronises the
// two clocks.
//
// Starting it never waits for the server: start() makes the connection and
// asks for the node, PipeWire's own thread takes it on from the server's
// answers, and update(), from a timer, takes up the result (or gives up after
// ten seconds without a node), so that a server that hangs freezes no window.
//
// Thread rules: start(), update(), stop() and availability() on the message thread;
// push() on the device's audio thread (lock-free, no allocation, a no-op while
// stopped; one eventfd write per block when triggered); the stream's process
// callback on PipeWire's data thread; the counters and status from anywhere.
// Latency: none when triggered; otherwise the FIFO's (one read block). The
// adapter adds none.
class VirtualMicrophone
{
public:
    static constexpr const char* nodeName = "Vocalith Microphone";
    static constexpr const char* mediaClass = "Audio/Source/Virtual";
    // Our own stream into the node; never listed as an input.
    static constexpr const char* feedName = "vocalith-microphone-feed";

    // Large enough for the largest quantum and device block either side offers.
    explicit VirtualMicrophone(int fifoCapacitySamples = 1 << 16);
    ~VirtualMicrophone();

    VirtualMicrophone(const VirtualMicrophone&) = delete;
    VirtualMicrophone& operator=(const VirtualMicrophone&) = delete;

    // Begins making the node at this rate (restarting it when the rate or
    // the device differs: whether the device is in PipeWire's graph is looked
    // up on the way). Returns an empty string when the start began (or the
    // node runs already), otherwise a one-line reason; isStarting() until
    // update() takes up the outcome.
    std::string start(double sampleRate, const std::string& device = {});
    // While starting, from a timer: running once the node and our link to
    // it exist; stopped again, with the one-line reason returned, when the
    // start failed or timed out. Empty otherwise. Returns at once.
    std::string update();
    void stop();
    bool isStarting() const { return starting; }
    bool isRunning() const { return pipewire != nullptr && !starting; }
    double sampleRate() const { return rate; }

    // Empty when a PipeWire server answers, otherwise a one-line reason.
    static std::string availability();

    // Audio thread: one block of the converted voice.
    void push(const float* samples, int count) noexcept;

    // Whether the feed's cycles wait for the device's blocks (the device is
    // in PipeWire's graph).
    bool followsDeviceBlocks() const;

    std::uint64_t underruns() const { return fifo.underruns(); }
    std::uint64_t overruns() const { return fifo.overruns(); }
    // Empty while all is well; the stream's last error otherwise.
    std::string streamError() const;

private:
    // The running parts: connection and registry, the node, the feed (which reads the FIFO).
    struct PipeWire;

    ResyncFifo fifo;
    std::unique_ptr<PipeWire> pipewire;
    double rate = 0.0;
    std::string deviceName;
    bool starting = false; // the message thread's: begun, not yet taken up
    std::atomic<bool> accepting{false};
    // Audio-thread calls of push() under way: stop() waits them out before
    // the stream goes.
    std::atomic<int> pushesInFlight{0};
};
} // namespace vocalith

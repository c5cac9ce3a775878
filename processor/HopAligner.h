// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Buffers.h"
#include "engine/VoiceEngine.h"

namespace vocalith
{
// Lets a host send blocks of any length to an engine that converts whole hops
// only. Input collects in a one-hop queue; each full hop is converted at once
// into a queue of converted samples, which plays out `lead` samples late.
// For blocks of any length the lead is one hop. A host that promises steady
// blocks (every block the same length) needs less: hop - gcd(block, hop),
// none at all when the block is a whole number of hops. Should such a host
// break its promise, the block that would run dry plays silence for the
// missing part and the lead becomes one hop, which holds for any lengths.
//
// Contract: process() writes n output samples for n input samples (n at most
// the largest block it was built for); output sample t is the engine's output
// for input sample t - getLatency() (silence before that). Input and output
// may be the same memory: a call reads all of its input before it writes.
// Thread rules: everything on the audio thread only; process() under the
// owner's engine lock, queue() without it (it touches no engine). Neither
// allocates nor waits. Built with room for the longest hop it will be given.
// Latency: getLatency(), which the owner reports to the host.
class HopAligner
{
public:
    struct Parameters
    {
        int capacity = 512;      // the longest hop it will be given; the hop starts at that length
        int largestBlock = 4096; // the longest call it will be given
    };

    explicit HopAligner(const Parameters& parameters);
    explicit HopAligner(int longestHop) : HopAligner(Parameters{longestHop}) {}

    // The lead a queue needs for this hop with blocks of `steadyBlock`
    // samples each; 0 for "any lengths" (then one hop).
    static int leadFor(int hop, int steadyBlock) noexcept;

    void process(VoiceEngine& engine, const float* input, float* output, int n) noexcept;

    // process() for a call that completes no hop: it only moves samples
    // through the queues, so it needs no engine and no lock. Precondition:
    // !completesHop(n).
    void queue(const float* input, float* output, int n) noexcept;

    // A new engine's hop (at most the capacity), from empty queues; blocks
    // of `steadyBlock` samples each, or 0 for any lengths.
    void restart(int hopLength, int steadyBlock = 0) noexcept;

    // Forgets the queued input and the converted samples: the next output is
    // silence for the lead, as after construction. No allocation.
    void reset() noexcept;

    int getLatency() const noexcept { return lead; }
    // Whether process() with n samples runs the engine at least once.
    bool completesHop(int n) const noexcept { return position + n >= hop; }

private:
    void takeInput(const float* input, int n) noexcept;
    void keepConverted(const float* samples, int n) noexcept;
    void playOut(float* output, int n) noexcept;
    void delayByWholeHop() noexcept;

    const int capacity;
    int hop;
    int lead;
    FloatBuffer pendingInput;
    FloatBuffer convertedHop;
    int position = 0; // samples of the current hop queued so far
    // Converted samples not yet played, a ring: `ready` of them from `readAt`.
    FloatBuffer converted;
    int readAt = 0;
    int ready = 0;
};
} // namespace vocalith

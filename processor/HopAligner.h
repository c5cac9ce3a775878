// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Buffers.h"
#include "engine/VoiceEngine.h"

#include <utility>

namespace vocalith
{
// Lets a host send blocks of any length to an engine that converts whole hops
// only. Input collects in a one-hop queue; each full hop is converted at once
// and played out during the next hop's worth of samples, so the output is the
// engine's output delayed by exactly one hop, whatever the block lengths.
//
// Contract: process() writes n output samples for n input samples; output
// sample t is the engine's output for input sample t - hop (silence for the
// first hop). Input and output may be the same memory.
// Thread rules: everything on the audio thread only; process() under the
// owner's engine lock, queue() without it (it touches no engine). Neither
// allocates nor waits. Built with room for the longest hop it will be given.
// process() throws only what the engine's hop conversion throws.
// Latency: one hop, which the owner reports to the host.
class HopAligner
{
public:
    struct Parameters
    {
        int capacity = 512; // the longest hop it will be given; the hop starts at that length
    };

    explicit HopAligner(const Parameters& parameters);
    explicit HopAligner(int longestHop) : HopAligner(Parameters{longestHop}) {}

    // True once the engine's hop conversion is declared not to throw.
    static constexpr bool processCannotThrow =
        noexcept(std::declval<VoiceEngine&>().process(nullptr, nullptr, 0));

    void process(VoiceEngine& engine, const float* input, float* output, int n) noexcept(processCannotThrow);

    // process() for a call that completes no hop: it only moves samples
    // through the queue, so it needs no engine and no lock. Precondition:
    // position + n <= hop (for callers outside, !completesHop(n)).
    void queue(const float* input, float* output, int n) noexcept
    {
        // Input first: the two may be the same memory. The queue's own
        // buffers overlap neither, which keeps these loops free of checks.
        float* __restrict pending = pendingInput.data() + position;
        for (int i = 0; i < n; ++i)
            pending[i] = input[i];
        const float* __restrict playing = convertedHop.data() + position;
        for (int i = 0; i < n; ++i)
            output[i] = playing[i];
        position += n;
    }

    // A new engine's hop (at most the capacity), from an empty queue.
    void restart(int hopLength) noexcept;

    // Forgets the queued input and the converted hop: the next output is
    // silence for one hop, as after construction. No allocation.
    void reset() noexcept;

    int getLatency() const { return hop; }
    // Whether process() with n samples runs the engine at least once.
    bool completesHop(int n) const noexcept { return position + n >= hop; }

private:
    const int capacity;
    int hop;
    FloatBuffer pendingInput;
    FloatBuffer convertedHop;
    int position = 0; // samples of the current hop queued so far
};
} // namespace vocalith

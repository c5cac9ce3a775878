// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Buffers.h"

namespace vocalith
{
class VoiceEngine;

// Lets a host send blocks of any length to an engine that converts whole hops
// only. Input collects in a one-hop queue; each full hop is converted at once
// and played out during the next hop's worth of samples, so the output is the
// engine's output delayed by exactly one hop, whatever the block lengths.
//
// Contract: process() writes n output samples for n input samples; output
// sample t is the engine's output for input sample t - hop (silence for the
// first hop). Input and output may be the same memory.
// Thread rules: process() on the audio thread only, under the owner's engine
// lock; it neither allocates nor waits. Built with its engine.
// Latency: one hop, which the owner reports to the host.
class HopAligner
{
public:
    explicit HopAligner(int hopLength);

    void process(VoiceEngine& engine, const float* input, float* output, int n);

    // Forgets the queued input and the converted hop: the next output is
    // silence for one hop, as after construction. No allocation.
    void reset() noexcept;

    int getLatency() const { return hop; }
    // Whether process() with n samples runs the engine at least once.
    bool completesHop(int n) const noexcept { return position + n >= hop; }

private:
    const int hop;
    FloatBuffer pendingInput;
    FloatBuffer convertedHop;
    int position = 0; // samples of the current hop queued so far
};
} // namespace vocalith

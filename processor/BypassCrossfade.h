// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Buffers.h"

namespace vocalith
{
// Bypass that keeps the track in time: the dry input, delayed by the latency
// the processor reports, replaces the converted output, with a short linear
// crossfade at each switch so that neither direction clicks.
//
// Contract: writeInput() takes each chunk's raw input before anything changes
// it; mix() then blends the same chunk's processed output with the input of
// `delay` samples earlier. Fully bypassed, the output is that delayed input
// bit for bit. Chunks hold at most the chunk limit given at construction;
// the delay at most the maximum delay.
// Thread rules: everything on the audio thread, except construction and
// setParameters() while no block runs. No allocation after construction.
// Latency: `delay` samples on the dry path; none on the processed one.
class BypassCrossfade
{
public:
    struct Parameters
    {
        int maximumDelay = 0;
        int chunkLimit = 4096;
        double sampleRate = 48000.0;
        double crossfadeMilliseconds = 10.0;
    };

    explicit BypassCrossfade(const Parameters& parameters);

    void setDelay(int samples) noexcept;
    int getDelay() const noexcept { return delay; }

    void writeInput(const float* left, const float* right, int n) noexcept;
    // Blends in place. `bypassed` is the wanted state; the blend moves towards it.
    void mix(float* left, float* right, int n, bool bypassed) noexcept;

    // True while any of the processed output is still heard.
    bool isProcessedAudible() const noexcept { return dryGain < 1.0f; }
    bool isFullyBypassed() const noexcept { return dryGain >= 1.0f; }
    // True while none of the dry input is heard: mix() would change nothing
    // unless bypass is wanted.
    bool isFullyProcessed() const noexcept { return dryGain <= 0.0f; }

    void reset() noexcept;

private:
    const float* delayedInput(int channel, int n) noexcept;
    void writeOneSample(float left, float right) noexcept;

    const int capacity;
    const int chunkLimit;
    const float step;
    FloatBuffer history[2];
    FloatBuffer delayedChunk[2];
    int writeIndex = 0;
    int delay = 0;
    float dryGain = 0.0f;
    int lastChunk = 0;
};
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Buffers.h"
#include "engine/BiquadFilter.h"

#include <vector>

namespace vocalith
{
// Raises each hop to F = 2^k times the device rate with k stages of
// "insert a zero after every sample, then one Butterworth low-pass section
// at the device Nyquist frequency", and scales by F at the end to make up for
// the inserted zeros.
// Contract: process() reads hop samples and writes F * hop samples. The
// filters' delay lines run on from hop to hop, so hop boundaries leave no
// trace. With k = 0 there are no stages and process() copies (the engine
// skips it then).
// Thread rules: built on the rebuilding thread; process() runs on the audio
// thread only and allocates nothing.
// Latency: the group delay of the k low-pass sections, under two samples at
// the device rate.
class Oversampler
{
public:
    // A non-positive hop or rate, or k outside 0..8, makes the constructor
    // throw std::invalid_argument.
    struct Parameters
    {
        int hop = 512;               // device samples per call
        int stageCount = 0;          // k
        double sampleRate = 44100.0; // the device rate in Hz
    };

    explicit Oversampler(const Parameters& parameters);

    void process(const float* hopInput, float* upsampledOutput) noexcept;

    // Clears every stage's delay line, as built; allocates nothing.
    void reset() noexcept;

    int getFactor() const noexcept { return factor; }
    int getStageCount() const noexcept { return stageCount; }
    // Rate in Hz at which stage s runs, i.e. its output rate.
    float getStageOutputRate(int stage) const
    {
        return stages.at(static_cast<std::size_t>(stage)).outputRate;
    }
    const BiquadFilter& getStageFilter(int stage) const
    {
        return stages.at(static_cast<std::size_t>(stage)).filter;
    }

private:
    struct Stage
    {
        float outputRate = 0.0f;
        BiquadFilter filter;
    };

    static Stage makeStage(int index, float sampleRate);

    // Device samples taken through all the stages at a time.
    static constexpr int chunkLength = 2;

    int hop;
    int stageCount;
    int factor;
    float sampleRate;
    FloatBuffer work; // two stages' outputs for one chunk
    std::vector<Stage> stages;
};
} // namespace vocalith

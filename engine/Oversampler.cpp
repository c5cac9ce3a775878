// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/Oversampler.h"

#include "common/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vocalith
{
namespace
{
constexpr float twoPi = 6.2831855f;
constexpr float sqrtTwo = 1.4142135f;
} // namespace

Oversampler::Oversampler(const Parameters& p)
    : hop(p.hop), stageCount(p.stageCount), factor(1 << p.stageCount),
      sampleRate(static_cast<float>(p.sampleRate)), work(static_cast<std::size_t>(2 * chunkLength * factor))
{
    if (hop <= 0 || stageCount < 0 || stageCount > 8 || !(sampleRate > 0.0f))
        throw std::invalid_argument("Oversampler: invalid hop, stage count or sample rate");
    stages.reserve(static_cast<std::size_t>(stageCount));
    for (int s = 0; s < stageCount; ++s)
        stages.push_back(makeStage(s, sampleRate));
}

// Second-order Butterworth low-pass (Q = 1/sqrt 2) of the audio-filter
// cookbook, cut off at the device Nyquist frequency, designed at the stage's
// output rate.
Oversampler::Stage Oversampler::makeStage(int index, float rate)
{
    const float outputRate = static_cast<float>(1 << (index + 1)) * rate;
    const float omega0 = rate * 0.5f * twoPi;
    const float w = omega0 / outputRate;
    const float cs = std::cos(w);
    const float sn = std::sin(w);
    const float alpha = sn / sqrtTwo;
    const float b0 = (1.0f - cs) * 0.5f;
    const float b1 = 1.0f - cs;
    const float b2 = (1.0f - cs) * 0.5f;
    return {outputRate, BiquadFilter({b0, b1, b2, 1.0f + alpha, -2.0f * cs, 1.0f - alpha})};
}

void Oversampler::reset() noexcept
{
    for (auto& stage : stages)
        stage.filter.reset();
    work.clear();
}

void Oversampler::process(const float* hopInput, float* upsampledOutput) noexcept
{
    if (stageCount == 0)
    {
        vec::copy(hopInput, upsampledOutput, hop);
        return;
    }
    // Two device samples at a time through every stage: each stage's delay
    // line is a chain of dependent operations, and short runs let the chains
    // of all the stages overlap. Zero-stuffing happens inside the filter,
    // which skips the inserted zeros.
    for (int start = 0; start < hop; start += chunkLength)
    {
        const float* source = hopInput + start;
        int length = std::min(chunkLength, hop - start);
        for (int s = 0; s < stageCount; ++s)
        {
            float* destination = s == stageCount - 1 ? upsampledOutput + start * factor
                                                     : work.data() + (s % 2) * chunkLength * factor;
            stages[static_cast<std::size_t>(s)].filter.processZeroStuffed(source, destination, length);
            source = destination;
            length *= 2;
        }
    }
    vec::scaleInPlace(upsampledOutput, static_cast<float>(factor), hop * factor);
}
} // namespace vocalith

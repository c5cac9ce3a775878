// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/Oversampler.h"

#include "common/VectorOps.h"

#include <cmath>
#include <stdexcept>

namespace vocalith
{
namespace
{
constexpr float twoPi = 6.2831855f;
constexpr float sqrtTwo = 1.4142135f;
} // namespace

Oversampler::Oversampler(int hopLength, int stages_, double rate_)
    : hop(hopLength), stageCount(stages_), factor(1 << stages_), sampleRate(static_cast<float>(rate_)),
      work(static_cast<std::size_t>(factor) * static_cast<std::size_t>(hopLength))
{
    if (hopLength <= 0 || stages_ < 0 || stages_ > 8 || !(sampleRate > 0.0f))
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
    return {outputRate, BiquadFilter(b0, b1, b2, 1.0f + alpha, -2.0f * cs, 1.0f - alpha)};
}

void Oversampler::reset() noexcept
{
    for (auto& stage : stages)
        stage.filter.reset();
    work.clear();
}

void Oversampler::process(const float* hopInput, float* upsampledOutput) noexcept
{
    // Each stage reads the last one's output from the other buffer, so that
    // the last stage lands in upsampledOutput; zero-stuffing happens inside
    // the filter, which skips the inserted zeros.
    const float* source = hopInput;
    int length = hop;
    for (int s = 0; s < stageCount; ++s)
    {
        float* destination = (stageCount - 1 - s) % 2 == 0 ? upsampledOutput : work.data();
        stages[static_cast<std::size_t>(s)].filter.processZeroStuffed(source, destination, length);
        source = destination;
        length *= 2;
    }
    if (stageCount == 0)
        vec::copy(hopInput, upsampledOutput, hop);
    else
        vec::scaleInPlace(upsampledOutput, static_cast<float>(factor), length);
}
} // namespace vocalith

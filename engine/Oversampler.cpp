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

// In place: work[2t] = work[t], work[2t + 1] = 0 for t < n. Walking down
// never overwrites a sample before it has been moved.
void zeroStuffInPlace(float* work, int n)
{
    for (int t = n - 1; t >= 0; --t)
    {
        work[2 * t + 1] = 0.0f;
        work[2 * t] = work[t];
    }
}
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
    float* w = work.data();
    vec::copy(hopInput, w, hop);
    int length = hop;
    for (Stage& stage : stages)
    {
        zeroStuffInPlace(w, length);
        length *= 2;
        stage.filter.process(w, length);
    }
    vec::scale(w, static_cast<float>(factor), upsampledOutput, length);
}
} // namespace vocalith

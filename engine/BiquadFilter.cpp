// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/BiquadFilter.h"

#include <stdexcept>

namespace vocalith
{
BiquadFilter::BiquadFilter(const Parameters& t)
{
    if (t.a0 == 0.0f)
        throw std::invalid_argument("BiquadFilter: a0 must not be zero");
    coefficients = {t.b0 / t.a0, t.b1 / t.a0, t.b2 / t.a0, t.a1 / t.a0, t.a2 / t.a0};
}

void BiquadFilter::process(float* samples, int n) noexcept
{
    const Coefficients c = coefficients;
    // Local copies of the delay line let the compiler keep them in registers.
    float s1 = state1;
    float s2 = state2;
    for (int i = 0; i < n; ++i)
    {
        const float x = samples[i];
        const float y = c.b0 * x + s1;
        s1 = c.b1 * x - c.a1 * y + s2;
        s2 = c.b2 * x - c.a2 * y;
        samples[i] = y;
    }
    state1 = s1;
    state2 = s2;
}

void BiquadFilter::processZeroStuffed(const float* input, float* output, int n) noexcept
{
    const Coefficients c = coefficients;
    float s1 = state1;
    float s2 = state2;
    for (int i = 0; i < n; ++i)
    {
        const float x = input[i];
        const float y = c.b0 * x + s1;
        const float nextS1 = c.b1 * x - c.a1 * y + s2;
        const float nextS2 = c.b2 * x - c.a2 * y;
        // The zero after x: b0 * 0 + s1 is s1, and the b1 and b2 terms vanish.
        const float yAfter = nextS1;
        s1 = nextS2 - c.a1 * yAfter;
        s2 = -(c.a2 * yAfter);
        output[2 * i] = y;
        output[2 * i + 1] = yAfter;
    }
    state1 = s1;
    state2 = s2;
}
} // namespace vocalith

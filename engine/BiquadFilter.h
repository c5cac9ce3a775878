// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace vocalith
{
// One second-order IIR section with a delay line that runs on from call to
// call, so that consecutive blocks filter as one stream.
// Structure: transposed direct form II in single precision (two state
// values; its rounding noise stays low for the narrow low-pass sections the
// oversampler uses).
// Contract: built from unnormalised taps b0, b1, b2, a0, a1, a2 (a0 != 0),
// which are divided by a0; the delay line starts at zero.
// Thread rules: one thread at a time; process() allocates nothing.
// Latency: none beyond the filter's own phase response.
class BiquadFilter
{
public:
    struct Coefficients
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };

    // The unnormalised taps; a0 == 0 makes the constructor throw std::invalid_argument.
    struct Parameters
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a0 = 1.0f, a1 = 0.0f, a2 = 0.0f;
    };

    explicit BiquadFilter(const Parameters& taps);

    // Filters n samples in place; does nothing for n <= 0.
    void process(float* samples, int n) noexcept;

    // Filters the 2n samples input[0], 0, input[1], 0, ... into output[0..2n)
    // with exactly the results of process() on them (the products of the
    // inserted zeros are left out, not rounded differently); input and
    // output must not overlap.
    void processZeroStuffed(const float* input, float* output, int n) noexcept;

    // Clears the delay line: the next sample filters as the first one did.
    void reset() noexcept
    {
        state1 = 0.0f;
        state2 = 0.0f;
    }

    // The taps after division by a0.
    const Coefficients& getCoefficients() const noexcept { return coefficients; }

private:
    Coefficients coefficients;
    float state1 = 0.0f;
    float state2 = 0.0f;
};
} // namespace vocalith

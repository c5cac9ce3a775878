// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/FrameResampler.h"

#include "common/VectorOps.h"

#include <algorithm>
#include <stdexcept>

namespace vocalith
{
FrameResampler::FrameResampler(const Parameters& p)
    : outputLength(p.outputLength), inputLength(p.outputLength),
      indicesAsFloat(static_cast<std::size_t>(std::max(p.outputLength, 0))), indices(indicesAsFloat.size()),
      fractions(indicesAsFloat.size()), complements(indicesAsFloat.size())
{
    if (outputLength <= 0)
        throw std::invalid_argument("FrameResampler: output length must be positive");
    computeTable();
}

void FrameResampler::setInputLength(int m) noexcept
{
    inputLength = m;
    computeTable();
}

void FrameResampler::computeTable() noexcept
{
    const int n = outputLength;
    const int m = inputLength;
    std::int32_t* index = indices.data();
    float* fraction = fractions.data();
    float* complement = complements.data();

    if (m < 2)
    {
        // Too short to interpolate: resample() fills from the single sample
        // or with silence; keep the table harmless anyway.
        vec::fill<std::int32_t>(index, 0, n);
        vec::zero(fraction, n);
        vec::fill(complement, 1.0f, n);
        return;
    }

    vec::ramp(fraction, n, 0.0f, static_cast<float>(m) / static_cast<float>(n));
    vec::truncateToInt(fraction, index, n);
    vec::intToFloat(index, indicesAsFloat.data(), n);
    vec::subtractInPlace(indicesAsFloat.data(), fraction, n);
    vec::subtractFromConstant(1.0f, fraction, complement, n);

    // Positions at or past the last input sample would read past the input:
    // take the last sample exactly instead.
    for (int k = n - 1; k >= 0 && index[k] >= m - 1; --k)
    {
        index[k] = m - 2;
        complement[k] = 0.0f;
        fraction[k] = 1.0f;
    }
}

void FrameResampler::resample(const float* input, float* output) const noexcept
{
    const int n = outputLength;
    if (inputLength < 2)
    {
        if (inputLength == 1)
            vec::fill(output, input[0], n);
        else
            vec::zero(output, n);
        return;
    }
    const std::int32_t* index = indices.data();
    const float* fraction = fractions.data();
    const float* complement = complements.data();
    for (int i = 0; i < n; ++i)
    {
        const float lower = input[index[i]] * complement[i];
        const float upper = input[index[i] + 1] * fraction[i];
        output[i] = lower + upper;
    }
}
} // namespace vocalith

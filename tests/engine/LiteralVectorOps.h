// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

// Plain element-wise steps that only the literal reference models use (the
// product code does these steps another way), kept out of the product's
// vector layer. Each does nothing for n <= 0.
namespace literalOps
{
// dst[i] = src[n - 1 - i]
inline void reverseCopy(const float* src, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = src[n - 1 - i];
}

// dst = a - b
inline void subtract(const float* a, const float* b, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = a[i] - b[i];
}

inline void ceil(const float* src, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = std::ceil(src[i]);
}

// dst[i] = sqrt(re[i]^2 + im[i]^2)
inline void magnitude(const float* re, const float* im, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = std::sqrt(re[i] * re[i] + im[i] * im[i]);
}

// Truncates toward zero and saturates to 0..255.
inline void truncateToBytes(const float* src, std::uint8_t* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = static_cast<std::uint8_t>(std::clamp(src[i], 0.0f, 255.0f));
}

inline void exclusiveOr(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
}

inline void andInPlace(const std::uint8_t* src, std::uint8_t* srcDst, int n)
{
    for (int i = 0; i < n; ++i)
        srcDst[i] = static_cast<std::uint8_t>(srcDst[i] & src[i]);
}

// The smallest value and the index of its first occurrence; untouched for n <= 0.
inline void minIndex(const float* src, int n, float& value, int& index)
{
    if (n <= 0)
        return;
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (src[i] < src[best])
            best = i;
    value = src[best];
    index = best;
}

inline void maxIndex(const float* src, int n, float& value, int& index)
{
    if (n <= 0)
        return;
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (src[i] > src[best])
            best = i;
    value = src[best];
    index = best;
}

// The symmetric Hann window 0.5 - 0.5 cos(2 pi k / (n - 1)), each value
// computed directly.
inline void multiplyByHannWindow(float* srcDst, int n)
{
    if (n <= 1)
        return;
    const double step = 2.0 * 3.14159265358979323846 / static_cast<double>(n - 1);
    for (int i = 0; i < n; ++i)
        srcDst[i] *= static_cast<float>(0.5 - 0.5 * std::cos(step * i));
}
} // namespace literalOps

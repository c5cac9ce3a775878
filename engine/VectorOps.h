// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

// The small vector layer that all signal processing uses: plain loops that the
// compiler vectorises. Every operation takes separate arrays and a length, and
// does nothing for a length of zero or less; callers rely on that. Sources and
// destinations never overlap unless the name says "InPlace".
// Thread rules: stateless, callable from any thread; nothing allocates.
// FFTs live in FFTPlan, the biquad filter in BiquadFilter.
namespace vec
{
// One-time set-up before any FFT plan is made (the processor's constructor
// calls it; FFTPlan calls it too, so it is idempotent and thread-safe).
void initialise();

// ---- fill and copy --------------------------------------------------------
inline void zero(float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = 0.0f;
}

template <typename T>
inline void fill(T* dst, T value, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = value;
}

template <typename T>
inline void copy(const T* src, T* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = src[i];
}

// dst[i] = src[n - 1 - i]
inline void reverseCopy(const float* src, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = src[n - 1 - i];
}

// ---- element-wise ---------------------------------------------------------
inline void add(const float* a, const float* b, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = a[i] + b[i];
}

inline void addInPlace(const float* src, float* srcDst, int n)
{
    for (int i = 0; i < n; ++i)
        srcDst[i] += src[i];
}

// dst = a - b
inline void subtract(const float* a, const float* b, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = a[i] - b[i];
}

// srcDst = srcDst - src
inline void subtractInPlace(const float* src, float* srcDst, int n)
{
    for (int i = 0; i < n; ++i)
        srcDst[i] -= src[i];
}

inline void multiply(const float* a, const float* b, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = a[i] * b[i];
}

inline void multiplyInPlace(const float* src, float* srcDst, int n)
{
    for (int i = 0; i < n; ++i)
        srcDst[i] *= src[i];
}

inline void scale(const float* src, float k, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = src[i] * k;
}

inline void scaleInPlace(float* srcDst, float k, int n)
{
    for (int i = 0; i < n; ++i)
        srcDst[i] *= k;
}

// dst[i] = k - src[i]
inline void subtractFromConstant(float k, const float* src, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = k - src[i];
}

inline void subtractFromConstantInPlace(float k, float* srcDst, int n)
{
    for (int i = 0; i < n; ++i)
        srcDst[i] = k - srcDst[i];
}

// dst[i] += a[i] * b[i]
inline void multiplyAdd(const float* a, const float* b, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] += a[i] * b[i];
}

inline void addConstant(const std::int32_t* src, std::int32_t k, std::int32_t* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = src[i] + k;
}

// dst[i] = sqrt(re[i]^2 + im[i]^2)
inline void magnitude(const float* re, const float* im, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = std::sqrt(re[i] * re[i] + im[i] * im[i]);
}

inline void log10(const float* src, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = std::log10(src[i]);
}

inline void ceil(const float* src, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = std::ceil(src[i]);
}

// x minus x truncated toward zero
inline void fractionalPart(const float* src, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = src[i] - std::trunc(src[i]);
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

// x minus x truncated toward zero, in place
inline void fractionalPartInPlace(float* srcDst, int n)
{
    for (int i = 0; i < n; ++i)
        srcDst[i] = srcDst[i] - std::trunc(srcDst[i]);
}

// dst[i] = sqrt(re^2 + im^2) of complex values stored as (re, im) pairs,
// the layout of FFTPlan::forwardReal.
inline void magnitudeOfInterleaved(const float* pairs, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const float re = pairs[2 * i];
        const float im = pairs[2 * i + 1];
        dst[i] = std::sqrt(re * re + im * im);
    }
}

// ---- reductions -----------------------------------------------------------
// Accumulates in double so that long sums of small squares stay accurate.
inline float sum(const float* src, int n)
{
    double total = 0.0;
    for (int i = 0; i < n; ++i)
        total += src[i];
    return static_cast<float>(total);
}

inline float dotProduct(const float* a, const float* b, int n)
{
    double total = 0.0;
    for (int i = 0; i < n; ++i)
        total += static_cast<double>(a[i]) * b[i];
    return static_cast<float>(total);
}

// Leaves min and max untouched for n <= 0.
inline void minMax(const float* src, int n, float& min, float& max)
{
    if (n <= 0)
        return;
    float lo = src[0], hi = src[0];
    for (int i = 1; i < n; ++i)
    {
        lo = std::min(lo, src[i]);
        hi = std::max(hi, src[i]);
    }
    min = lo;
    max = hi;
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

// dst[i] = (src[i] - sub) / div
inline void normalise(const float* src, float* dst, int n, float sub, float div)
{
    for (int i = 0; i < n; ++i)
        dst[i] = (src[i] - sub) / div;
}

inline void normaliseInPlace(float* srcDst, int n, float sub, float div)
{
    normalise(srcDst, srcDst, n, sub, div);
}

// Values below (above) the level become the level.
inline void clampBelowInPlace(float* srcDst, int n, float level)
{
    for (int i = 0; i < n; ++i)
        srcDst[i] = srcDst[i] < level ? level : srcDst[i];
}

template <typename T>
inline void clampAboveInPlace(T* srcDst, int n, T level)
{
    for (int i = 0; i < n; ++i)
        srcDst[i] = srcDst[i] > level ? level : srcDst[i];
}

// ---- conversions ----------------------------------------------------------
inline void roundToInt(const float* src, std::int32_t* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = static_cast<std::int32_t>(std::nearbyint(src[i]));
}

inline void truncateToInt(const float* src, std::int32_t* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = static_cast<std::int32_t>(src[i]);
}

// Truncates toward zero and saturates to 0..255.
inline void truncateToBytes(const float* src, std::uint8_t* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = static_cast<std::uint8_t>(std::clamp(src[i], 0.0f, 255.0f));
}

inline void intToFloat(const std::int32_t* src, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = static_cast<float>(src[i]);
}

// dst[i] = offset + slope * i
inline void ramp(float* dst, int n, float offset, float slope)
{
    for (int i = 0; i < n; ++i)
        dst[i] = offset + slope * static_cast<float>(i);
}

// ---- windows (in place, symmetric over n samples) ------------------------
void multiplyByHammingWindow(float* srcDst, int n);
void multiplyByHannWindow(float* srcDst, int n);

// dst[2i] = src[i], dst[2i + 1] = 0 for i < n (2n outputs).
inline void upsampleByTwo(const float* src, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
    {
        dst[2 * i] = src[i];
        dst[2 * i + 1] = 0.0f;
    }
}
} // namespace vec

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace vocalith
{
#endif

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

template <typename T> inline void fill(T* dst, T value, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = value;
}

template <typename T> inline void copy(const T* src, T* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = src[i];
}

// ---- element-wise ---------------------------------------------------------
inline void addInPlace(const float* src, float* srcDst, int n)
{
    for (int i = 0; i < n; ++i)
        srcDst[i] += src[i];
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

// dst[i] += src[i] * k
inline void multiplyConstantAdd(const float* src, float k, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] += src[i] * k;
}

inline void addConstant(const std::int32_t* src, std::int32_t k, std::int32_t* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = src[i] + k;
}

// x minus x truncated toward zero, in place
inline void fractionalPartInPlace(float* srcDst, int n)
{
    for (int i = 0; i < n; ++i)
        srcDst[i] = srcDst[i] - std::trunc(srcDst[i]);
}

// dst[i] = sqrt(re^2 + im^2) of complex values stored as (re, im) pairs,
// the layout of FFTPlan::forwardReal. Uses the SIMD square root directly
// rather than leaving the loop to the compiler's vectoriser; both give the
// correctly rounded result.
inline void magnitudeOfInterleaved(const float* pairs, float* dst, int n)
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4)
    {
        const __m128 low = _mm_loadu_ps(pairs + 2 * i);
        const __m128 high = _mm_loadu_ps(pairs + 2 * i + 4);
        const __m128 re = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(dst + i, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im))));
    }
#endif
    for (; i < n; ++i)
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

// The same double accumulation as sum, in four independent lanes so that it
// vectorises; only the rounding order differs.
inline float sumInLanes(const float* src, int n)
{
    double lane[4] = {0.0, 0.0, 0.0, 0.0};
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int j = 0; j < 4; ++j)
            lane[j] += src[i + j];
    double total = (lane[0] + lane[1]) + (lane[2] + lane[3]);
    for (; i < n; ++i)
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

// The same exact products and double accumulation as dotProduct, in eight
// independent lanes (four SIMD registers where available), so that the sum is
// not one long chain of dependent additions; only the rounding order of the
// double sum differs, far below float resolution. For the many short
// correlations of the mark search.
inline float dotProductInLanes(const float* a, const float* b, int n)
{
    constexpr int lanes = 8;
    double lane[lanes] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    int i = 0;
#if defined(__SSE2__)
    __m128d acc[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
    for (; i + lanes <= n; i += lanes)
    {
        const __m128 a0 = _mm_loadu_ps(a + i);
        const __m128 a1 = _mm_loadu_ps(a + i + 4);
        const __m128 b0 = _mm_loadu_ps(b + i);
        const __m128 b1 = _mm_loadu_ps(b + i + 4);
        acc[0] = _mm_add_pd(acc[0], _mm_mul_pd(_mm_cvtps_pd(a0), _mm_cvtps_pd(b0)));
        acc[1] = _mm_add_pd(
            acc[1], _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(a0, a0)), _mm_cvtps_pd(_mm_movehl_ps(b0, b0))));
        acc[2] = _mm_add_pd(acc[2], _mm_mul_pd(_mm_cvtps_pd(a1), _mm_cvtps_pd(b1)));
        acc[3] = _mm_add_pd(
            acc[3], _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(a1, a1)), _mm_cvtps_pd(_mm_movehl_ps(b1, b1))));
    }
    for (int r = 0; r < 4; ++r)
        _mm_storeu_pd(lane + 2 * r, acc[r]);
#else
    for (; i + lanes <= n; i += lanes)
        for (int j = 0; j < lanes; ++j)
            lane[j] += static_cast<double>(a[i + j]) * b[i + j];
#endif
    for (int j = 0; i < n; ++i, ++j)
        lane[j] += static_cast<double>(a[i]) * b[i];
    const double total =
        ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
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

// The extremes of src[0..n) and the index of their first occurrence (NaN
// never wins unless it is the first value; results untouched for n <= 0),
// exactly as minMax and a plain first-occurrence scan give them, found in
// eight independent lanes that run as two SIMD registers where available:
// the SIMD min and max pick their second operand on NaN, exactly like the
// lanes' "x < m ? x : m". The index is then the first value equal to the
// extreme. For the long scans of the pitch detector.
namespace detail
{
constexpr int reductionLanes = 8;

#if defined(__SSE2__)
struct LowerOf
{
    static bool pick(float a, float b) { return a < b; }
    static __m128 pick(__m128 a, __m128 b) { return _mm_min_ps(a, b); }
};

struct HigherOf
{
    static bool pick(float a, float b) { return a > b; }
    static __m128 pick(__m128 a, __m128 b) { return _mm_max_ps(a, b); }
};

// Runs the lanes over the longest multiple of reductionLanes; returns how many
// values it consumed and leaves lane j's result in lanes[j].
template <typename Better> inline int runLanes(const float* src, int n, float* lanes)
{
    __m128 low = _mm_set1_ps(src[0]);
    __m128 high = low;
    int i = 0;
    for (; i + reductionLanes <= n; i += reductionLanes)
    {
        low = Better::pick(_mm_loadu_ps(src + i), low);
        high = Better::pick(_mm_loadu_ps(src + i + 4), high);
    }
    _mm_storeu_ps(lanes, low);
    _mm_storeu_ps(lanes + 4, high);
    return i;
}
#else
struct LowerOf
{
    static bool pick(float a, float b) { return a < b; }
};

struct HigherOf
{
    static bool pick(float a, float b) { return a > b; }
};

template <typename Better> inline int runLanes(const float* src, int n, float* lanes)
{
    for (int j = 0; j < reductionLanes; ++j)
        lanes[j] = src[0];
    int i = 0;
    for (; i + reductionLanes <= n; i += reductionLanes)
        for (int j = 0; j < reductionLanes; ++j)
            lanes[j] = Better::pick(src[i + j], lanes[j]) ? src[i + j] : lanes[j];
    return i;
}
#endif

template <typename Better> inline float extremeInLanes(const float* src, int n)
{
    float lanes[reductionLanes];
    int i = runLanes<Better>(src, n, lanes);
    float extreme = lanes[0];
    for (int j = 1; j < reductionLanes; ++j)
        extreme = Better::pick(lanes[j], extreme) ? lanes[j] : extreme;
    for (; i < n; ++i)
        extreme = Better::pick(src[i], extreme) ? src[i] : extreme;
    return extreme;
}

inline int firstIndexOf(const float* src, int n, float value)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 wanted = _mm_set1_ps(value);
    for (; i + 4 <= n; i += 4)
    {
        const int equal = _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(src + i), wanted));
        if (equal != 0)
            return i + (equal & 1 ? 0 : equal & 2 ? 1 : equal & 4 ? 2 : 3);
    }
#endif
    for (; i < n; ++i)
        if (src[i] == value)
            return i;
    return 0; // a leading NaN: no value compares equal
}
} // namespace detail

inline void minMaxInLanes(const float* src, int n, float& min, float& max)
{
    if (n <= 0)
        return;
    min = detail::extremeInLanes<detail::LowerOf>(src, n);
    max = detail::extremeInLanes<detail::HigherOf>(src, n);
}

inline void minIndexInLanes(const float* src, int n, float& value, int& index)
{
    if (n <= 0)
        return;
    index = detail::firstIndexOf(src, n, detail::extremeInLanes<detail::LowerOf>(src, n));
    value = src[index];
}

inline void maxIndexInLanes(const float* src, int n, float& value, int& index)
{
    if (n <= 0)
        return;
    index = detail::firstIndexOf(src, n, detail::extremeInLanes<detail::HigherOf>(src, n));
    value = src[index];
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

template <typename T> inline void clampAboveInPlace(T* srcDst, int n, T level)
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
// The analysis window of the spectra; the grains' Hann window is the grain
// synthesizer's own (GrainSynthesizer.cpp, multiplyByGrainWindow).
void multiplyByHammingWindow(float* srcDst, int n);
} // namespace vec
} // namespace vocalith

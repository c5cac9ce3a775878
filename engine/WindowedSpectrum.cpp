// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/WindowedSpectrum.h"

#include "common/Contract.h"
#include "common/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace vocalith
{
#endif

namespace
{
constexpr double pi = 3.14159265358979323846;

// Returns the order so that the check can sit in the initialiser list and throw during
// construction. Equal orders are allowed and mean no padding: 10 in 10 passes, 11 in 10 throws.
int checkedWindowOrder(int windowOrder, int fftOrder)
{
    // A window longer than the FFT would be written past the padded frame.
    if (windowOrder < 0 || windowOrder > fftOrder)
        throw std::invalid_argument("window order must lie between 0 and the FFT order");
    return windowOrder;
}
} // namespace

WindowedSpectrum::WindowedSpectrum(const Parameters& p)
    : windowOrder(checkedWindowOrder(p.windowOrder, p.fftOrder)), fftOrder(p.fftOrder),
      windowLength(1 << windowOrder), fftLength(1 << fftOrder), plan(fftOrder),
      window(static_cast<std::size_t>(windowLength)), paddedFrame(static_cast<std::size_t>(fftLength)),
      bins(static_cast<std::size_t>(plan.getRealSpectrumLength())),
      phasorTables(static_cast<std::size_t>(cachedPhasorBins) * 2 * static_cast<std::size_t>(windowLength))
{
    // No bin is numbered -1, so phasorsOf() cannot mistake an unfilled slot for a cached one.
    std::fill(std::begin(cachedBin), std::end(cachedBin), -1);
    const int w = windowLength;
    vec::fill(window.data(), 1.0f, w);
    vec::multiplyByHammingWindow(window.data(), w);

    // Normalising by the sum makes a bin's magnitude independent of W;
    // beta relates the window's energy to that sum (its noise bandwidth).
    const float l = static_cast<float>(fftLength);
    // Dividing by this makes the window sum to fftLength. noiseBandwidth works out as energy *
    // fftLength / sum^2, so it must be taken from the unscaled window's figures.
    const float sumPerBin = vec::sum(window.data(), w) / l;
    const float energyPerBin = vec::dotProduct(window.data(), window.data(), w) / l;
    vec::scaleInPlace(window.data(), 1.0f / sumPerBin, w);
    noiseBandwidth = energyPerBin / (sumPerBin * sumPerBin);
}

// Drops the loaded frame and the results derived from it. The window and the phasor tables stay,
// since they depend on the sizes and the bin number but not on input.
void WindowedSpectrum::reset() noexcept
{
    paddedFrame.clear();
    bins.clear();
    transformed = false;
    directBinCount = 0;
}

void WindowedSpectrum::compute(const float* input, float* output, bool inDecibels) noexcept
{
    computeFirst(input, output, fftLength / 2);
    if (inDecibels)
        convertToDecibels(output, fftLength / 2);
}

// Writes at most fftLength / 2 magnitudes, so the Nyquist bin is left out; a negative count writes
// none. The frame stays loaded and transformed, so magnitudeAt() can then read further bins
// without more work.
void WindowedSpectrum::computeFirst(const float* input, float* output, int count) noexcept
{
    load(input);
    transformLoadedFrame();
    count = std::clamp(count, 0, fftLength / 2);
    vec::magnitudeOfInterleaved(bins.data(), output, count);
    if (count > 0)
        output[0] *= 0.5f;
}

// Starts a new frame of windowLength input samples; the padding behind them is not rewritten. Both
// kinds of earlier result, direct bins and FFT, are invalidated here, or magnitudeAt() would
// answer for the old frame.
void WindowedSpectrum::load(const float* input) noexcept
{
    vec::multiply(window.data(), input, paddedFrame.data(), windowLength);
    directBinCount = 0;
    transformed = false;
}

void WindowedSpectrum::transformLoadedFrame()
{
    plan.forwardReal(paddedFrame.data(), bins.data());
    transformed = true;
}

// Needs a loaded frame. The first directBinLimit different bins are evaluated one by one and
// remembered, since a few single sums can spare a whole FFT. One more new bin triggers the FFT,
// and from then until the next load every answer comes from its bins.
float WindowedSpectrum::magnitudeAt(int k) noexcept
{
    VOCALITH_ASSERT(k >= 0 && k < fftLength / 2);
    if (!transformed)
    {
        for (int i = 0; i < directBinCount; ++i)
            if (directBinIndex[i] == k)
                return directBinValue[i];
        if (directBinCount < directBinLimit)
        {
            directBinIndex[directBinCount] = k;
            directBinValue[directBinCount] = evaluateBin(k);
            return directBinValue[directBinCount++];
        }
        transformLoadedFrame();
    }
    const float re = bins[2 * static_cast<std::size_t>(k)];
    const float im = bins[2 * static_cast<std::size_t>(k) + 1];
    const float magnitude = std::sqrt(re * re + im * im);
    // Bin 0 is halved here as in computeFirst() and evaluateBin(), so the answer has the same
    // scale whichever path gives it.
    return k == 0 ? magnitude * 0.5f : magnitude;
}

// The twiddle sequence of bin k, made by phasor recurrences in double: four
// interleaved phasors keep the dependency chains short, and after W / 4
// steps their drift is still far below float resolution. Sample n is
// multiplied by table[2n] + i table[2n + 1].
const double* WindowedSpectrum::phasorsOf(int k)
{
    // A counter of calls serves as the clock for replacing the least recently used slot. The
    // search remembers the slot with the oldest use, and a hit returns before anything is
    // overwritten. The returned pointer holds its bin only until a later call reuses that slot.
    ++useCount;
    int slot = 0;
    for (int i = 0; i < cachedPhasorBins; ++i)
    {
        if (cachedBin[i] == k)
        {
            cachedUse[i] = useCount;
            return phasorTables.data() +
                   static_cast<std::size_t>(i) * 2 * static_cast<std::size_t>(windowLength);
        }
        if (cachedUse[i] < cachedUse[slot])
            slot = i;
    }
    cachedBin[slot] = k;
    cachedUse[slot] = useCount;
    double* table =
        phasorTables.data() + static_cast<std::size_t>(slot) * 2 * static_cast<std::size_t>(windowLength);

    constexpr int lanes = 4;
    const double step = -2.0 * pi * static_cast<double>(k) / static_cast<double>(fftLength);
    double phasorRe[lanes], phasorIm[lanes];
    for (int j = 0; j < lanes; ++j)
    {
        // Lane j starts at sample j and then advances four samples at a time. For k = fftLength /
        // 4 the step is -pi / 2, so the lanes start at 1, -i, -1 and i, and the rotation by four
        // steps is a full turn.
        phasorRe[j] = std::cos(step * j);
        phasorIm[j] = std::sin(step * j);
    }
    const double rotateRe = std::cos(step * lanes);
    const double rotateIm = std::sin(step * lanes);
    int n = 0;
    for (; n + lanes <= windowLength; n += lanes)
    {
        for (int j = 0; j < lanes; ++j)
        {
            table[2 * (n + j)] = phasorRe[j];
            table[2 * (n + j) + 1] = phasorIm[j];
            // Held in a temporary because the imaginary part below still needs the old real part.
            const double re = phasorRe[j] * rotateRe - phasorIm[j] * rotateIm;
            phasorIm[j] = phasorRe[j] * rotateIm + phasorIm[j] * rotateRe;
            phasorRe[j] = re;
        }
    }
    // The window length is a power of two, so samples remain only for lengths 1 and 2. The loop
    // above has then not run, and lane j still holds the phasor of sample j.
    for (int j = 0; n < windowLength; ++n, ++j) // windows shorter than the lanes
    {
        table[2 * n] = phasorRe[j];
        table[2 * n + 1] = phasorIm[j];
    }
    return table;
}

float WindowedSpectrum::evaluateBin(int k)
{
    // Sums in four lanes, sample n in lane n mod 4, each lane in sample order.
    constexpr int lanes = 4;
    const double* phasor = phasorsOf(k);
    double sumRe[lanes] = {0.0, 0.0, 0.0, 0.0};
    double sumIm[lanes] = {0.0, 0.0, 0.0, 0.0};
    const float* x = paddedFrame.data();
    int n = 0;
#if defined(__SSE2__)
    // Lanes 2r and 2r + 1 share a register; (re, im) pairs make two more.
    __m128d sRe[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
    __m128d sIm[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
    for (; n + lanes <= windowLength; n += lanes)
    {
        const __m128 four = _mm_loadu_ps(x + n);
        // Widens the four floats to doubles: samples[0] holds lanes 0 and 1, samples[1] lanes 2
        // and 3.
        const __m128d samples[2] = {_mm_cvtps_pd(four), _mm_cvtps_pd(_mm_movehl_ps(four, four))};
        for (int r = 0; r < 2; ++r)
        {
            const __m128d first = _mm_loadu_pd(phasor + 2 * (n + 2 * r));      // re, im of lane 2r
            const __m128d second = _mm_loadu_pd(phasor + 2 * (n + 2 * r) + 2); // re, im of lane 2r + 1
            // Unpacking regroups two (re, im) pairs into one register of real parts and one of
            // imaginary parts, so each lane's sample multiplies its own phasor.
            sRe[r] = _mm_add_pd(sRe[r], _mm_mul_pd(samples[r], _mm_unpacklo_pd(first, second)));
            sIm[r] = _mm_add_pd(sIm[r], _mm_mul_pd(samples[r], _mm_unpackhi_pd(first, second)));
        }
    }
    for (int r = 0; r < 2; ++r)
    {
        _mm_storeu_pd(sumRe + 2 * r, sRe[r]);
        _mm_storeu_pd(sumIm + 2 * r, sIm[r]);
    }
#else
    for (; n + lanes <= windowLength; n += lanes)
    {
        for (int j = 0; j < lanes; ++j)
        {
            sumRe[j] += x[n + j] * phasor[2 * (n + j)];
            sumIm[j] += x[n + j] * phasor[2 * (n + j) + 1];
        }
    }
#endif
    for (int j = 0; n < windowLength; ++n, ++j) // windows shorter than the lanes
    {
        sumRe[j] += x[n] * phasor[2 * n];
        sumIm[j] += x[n] * phasor[2 * n + 1];
    }
    // The lanes are added in one fixed order, whichever branch filled them, because floating-point
    // sums depend on the order.
    const double re = (sumRe[0] + sumRe[1]) + (sumRe[2] + sumRe[3]);
    const double im = (sumIm[0] + sumIm[1]) + (sumIm[2] + sumIm[3]);
    const float magnitude = static_cast<float>(std::sqrt(re * re + im * im));
    return k == 0 ? magnitude * 0.5f : magnitude;
}

// Works in place on linear magnitudes; a magnitude of zero becomes minus infinity.
void WindowedSpectrum::convertToDecibels(float* levels, int n) const
{
    // The power of two is fftLength / windowLength and cancels the growth of noiseBandwidth with
    // padding: order 9 in 10 doubles both. What remains is 2 / fftLength times a factor set by the
    // window's shape.
    const float gain = 2.0f * static_cast<float>(1 << (fftOrder - windowOrder)) /
                       (static_cast<float>(fftLength) * noiseBandwidth);
    for (int k = 0; k < n; ++k)
        levels[k] = 20.0f * std::log10(levels[k] * gain);
}
} // namespace vocalith

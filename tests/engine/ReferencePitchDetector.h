// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Buffers.h"
#include "common/FFTPlan.h"
#include "common/VectorOps.h"
#include "engine/PitchDetector.h"
#include "tests/engine/LiteralVectorOps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

using namespace vocalith;

// A deliberately literal model of the pitch detector for differential tests:
// every step runs on full-length buffers with complex FFTs in the order the
// algorithm is defined (two chained inverse FFTs, a full forward FFT, the
// byte-mask peak count, ring copies). The production detector takes short
// cuts that must not change its results beyond float rounding.
namespace reference
{
// Turns 2^windowOrder samples into l / 2 magnitudes. The frame is zero-padded to l, so spectra of
// short and long windows share one bin spacing and a bin number means the same frequency in both.
class Spectrum
{
public:
    Spectrum(int windowOrder, int fftOrder)
        : w(1 << windowOrder), l(1 << fftOrder), plan(fftOrder), window(std::size_t(w)), re(std::size_t(l)),
          im(std::size_t(l))
    {
        vec::fill(window.data(), 1.0f, w);
        vec::multiplyByHammingWindow(window.data(), w);
        // Dividing by sum / l makes the window add up to l whatever its length. With l = 8192,
        // windows of 1024 and 2048 samples both sum to 8192, so a steady tone reaches the same
        // height in either spectrum.
        const float s = vec::sum(window.data(), w) / float(l);
        vec::scaleInPlace(window.data(), 1.0f / s, w);
    }

    void compute(const float* input, float* output)
    {
        vec::zero(re.data(), l);
        vec::multiply(window.data(), input, re.data(), w);
        vec::zero(im.data(), l);
        plan.forward(re.data(), im.data());
        literalOps::magnitude(re.data(), im.data(), re.data(), l / 2);
        // A real tone's amplitude is split between a bin and its mirror image. Bin 0 has no
        // mirror, so halving it puts it on the same scale.
        re[0] *= 0.5f;
        vec::copy(re.data(), output, l / 2);
    }

private:
    int w, l;
    FFTPlan plan;
    FloatBuffer window, re, im;
};

// Each hop passes the level gate, then detect() on the long window, then, for accepted estimates
// above 100 Hz, a refinement on the short window. A stage that rejects leaves f0 at its last
// value, so f0 alone does not tell whether the current hop was voiced.
class PitchDetector
{
public:
    PitchDetector(int o0, int x, int sampleRate, float lowest, float highest)
        : f0((lowest + highest) / 2.0f), n0(1 << o0), n1(1 << std::min(o0 + 1, 14)),
          n(1 << std::min(o0 + 1 + x, 14)), rate(sampleRate), lo(lowest), hi(highest),
          longSpectrum(std::min(o0 + 1, 14), std::min(o0 + 1 + x, 14)),
          shortSpectrum(o0, std::min(o0 + 1 + x, 14)), plan(std::min(o0 + 1 + x, 14)),
          squares(std::size_t(n1)), scratch(std::size_t(n1)), longHistory(std::size_t(n1)),
          shortHistory(std::size_t(n0)), longFrame(std::size_t(n1)), shortFrame(std::size_t(n0)),
          longOut(std::size_t(n)), shortOut(std::size_t(n)), band(std::size_t(n)), normalised(std::size_t(n)),
          sequence(std::size_t(n)), slope(std::size_t(n - 1)), falling(std::size_t(n - 1)),
          marks(std::size_t(n))
    {
        const float r = float(rate), nyq = float(rate / 2), eps = float(n) / r;
        const int half = n / 2;
        // Both limits are rounded outwards to whole multiples of eps. At 44100 Hz with n = 8192,
        // 50 Hz becomes 49.97 Hz and lag 882, and 800 Hz becomes 800.07 Hz and lag 55.
        lagMax = trunc32(r / (std::floor(lo / eps) * eps));
        lagMin = trunc32(r / (std::ceil(hi / eps) * eps));
        loBin = trunc32(float(half - 1) * lo / nyq);
        // The band reaches up to twice the highest pitch: bins 9 to 297 for 50 to 800 Hz at 44100
        // Hz.
        hiBin = trunc32(2.0f * float(half - 1) * hi / nyq);
    }

    float analyse(const float* x, int count)
    {
        longHistory.write(x, count);
        shortHistory.write(x, count);
        const int m = std::min(n1, count);
        if (m > 0)
        {
            vec::multiply(x, x, scratch.data(), m);
            squares.write(scratch.data(), m);
        }
        // The sum is taken afresh from the stored squares, so no rounding error carries over from
        // hop to hop.
        squares.readInOrder(scratch.data());
        const float rms = std::sqrt(vec::sum(scratch.data(), n1) / float(n1));
        level = rms > 0.0f ? std::max(20.0f * std::log10(rms), -100.0f) : -100.0f;
        // A level of -50 gives exactly 0.5 and passes; -60 gives 0.4 and returns. unvoiced and
        // peakCount then still describe the last hop that was analysed, while the histories
        // already include this one.
        if (1.0f - level / -100.0f < 0.5f)
            return f0;
        longHistory.readInOrder(longFrame.data());
        longSpectrum.compute(longFrame.data(), longOut.data());
        detect(longOut.data());
        if (!unvoiced && f0 > 100.0f)
        {
            shortHistory.readInOrder(shortFrame.data());
            shortSpectrum.compute(shortFrame.data(), shortOut.data());
            const int half = n / 2;
            const float nyq = float(rate / 2);
            auto [k, found] =
                ::PitchDetector::climbToPeak(shortOut.data(), trunc32(f0 / nyq * float(half - 1)), half);
            const float f = ::PitchDetector::parabolicPeak(shortOut.data(), half, k) * nyq / float(half - 1);
            // If the short window yields no usable peak, the long-window estimate stands.
            if (std::isfinite(f) && found && lo < f && f < hi)
                f0 = f;
        }
        return f0;
    }

    float f0;
    bool unvoiced = true;
    int peakCount = 0;
    int zeroCrossThreshold = 15;
    float level = -100.0f;
    float period = 0.0f;

private:
    static int trunc32(float v)
    {
        if (std::isnan(v))
            return 0;
        // The upper bound is the largest float below 2^31, which keeps the conversion to int
        // defined.
        return int(std::clamp(v, -2147483648.0f, 2147483520.0f));
    }

    void detect(const float* X)
    {
        unvoiced = true;
        const int half = n / 2, quarter = half / 2;
        const float r = float(rate), nyq = float(rate / 2);

        vec::copy(X, band.data(), half);
        float mn = 0.0f, mx = 0.0f;
        vec::minMax(band.data() + loBin, hiBin - loBin, mn, mx);
        if (mx != mn)
            vec::normaliseInPlace(band.data() + loBin, hiBin - loBin, mn, mx - mn);
        vec::zero(band.data(), loBin);
        vec::zero(band.data() + hiBin, half - hiBin);
        if (mx != mn)
            vec::normalise(X, normalised.data(), n, mn, mx - mn);
        else
            vec::copy(X, normalised.data(), n);
        vec::copy(band.data(), sequence.data(), half);
        literalOps::reverseCopy(band.data(), sequence.data() + half, half);

        // Raising everything below 0.05 to that floor flattens small ripples, so they produce no
        // slope and are not counted.
        vec::clampBelowInPlace(normalised.data(), quarter, 0.05f);
        literalOps::subtract(normalised.data(), normalised.data() + 1, slope.data(), quarter - 1);
        // After the ceil and the two clamps, a difference above zero is 1 and any other is 0:
        // 0.003 gives 1, -0.4 gives 0.
        literalOps::ceil(slope.data(), slope.data(), quarter - 1);
        vec::clampAboveInPlace(slope.data(), quarter - 1, 1.0f);
        vec::clampBelowInPlace(slope.data(), quarter - 1, 0.0f);
        literalOps::truncateToBytes(slope.data(), falling.data(), quarter - 1);
        // The exclusive-or marks each change between neighbours, and the AND below keeps only
        // changes from 0 to 1. Flags 0 0 1 1 0 1 leave marks at 2 and 5, one per run.
        literalOps::exclusiveOr(falling.data(), falling.data() + 1, marks.data() + 1, quarter - 2);
        marks[std::size_t(quarter - 1)] = 0;
        marks[0] = 0;
        literalOps::andInPlace(falling.data(), marks.data(), quarter - 1);
        peakCount = 0;
        // The lag limits serve as bin indices here: bins 55 to 881 at 44100 Hz.
        for (int k = lagMin; k < lagMax; ++k)
            peakCount += marks[std::size_t(k)];
        if (peakCount > zeroCrossThreshold)
            return;

        // The band has been copied into sequence, so its buffer can be overwritten as the
        // imaginary part.
        float* im = band.data();
        vec::zero(im, n);
        plan.inverse(sequence.data(), im);
        // Clearing the imaginary part between the transforms matters: the second one must see only
        // the real part of the first.
        vec::zero(im, n);
        plan.inverse(sequence.data(), im);
        // Only the first and last n / 32 values survive, 256 at each end for n = 8192, which
        // smooths the sequence the forward transform returns.
        vec::zero(sequence.data() + n / 32, n - n / 16);
        vec::zero(im, n);
        plan.forward(sequence.data(), im);
        vec::minMax(sequence.data(), n, mn, mx);
        if (mx != mn)
            vec::normaliseInPlace(sequence.data(), n, mn, mx - mn);

        float v = 0.0f;
        int i = 0, count = 0, limit = lagMax, searched = limit;
        // Each pass searches only to the left of the previous minimum, until the minimum is at
        // least 0.15 or 16 passes are done. With minima 0.02 at lag 600, 0.08 at 110 and then 0.3,
        // searched ends at 110, and the peak search starts there.
        while (v < 0.15f)
        {
            searched = limit;
            literalOps::minIndex(sequence.data(), limit, v, i);
            if (++count >= 16)
                break;
            limit = i;
        }
        float peak = 0.0f;
        int j = 0;
        literalOps::maxIndex(sequence.data() + searched, half - searched, peak, j);
        auto [k, found] = ::PitchDetector::climbToPeak(sequence.data(), searched + j, half);
        period = ::PitchDetector::parabolicPeak(sequence.data(), half, k);
        // A NaN or zero period cannot be turned into a frequency. period has already been
        // overwritten here, even though f0 is held.
        if (std::isnan(period) || period == 0.0f || !found)
            return;
        // The lag only picks the starting bin; the estimate comes from the spectrum's own peak. A
        // lag of 220.5 at 44100 Hz means 200 Hz, so the climb starts at bin 37.
        auto [k2, found2] =
            ::PitchDetector::climbToPeak(X, trunc32(r / period / nyq * float(half - 1)), half);
        const float f = ::PitchDetector::parabolicPeak(X, half, k2) * nyq / float(half - 1);
        if (lo < f && f < hi && found2)
        {
            f0 = f;
            unvoiced = false;
        }
    }

    // Members are initialised in declaration order, so these sizes must stay ahead of the buffers
    // built from them.
    int n0, n1, n, rate;
    float lo, hi;
    int lagMax = 0, lagMin = 0, loBin = 0, hiBin = 0;
    Spectrum longSpectrum, shortSpectrum;
    FFTPlan plan;
    RingBuffer squares;
    FloatBuffer scratch;
    RingBuffer longHistory, shortHistory;
    FloatBuffer longFrame, shortFrame, longOut, shortOut, band, normalised, sequence, slope;
    ByteBuffer falling, marks;
};
} // namespace reference

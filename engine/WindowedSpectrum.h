// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Buffers.h"
#include "common/FFTPlan.h"

namespace vocalith
{
// Magnitude spectrum of W = 2^windowOrder samples under a Hamming window
// normalised to unit sum, zero-padded to L = 2^fftOrder points (W <= L).
// compute() writes the L / 2 bins 0..L/2-1, bin 0 halved, as magnitudes or as
// levels in dB scaled by the window's noise bandwidth (an exact zero reads -inf).
// Callers that need only a few bins load() a frame and ask magnitudeAt(k).
// Thread rules: one thread at a time; nothing after construction allocates or locks.
// Latency: the spectrum describes the W samples passed, centred W / 2 back.
class WindowedSpectrum
{
public:
    // A window order outside 0..fftOrder makes the constructor throw
    // std::invalid_argument.
    struct Parameters
    {
        int windowOrder = 10; // W = 2^windowOrder
        int fftOrder = 12;    // L = 2^fftOrder
    };

    explicit WindowedSpectrum(const Parameters& parameters);

    // Reads input[0..W), writes output[0..L/2). Also loads the frame (below).
    void compute(const float* input, float* output, bool inDecibels) noexcept;

    // compute(input, output, false) that writes only output[0..count);
    // magnitudeAt gives the other bins of this frame at O(1) each.
    void computeFirst(const float* input, float* output, int count) noexcept;

    // Windows input[0..W) for magnitudeAt.
    void load(const float* input) noexcept;

    // compute()'s linear output[k] for the loaded frame (0 <= k < L/2), up
    // to float rounding. Until the frame has been transformed, the first few
    // distinct bins are evaluated directly in O(W) each; asking for more
    // transforms it once.
    float magnitudeAt(int k) noexcept;

    // Forgets the loaded frame, as built; allocates nothing.
    void reset() noexcept;

    int getWindowOrder() const noexcept { return windowOrder; }
    int getFftOrder() const noexcept { return fftOrder; }
    int getWindowLength() const noexcept { return windowLength; }
    int getFftLength() const noexcept { return fftLength; }
    // Noise-bandwidth factor beta of the window, in bins of an L-point FFT.
    float getNoiseBandwidth() const noexcept { return noiseBandwidth; }

private:
    void convertToDecibels(float* levels, int n) const;
    float evaluateBin(int k);
    const double* phasorsOf(int k);
    void transformLoadedFrame();

    // Break-even against one FFT plus magnitudes, with room for a short climb.
    static constexpr int directBinLimit = 8;

    int windowOrder;
    int fftOrder;
    int windowLength;
    int fftLength;
    float noiseBandwidth = 0.0f;
    FFTPlan plan;
    FloatBuffer window;
    // Windowed input, zero-padded: only [0, W) is ever written, so the
    // padding stays zero from construction on.
    FloatBuffer paddedFrame;
    FloatBuffer bins; // L / 2 + 1 complex bins as (re, im) pairs

    // What magnitudeAt knows about the loaded frame.
    bool transformed = false; // bins hold its FFT
    int directBinCount = 0;
    int directBinIndex[directBinLimit] = {};
    float directBinValue[directBinLimit] = {};

    // The twiddles a direct bin multiplies the frame by depend on the bin
    // alone: the last few bins' sequences are kept (as (re, im) pairs per
    // sample, exactly as the recurrence made them), so that a bin asked for
    // again, hop after hop near the same pitch, costs only its sum.
    static constexpr int cachedPhasorBins = 8;
    FixedBuffer<double> phasorTables;
    int cachedBin[cachedPhasorBins] = {};
    unsigned cachedUse[cachedPhasorBins] = {};
    unsigned useCount = 0;
};
} // namespace vocalith

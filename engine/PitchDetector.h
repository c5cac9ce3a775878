// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Buffers.h"
#include "common/FFTPlan.h"
#include "engine/F0Range.h"
#include "engine/LevelMeter.h"
#include "engine/WindowedSpectrum.h"

namespace vocalith
{
// Fundamental-frequency (F0) estimator, updated once per hop.
//
// Contract: analyse() takes the newest n input samples and returns the F0
// estimate in Hz. The estimate only changes to values strictly inside the
// F0 range; hops below -50 dB over the long window, hops whose
// spectrum has more local maxima in the counted band than the zero-cross
// threshold (whisper, noise) and hops without a clear period keep the
// previous estimate. isUnvoiced() tells whether the last detection accepted
// nothing. With the harmonic whisper check (setHarmonicWhisperCheck) a hop
// over the threshold still counts as voiced when its peaks do not outnumber
// the harmonics its own period candidate puts in the counted band (a low
// voice's comb is not noise) and the waveform's own cycles, measured
// elsewhere and passed in with setWaveformF0(), confirm that candidate (or
// three times it: cycles matched three at a time).
// Voiced estimates above 100 Hz are refined on the spectrum of the short
// window.
//
// Sizes: short window N0 = 2^o0, long window N1 = 2^o1 with
// o1 = min(o0 + 1, 14), FFT length N2 = 2^min(o0 + 1 + x, 14), where o0 and x
// are the base and extra orders passed in.
//
// Thread rules: one thread at a time (the engine's on the audio thread, the
// editor's under its own lock); analyse() neither allocates nor locks.
// Latency: the estimate describes the last N1 samples, centred N1 / 2 back
// (the refinement the last N0 samples).
class PitchDetector
{
public:
    // Lower rates make the constructor throw std::invalid_argument.
    static constexpr int lowestSampleRate = 2;

    struct Parameters
    {
        int baseOrder = 10;          // o0; below 4 the constructor throws std::invalid_argument
        int extraOrder = 2;          // x
        double sampleRate = 44100.0; // Hz, whole hertz (a fraction is cut off)
        F0Range f0Range;
    };

    explicit PitchDetector(const Parameters& parameters);

    float analyse(const float* input, int n) noexcept;

    // Forgets the input history and the estimate, as built; the thresholds
    // are settings and stay. Allocates nothing.
    void reset() noexcept;

    void setZeroCrossThreshold(int threshold) noexcept { zeroCrossThreshold = threshold; }
    void setHarmonicWhisperCheck(bool on) noexcept { harmonicWhisperCheck = on; }
    // F0 of the waveform's latest matching cycles (0: none), for the harmonic whisper check.
    void setWaveformF0(float f0) noexcept { waveformF0 = f0; }
    bool hasHarmonicWhisperCheck() const noexcept { return harmonicWhisperCheck; }
    int getZeroCrossThreshold() const noexcept { return zeroCrossThreshold; }
    void setNoiseGateThreshold(float decibels) noexcept { levelMeter.setNoiseGateThreshold(decibels); }
    float getNoiseGateThreshold() const noexcept { return levelMeter.getNoiseGateThreshold(); }

    float getF0Estimate() const noexcept { return f0Estimate; }
    bool isUnvoiced() const noexcept { return unvoiced; }
    int getPeakCount() const noexcept { return peakCount; }
    float getLevel() const noexcept { return levelMeter.getLevel(); }
    const LevelMeter& getLevelMeter() const noexcept { return levelMeter; }

    // Lag in samples of the period peak of the last detection that got that far (0 before).
    float getPeriodLag() const noexcept { return periodLag; }

    int getShortWindowLength() const noexcept { return shortLength; }
    int getLongWindowLength() const noexcept { return longLength; }
    int getFftLength() const noexcept { return fftLength; }
    // Whole hertz: the detector cuts a fraction off.
    double getSampleRate() const noexcept { return sampleRate; }
    const F0Range& getF0Range() const noexcept { return f0Range; }

    // Search limits: the lags (samples) of the lowest and highest F0, each
    // rounded outward to a multiple of N2 / R hertz first (see the
    // constructor), and the spectrum bins of the band the lag search uses.
    int getLagMax() const noexcept { return lagMax; }
    int getLagMin() const noexcept { return lagMin; }
    int getLowBin() const noexcept { return lowBin; }
    int getHighBin() const noexcept { return highBin; }

    // True when a hop at this long-window level is analysed at all.
    static bool passesLevelGate(float levelDecibels) noexcept;

    struct Peak
    {
        int index;
        bool found;
    };

    // Walks from start uphill to the nearest local maximum (a plateau counts)
    // while 0 < index < limit; reads values[index + 1], so values must hold
    // limit + 1 entries. found is false when the walk left that range.
    static Peak climbToPeak(const float* values, int start, int limit);

    // Vertex of the parabola through the points k - 1, k, k + 1; 1.0 when k
    // lies outside [1, count - 1]. Flat points give NaN, which callers reject.
    static float parabolicPeak(const float* values, int count, int k);

    // The period search turns the band spectrum into a lag sequence. Its
    // first stage - mirror the band into s of length N (s[k] = s[N-1-k] =
    // band[k] for k < N/2), run two unscaled inverse FFTs keeping only the
    // real part, and clear [N/32, N - N/32) - is the closed form
    //     out[p] = N/2 * (s[p] + s[(N - p) mod N]).
    // Writes out[0..N/32) and out[N - N/32..N); reads band[0..N/32].
    static void foldBandForLagSearch(const float* band, int fftLength, float* out);

private:
    void detectFundamental(const float* spectrum);
    int countSpectralPeaks(const float* spectrum, float bandMin, float bandMax, bool normalised);
    struct BinRange
    {
        int first, last;
    };
    BinRange countedBand() const noexcept;
    float harmonicsInCountedBand(float f0) const noexcept;
    bool isWhispered(float candidateF0) const noexcept;
    bool whisperedWhateverTheCandidate() const noexcept;
    void buildBandSpectrum(const float* spectrum, float bandMin, float bandMax, bool normalised);
    void computeLagSequence();
    float lagValueAt(int k) const noexcept;
    int strongestLagFrom(int searched) const noexcept;
    int findDeepValley() const;
    void refineOnShortSpectrum();

    int baseOrder;
    int longOrder;
    int fftOrder;
    int shortLength;
    int longLength;
    int fftLength;
    int sampleRate;
    F0Range f0Range;
    float f0Estimate;
    bool unvoiced = true;
    int zeroCrossThreshold = 15;
    bool harmonicWhisperCheck = false;
    float waveformF0 = 0.0f;
    // How far a candidate may lie from the waveform's F0 and still be confirmed.
    static constexpr float waveformAgreement = 0.2f;
    int peakCount = 0;
    float periodLag = 0.0f;

    int lagMax = 0;
    int lagMin = 0;
    int lowBin = 0;
    int highBin = 0;
    int longBinsRead = 0; // long-spectrum bins every detection reads

    LevelMeter levelMeter;
    WindowedSpectrum longSpectrum;
    WindowedSpectrum shortSpectrum;
    FFTPlan lagPlan;

    FloatBuffer bandSpectrum;    // bins 0..N2/32 of the band-limited spectrum
    FloatBuffer clampedSpectrum; // normalised spectrum over the peak-count bins
    FloatBuffer lagInput;        // N2 values; only the two ends are ever written
    FloatBuffer lagBins;         // its real-input FFT, N2/2 + 1 complex bins
    FloatBuffer lagSequence;     // period-search sequence over lag, normalised below lagNormalisedEnd
    bool lagNormalising = false; // false: a flat sequence, left as it is
    float lagLow = 0.0f;
    float lagRange = 1.0f;
    int lagNormalisedEnd = 0;

    RingBuffer longHistory;
    FloatBuffer longFrame;
    FloatBuffer longSpectrumOutput; // N2 values, the first N2/2 written
    RingBuffer shortHistory;
    FloatBuffer shortFrame;
};
} // namespace vocalith

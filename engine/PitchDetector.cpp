// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/PitchDetector.h"

#include "common/VectorOps.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace vocalith
{
namespace
{
constexpr int maximumOrder = 14;
// Normalised spectrum values below this count as flat when peaks are counted.
constexpr float peakFloor = 0.05f;
// A valley of the lag sequence must reach below this to end the period search.
constexpr float deepValley = 0.15f;
constexpr int maximumValleySearches = 16;
// Voiced estimates above this are refined on the short window. Its Hamming
// main lobe is four bins of R / N0 wide (N0 grows with the rate, so a bin is
// 43 Hz at 44.1 kHz and 47 Hz at 48 kHz and their multiples alike):
// harmonics closer than about two bins run into one peak, and the climb from
// the estimate may end on the wrong one. A fixed figure, not derived from
// the window, so that estimates between the two limits keep their values.
constexpr float refinementFloorHz = 100.0f;

// Truncation toward zero that saturates instead of overflowing (a parabola
// vertex can land anywhere); NaN gives 0, which every bin search rejects.
int truncateToInt(float x)
{
    if (std::isnan(x))
        return 0;
    if (x <= static_cast<float>(INT_MIN))
        return INT_MIN;
    if (x >= static_cast<float>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(x);
}

int checkedBaseOrder(int baseOrder)
{
    // Below this the period search's lag window (N2 / 32) would be empty.
    if (baseOrder < 4)
        throw std::invalid_argument("pitch detector base order must be at least 4");
    return baseOrder;
}

int checkedSampleRate(double rate)
{
    const int sampleRate = static_cast<int>(rate);
    if (sampleRate < PitchDetector::lowestSampleRate)
        throw std::invalid_argument("pitch detector sample rate must be at least 2 Hz");
    return sampleRate;
}

std::size_t sizeOf(int n) { return static_cast<std::size_t>(n); }

// The detector's frequency scale runs to half the rate in whole hertz.
float wholeHertzNyquist(int sampleRate)
{
    const int nyquist = sampleRate / 2;
    return static_cast<float>(nyquist);
}

// climbToPeak on any indexable source of values.
template <typename Values> PitchDetector::Peak climbToPeakOn(Values&& valueAt, int start, int limit)
{
    int k = start;
    while (0 < k && k < limit)
    {
        const float l = valueAt(k - 1);
        const float m = valueAt(k);
        const float r = valueAt(k + 1);
        if ((m > l && m > r) || m == l || m == r)
            return {k, true};
        k = l > m ? k - 1 : k + 1;
    }
    return {k, false};
}

// The vertex of the parabola through (k - 1, a), (k, b), (k + 1, c), in this
// exact single-precision form so that flat points give NaN.
float parabolicVertex(float a, float b, float c, int k)
{
    const float u = static_cast<float>(k - 1);
    const float v = static_cast<float>(k);
    const float w = static_cast<float>(k + 1);
    const float numerator = (v * v - w * w) * a + (w * w - u * u) * b + (u * u - v * v) * c;
    const float denominator = (v - w) * a + (w - u) * b + (u - v) * c;
    return 0.5f * numerator / denominator;
}

struct SpectralPeak
{
    float frequency;
    bool found;
};

// Climbs from bin start to the nearest peak of a spectrum of half + 1 bins
// and interpolates its frequency (bin half - 1 is the Nyquist frequency).
template <typename Bins> SpectralPeak nearestSpectralPeak(Bins&& binAt, int start, int half, float nyquist)
{
    const PitchDetector::Peak peak = climbToPeakOn(binAt, start, half);
    const int k = peak.index;
    const float vertex =
        k >= 1 && k <= half - 1 ? parabolicVertex(binAt(k - 1), binAt(k), binAt(k + 1), k) : 1.0f;
    return {vertex * nyquist / static_cast<float>(half - 1), peak.found};
}
} // namespace

PitchDetector::PitchDetector(const Parameters& p)
    : baseOrder(checkedBaseOrder(p.baseOrder)), longOrder(std::min(p.baseOrder + 1, maximumOrder)),
      fftOrder(std::min(p.baseOrder + 1 + p.extraOrder, maximumOrder)), shortLength(1 << baseOrder),
      longLength(1 << longOrder), fftLength(1 << fftOrder), sampleRate(checkedSampleRate(p.sampleRate)),
      f0Range(p.f0Range), f0Estimate(p.f0Range.midpointHz()), levelMeter({longLength}),
      longSpectrum({longOrder, fftOrder}), shortSpectrum({baseOrder, fftOrder}), lagPlan(fftOrder),
      bandSpectrum(sizeOf(fftLength / 32 + 1)), clampedSpectrum(sizeOf(fftLength / 4 + 1)),
      lagInput(sizeOf(fftLength)), lagBins(sizeOf(lagPlan.getRealSpectrumLength())),
      lagSequence(sizeOf(fftLength)), longHistory(sizeOf(longLength)), longFrame(sizeOf(longLength)),
      longSpectrumOutput(sizeOf(fftLength)), shortHistory(sizeOf(shortLength)),
      shortFrame(sizeOf(shortLength))
{
    // The lowest F0 is rounded down and the highest up to a multiple of N2 / R
    // hertz. That step is not the FFT's bin spacing (R / N2), only a rounding
    // the lag limits have always had (at 48 kHz and N2 = 8192 it moves 50 Hz
    // to 49.8 Hz); the detector's figures rely on these limits.
    const float rate = static_cast<float>(sampleRate);
    const float nyquist = wholeHertzNyquist(sampleRate);
    const int half = fftLength / 2;
    const float lastBin = static_cast<float>(half - 1);
    const float roundingStep = static_cast<float>(fftLength) / rate;
    lagMax = truncateToInt(rate / (std::floor(f0Range.lowestHz / roundingStep) * roundingStep));
    lagMin = truncateToInt(rate / (std::ceil(f0Range.highestHz / roundingStep) * roundingStep));
    lowBin = truncateToInt(lastBin * f0Range.lowestHz / nyquist);
    highBin = truncateToInt(2.0f * lastBin * f0Range.highestHz / nyquist);
    longBinsRead = std::clamp(std::max({highBin, lagMax + 1, fftLength / 32 + 1}), 0, fftLength / 2);
}

void PitchDetector::reset() noexcept
{
    f0Estimate = f0Range.midpointHz();
    unvoiced = true;
    peakCount = 0;
    periodLag = 0.0f;
    levelMeter.reset();
    longSpectrum.reset();
    shortSpectrum.reset();
    for (FloatBuffer* buffer : {&bandSpectrum, &clampedSpectrum, &lagInput, &lagBins, &lagSequence,
                                &longFrame, &longSpectrumOutput, &shortFrame})
        buffer->clear();
    longHistory.clear();
    shortHistory.clear();
}

bool PitchDetector::passesLevelGate(float levelDecibels) noexcept
{
    // Written as the fraction of the meter's range so that exactly -50 dB passes.
    return !(1.0f - levelDecibels / LevelMeter::floorDecibels < 0.5f);
}

float PitchDetector::analyse(const float* input, int n) noexcept
{
    longHistory.write(input, n);
    shortHistory.write(input, n);
    if (!passesLevelGate(levelMeter.measure(input, n)))
        return f0Estimate;

    // Bins past the band, the counted lags and the lag search's fold are
    // only read by the final climb, which asks for them one by one.
    longHistory.readInOrder(longFrame.data());
    longSpectrum.computeFirst(longFrame.data(), longSpectrumOutput.data(), longBinsRead);
    detectFundamental(longSpectrumOutput.data());

    if (!unvoiced && f0Estimate > refinementFloorHz)
        refineOnShortSpectrum();
    return f0Estimate;
}

void PitchDetector::detectFundamental(const float* spectrum)
{
    unvoiced = true;
    const int half = fftLength / 2;

    float bandMin = 0.0f;
    float bandMax = 0.0f;
    const int bandStart = std::max(lowBin, 0);
    vec::minMaxInLanes(spectrum + bandStart, std::min(highBin, fftLength) - bandStart, bandMin, bandMax);
    const bool normalised = bandMax != bandMin; // a flat band is left as it is

    peakCount = countSpectralPeaks(spectrum, bandMin, bandMax, normalised);
    if (whisperedWhateverTheCandidate())
        return; // whispered or noisy

    buildBandSpectrum(spectrum, bandMin, bandMax, normalised);
    foldBandForLagSearch(bandSpectrum.data(), fftLength, lagInput.data());
    computeLagSequence();

    // The period is the strongest peak after the first deep valley.
    const int searched = findDeepValley();
    auto lagAt = [this](int k) { return lagValueAt(k); };
    const Peak periodPeak = climbToPeakOn(lagAt, strongestLagFrom(searched), half);
    const int at = periodPeak.index; // parabolicPeak() on the lags as normalised
    periodLag =
        at >= 1 && at <= half - 1 ? parabolicVertex(lagAt(at - 1), lagAt(at), lagAt(at + 1), at) : 1.0f;
    if (std::isnan(periodLag) || periodLag == 0.0f || !periodPeak.found)
        return;

    // The nearest peak of the spectrum itself gives the estimate: its frequency
    // replaces the period's when it lies inside the range and is not whispered.
    const float rate = static_cast<float>(sampleRate);
    const float nyquist = wholeHertzNyquist(sampleRate);
    const float lastBin = static_cast<float>(half - 1);
    auto binAt = [this, spectrum, half](int k)
    {
        if (k < longBinsRead)
            return spectrum[k];
        return k < half ? longSpectrum.magnitudeAt(k) : 0.0f; // past the written half: zero
    };
    const SpectralPeak peak =
        nearestSpectralPeak(binAt, truncateToInt(rate / periodLag / nyquist * lastBin), half, nyquist);
    if (f0Range.lowestHz < peak.frequency && peak.frequency < f0Range.highestHz && peak.found &&
        !isWhispered(peak.frequency))
    {
        f0Estimate = peak.frequency;
        unvoiced = false;
    }
}

// Local maxima of the normalised spectrum among the bins [lagMin, lagMax):
// bin k is one where the spectrum stops rising and starts falling. Values
// are floored at peakFloor first, so low-level ripple does not count.
int PitchDetector::countSpectralPeaks(const float* spectrum, float bandMin, float bandMax, bool normalised)
{
    const auto [first, last] = countedBand();
    if (first >= last)
        return 0;

    float* clamped = clampedSpectrum.data();
    const int from = first - 1;
    const int count = last + 1 - from;
    if (normalised)
        vec::normalise(spectrum + from, clamped + from, count, bandMin, bandMax - bandMin);
    else
        vec::copy(spectrum + from, clamped + from, count);
    vec::clampBelowInPlace(clamped + from, count, peakFloor);

    int peaks = 0;
    for (int k = first; k < last; ++k)
    {
        const bool fallsAfter = clamped[k] > clamped[k + 1];
        const bool fellBefore = clamped[k - 1] > clamped[k];
        peaks += (fallsAfter && !fellBefore) ? 1 : 0;
    }
    return peaks;
}

// Bins 0 and quarter - 1 (and everything above) never carry a mark.
PitchDetector::BinRange PitchDetector::countedBand() const noexcept
{
    return {std::max(lagMin, 1), std::min(lagMax, fftLength / 4 - 1)};
}

// How many harmonics of f0 fall into the bins countSpectralPeaks() looks at.
float PitchDetector::harmonicsInCountedBand(float f0) const noexcept
{
    const auto [first, last] = countedBand();
    if (first >= last || !(f0 > 0.0f))
        return 0.0f;
    const float binWidth = static_cast<float>(sampleRate) / static_cast<float>(fftLength);
    return static_cast<float>(last - first) * binWidth / f0;
}

// Past the threshold a hop is whispered unless the harmonic check finds a
// comb its candidate explains, on a waveform that repeats at that candidate.
// Marks that slipped onto three cycles (a voiced stop's murmur) agree with a
// candidate three times their F0 too: the mark search comes back to one
// cycle only where the detector's period points at a third of theirs, and
// vetoed, the held estimate would keep them on three. Two cycles need no
// such help: the search tries half the period on its own.
bool PitchDetector::isWhispered(float candidateF0) const noexcept
{
    if (peakCount <= zeroCrossThreshold)
        return false;
    const bool combExplained = static_cast<float>(peakCount) <= harmonicsInCountedBand(candidateF0);
    const auto agreesWith = [candidateF0](float f0)
    { return f0 > 0.0f && std::abs(candidateF0 / f0 - 1.0f) <= waveformAgreement; };
    const bool waveformAgrees = agreesWith(waveformF0) || agreesWith(3.0f * waveformF0);
    return !(combExplained && waveformAgrees);
}

// isWhispered() for every candidate the period search could find: then the
// search is skipped. Only a candidate near the waveform's F0 can pass, and the
// lowest of those has the most harmonics to explain the peaks with.
bool PitchDetector::whisperedWhateverTheCandidate() const noexcept
{
    if (peakCount <= zeroCrossThreshold)
        return false;
    if (!harmonicWhisperCheck || !(waveformF0 > 0.0f))
        return true;
    return static_cast<float>(peakCount) > harmonicsInCountedBand(waveformF0 * (1.0f - waveformAgreement));
}

void PitchDetector::buildBandSpectrum(const float* spectrum, float bandMin, float bandMax, bool normalised)
{
    // The lag search only reads bins 0..N2/32 of the band spectrum.
    const int stored = static_cast<int>(bandSpectrum.size());
    float* band = bandSpectrum.data();
    vec::zero(band, stored);
    const int from = std::max(lowBin, 0);
    const int to = std::min(highBin, stored);
    if (normalised)
        vec::normalise(spectrum + from, band + from, to - from, bandMin, bandMax - bandMin);
    else
        vec::copy(spectrum + from, band + from, to - from);
}

void PitchDetector::foldBandForLagSearch(const float* band, int n, float* out)
{
    // Both ends of the kept range read the mirror image of the other end:
    // s[n - p] = band[p - 1] for 1 <= p <= n / 2.
    const int kept = n / 32;
    const int half = n / 2;
    const float scale = static_cast<float>(half);
    out[0] = scale * (band[0] + band[0]);
    for (int p = 1; p < kept; ++p)
        out[p] = scale * (band[p] + band[p - 1]);
    for (int p = n - kept; p < n; ++p)
        out[p] = scale * (band[n - 1 - p] + band[n - p]);
}

// The real part of the forward FFT of the folded band, normalised to 0..1:
// a sequence over lag in samples. Only the real part is needed, and that is
// even in k, so bins 0..N2/2 give everything (mirrored above when the lag
// search reaches further).
void PitchDetector::computeLagSequence()
{
    const int half = fftLength / 2;
    lagPlan.forwardReal(lagInput.data(), lagBins.data());
    float* sequence = lagSequence.data();
    const float* bins = lagBins.data();
    for (int k = 0; k <= half; ++k)
        sequence[k] = bins[2 * k];

    const int mirrorEnd = std::clamp(lagMax, half + 1, fftLength);
    for (int k = half + 1; k < mirrorEnd; ++k)
        sequence[k] = sequence[fftLength - k];

    float lo = 0.0f;
    float hi = 0.0f;
    vec::minMaxInLanes(sequence, half + 1, lo, hi);
    lagNormalising = hi != lo;
    lagLow = lo;
    lagRange = hi - lo;
    // The valley search reads every lag below the longest period; past it
    // the peak search needs only a few values, normalised as it reads them.
    lagNormalisedEnd = std::clamp(lagMax, 0, mirrorEnd);
    if (lagNormalising)
        vec::normaliseInPlace(sequence, lagNormalisedEnd, lo, hi - lo);
}

float PitchDetector::lagValueAt(int k) const noexcept
{
    const float raw = lagSequence[sizeOf(k)];
    return !lagNormalising || k < lagNormalisedEnd ? raw : (raw - lagLow) / lagRange;
}

// The first lag of the largest normalised value in [searched, N2 / 2), as a
// search over the whole normalised sequence finds it. Past the normalised
// lags the largest raw value gives the largest normalised one (normalising
// never reverses an order), and only values within a thousandth of the
// range below it can round to the same.
int PitchDetector::strongestLagFrom(int searched) const noexcept
{
    const int end = fftLength / 2;
    if (end <= searched)
        return searched;
    const float* sequence = lagSequence.data();
    const int split = lagNormalising ? std::clamp(lagNormalisedEnd, searched, end) : end;
    float bestValue = 0.0f;
    int best = searched;
    const bool normalisedPart = split > searched;
    if (normalisedPart)
    {
        int offset = 0;
        vec::maxIndexInLanes(sequence + searched, split - searched, bestValue, offset);
        best = searched + offset;
    }
    if (end > split)
    {
        float rawMax = 0.0f;
        int offset = 0;
        vec::maxIndexInLanes(sequence + split, end - split, rawMax, offset);
        const float target = (rawMax - lagLow) / lagRange;
        if (!normalisedPart || target > bestValue)
        {
            const float nearMax = rawMax - 1e-3f * lagRange;
            for (int k = split; k <= split + offset; ++k)
                if (sequence[k] >= nearMax && (sequence[k] - lagLow) / lagRange == target)
                    return k;
        }
    }
    return best;
}

// Narrows the search range to the part before its deepest point until that
// part holds no value below deepValley; returns the length of the last search.
int PitchDetector::findDeepValley() const
{
    float value = 0.0f;
    int index = 0;
    int limit = std::clamp(lagMax, 0, fftLength);
    int searched = limit;
    for (int count = 1; value < deepValley; ++count)
    {
        searched = limit;
        vec::minIndexInLanes(lagSequence.data(), limit, value, index);
        if (count >= maximumValleySearches)
            break;
        limit = index;
    }
    return searched;
}

// Only the few bins around the estimate are read, so the short spectrum is
// evaluated bin by bin.
void PitchDetector::refineOnShortSpectrum()
{
    shortHistory.readInOrder(shortFrame.data());
    shortSpectrum.load(shortFrame.data());
    const int half = fftLength / 2;
    // Past the written half a spectrum output reads zero.
    auto binAt = [this, half](int k) { return k < half ? shortSpectrum.magnitudeAt(k) : 0.0f; };

    const float nyquist = wholeHertzNyquist(sampleRate);
    const float lastBin = static_cast<float>(half - 1);
    const SpectralPeak peak =
        nearestSpectralPeak(binAt, truncateToInt(f0Estimate / nyquist * lastBin), half, nyquist);
    if (std::isfinite(peak.frequency) && peak.found && f0Range.lowestHz < peak.frequency &&
        peak.frequency < f0Range.highestHz)
        f0Estimate = peak.frequency;
}

PitchDetector::Peak PitchDetector::climbToPeak(const float* values, int start, int limit)
{
    return climbToPeakOn([values](int k) { return values[k]; }, start, limit);
}

float PitchDetector::parabolicPeak(const float* values, int count, int k)
{
    if (k < 1 || k > count - 1)
        return 1.0f;
    return parabolicVertex(values[k - 1], values[k], values[k + 1], k);
}
} // namespace vocalith

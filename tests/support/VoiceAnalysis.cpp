// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/VoiceAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace voiceanalysis
{
namespace
{
// Measures pitch, voicing, delay and formant shift in audio, so that a converted voice can be
// compared with its input. The F0, periodicity and envelope measurements share one path: a YIN
// analysis gives each frame a period candidate, then a pass over the whole set decides voicing
// from level, aperiodicity and run length. Tracks are vectors indexed by frame in which 0 means
// unvoiced, so two tracks compared by index need the same frame step and time origin. For an
// aligned comparison the delay is found first from loudness and optionally refined from pitch, and
// the output is cut by it before its F0 is tracked.
constexpr double kPi = 3.14159265358979323846;

// YIN: the first dip of the normalised difference below this is taken as the
// period, which keeps the tracker off sub-harmonics.
constexpr double kCandidateThreshold = 0.15;
// ...unless a later dip is deeper by more than this (see pickLag).
constexpr double kDipTolerance = 0.05;
// A frame whose best dip stays above this is too aperiodic to call voiced.
constexpr double kVoicedThreshold = 0.35;
// Energy gate: relative to the loudest frame, and absolute.
constexpr double kRelativeGateDb = -35.0;
constexpr double kAbsoluteGateDb = -70.0;
constexpr double kShortestVoicedRunSeconds = 0.030;

// Envelope analysis: F0 range wide enough for every voice the tests convert,
// and only clearly periodic frames, so that the harmonics are where F0 says.
constexpr float kEnvelopeMinF0 = 50.0f;
constexpr float kEnvelopeMaxF0 = 1000.0f;
constexpr double kEnvelopeFrameStep = 0.010;
constexpr double kEnvelopeMaxAperiodicity = 0.25;
constexpr double kEnvelopePeriodsPerWindow = 4.0;
constexpr double kEnvelopeLowestHz = 60.0;
constexpr double kEnvelopeHighestHz = 8000.0;
// A step in natural log, so neighbouring points lie about 0.2 % apart and scaling the formants
// becomes a plain index shift: a factor of 1.1 moves the envelope by ln(1.1) / 0.002, about 48
// points.
constexpr double kEnvelopeLogStep = 0.002;
constexpr double kShiftBandLowHz = 300.0;
constexpr double kShiftBandHighHz = 4000.0;
constexpr double kLowestShift = 0.6;
constexpr double kHighestShift = 1.8;

// An exact power of two comes back unchanged: 1000 gives 1024, and so does 1024.
int nextPowerOfTwo(int n)
{
    int p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// Complex data as separate real and imaginary arrays: the butterflies then
// stay in registers (std::complex elements cost store-forwarding stalls).
struct ComplexArray
{
    explicit ComplexArray(int size) : re(static_cast<std::size_t>(size)), im(static_cast<std::size_t>(size))
    {
    }
    std::vector<double> re;
    std::vector<double> im;
};

// Plain iterative radix-2 FFT; the measurements must not depend on the
// engine's FFT layer.
class Fft
{
public:
    // The size must be a power of two, since the reversal uses exactly log2(n) bits: for n = 8,
    // index 3 (011) maps to 6 (110). The twiddle tables cover half a turn, which is as far as the
    // butterflies reach.
    explicit Fft(int size)
        : n(size), bitReversed(static_cast<std::size_t>(size)), cosines(static_cast<std::size_t>(size / 2)),
          sines(static_cast<std::size_t>(size / 2))
    {
        int bits = 0;
        while ((1 << bits) < n)
            ++bits;
        for (int i = 0; i < n; ++i)
        {
            int r = 0;
            for (int b = 0; b < bits; ++b)
                r |= ((i >> b) & 1) << (bits - 1 - b);
            bitReversed[static_cast<std::size_t>(i)] = r;
        }
        for (int k = 0; k < n / 2; ++k)
        {
            cosines[static_cast<std::size_t>(k)] = std::cos(2.0 * kPi * k / n);
            sines[static_cast<std::size_t>(k)] = -std::sin(2.0 * kPi * k / n);
        }
    }

    int size() const { return n; }
    void forward(ComplexArray& data) const { transform(data.re.data(), data.im.data(), 1.0); }

    // Scaled by 1/n, so inverse(forward(x)) == x.
    void inverse(ComplexArray& data) const
    {
        transform(data.re.data(), data.im.data(), -1.0);
        for (int i = 0; i < n; ++i)
        {
            data.re[static_cast<std::size_t>(i)] /= n;
            data.im[static_cast<std::size_t>(i)] /= n;
        }
    }

private:
    // Reorders the data by reversed index bits, then merges spans of 2, 4, ... n in place. A
    // direction of -1 conjugates the twiddles, which gives the inverse before its division by n.
    void transform(double* re, double* im, double direction) const
    {
        for (int i = 0; i < n; ++i)
        {
            const int j = bitReversed[static_cast<std::size_t>(i)];
            // Swaps each pair once; without the test the visit to the partner index would swap the
            // two back.
            if (i < j)
            {
                std::swap(re[i], re[j]);
                std::swap(im[i], im[j]);
            }
        }
        for (int len = 2; len <= n; len *= 2)
        {
            const int half = len / 2;
            // One table serves the stages at different strides: with n = 1024 and len = 8 the
            // stride is 128, and k = 0..3 picks the angles 0, 45, 90 and 135 degrees.
            const int stride = n / len;
            for (int start = 0; start < n; start += len)
                for (int k = 0; k < half; ++k)
                {
                    const double wr = cosines[static_cast<std::size_t>(k * stride)];
                    const double wi = direction * sines[static_cast<std::size_t>(k * stride)];
                    const int top = start + k;
                    const int bottom = top + half;
                    const double vr = re[bottom] * wr - im[bottom] * wi;
                    const double vi = re[bottom] * wi + im[bottom] * wr;
                    // The bottom half is written first because it needs the old top value, which
                    // the two additions after it overwrite.
                    re[bottom] = re[top] - vr;
                    im[bottom] = im[top] - vi;
                    re[top] += vr;
                    im[top] += vi;
                }
        }
    }

    int n;
    std::vector<int> bitReversed;
    std::vector<double> cosines;
    std::vector<double> sines;
};

// Positions outside the signal read as silence, so analysis windows may hang over either end and
// the callers need no edge cases of their own.
double sampleAt(const std::vector<float>& x, long index)
{
    return index >= 0 && index < static_cast<long>(x.size())
               ? static_cast<double>(x[static_cast<std::size_t>(index)])
               : 0.0;
}

// The small constant keeps the logarithm finite: zero power comes out near -200 dB instead of
// minus infinity.
double toDb(double power) { return 10.0 * std::log10(power + 1e-20); }

// Vertex of the parabola through (-1, a), (0, b), (1, c), as an offset in [-1, 1].
double parabolicOffset(double a, double b, double c)
{
    // The same formula finds a minimum or a maximum. With a = 4, b = 1, c = 2 the curvature is 4
    // and the offset 0.5 * 2 / 4 = 0.25, towards the lower neighbour. Three points on a line have
    // no vertex and give 0.
    const double curvature = a - 2.0 * b + c;
    if (std::abs(curvature) < 1e-300)
        return 0.0;
    return std::clamp(0.5 * (a - c) / curvature, -1.0, 1.0);
}

// Position of the highest score, refined between its neighbours; scores below
// -1 mark positions that could not be evaluated.
double refinedPeakIndex(const std::vector<double>& scores)
{
    const auto best =
        static_cast<std::size_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
    // At either end, or next to a position that could not be evaluated, there are no two real
    // neighbours to fit, so the whole index is returned. The end tests come first because they
    // guard the reads at best - 1 and best + 1.
    if (best == 0 || best + 1 >= scores.size() || scores[best - 1] < -1.0 || scores[best + 1] < -1.0)
        return static_cast<double>(best);
    return static_cast<double>(best) + parabolicOffset(scores[best - 1], scores[best], scores[best + 1]);
}

// Takes a copy because nth_element reorders it. An empty list gives 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(mid), values.end());
    double m = values[mid];
    // After nth_element nothing before mid is larger than values[mid], so the maximum of that part
    // is the other middle value: {1, 2, 3, 10} gives (2 + 3) / 2 = 2.5.
    if (values.size() % 2 == 0)
        m = 0.5 * (m + *std::max_element(values.begin(), values.begin() + static_cast<long>(mid)));
    return m;
}

// What the analysis learns about one frame. The voiced flag stays false until decideVoicing has
// seen the whole set, because the level gate depends on the loudest frame.
struct PitchFrame
{
    double f0 = 0.0;                // best period candidate as a frequency
    double aperiodicity = 1.0;      // YIN normalised difference at that period
    double deepestDifference = 1.0; // the lowest normalised difference at any lag in range
    double levelDb = -400.0;        // mean square over the frame, dB full scale
    bool voiced = false;
};

// YIN pitch analysis. The difference function of every frame comes from one
// FFT cross-correlation; the chosen period is then refined on a window centred
// on the frame, since the FFT window's centre drifts with the lag.
class PitchAnalyser
{
public:
    // Each size builds on the one before, so the members must stay declared in this order, which
    // is the order they are initialised in. At 48000 Hz with 65 to 1000 Hz, shortestLag is 48,
    // longestLag 740, the window 740 and the segment 1481 samples, which takes an FFT of 2048.
    PitchAnalyser(int sampleRate, float minF0, float maxF0)
        : rate(sampleRate), shortestLag(std::max(2, static_cast<int>(std::floor(sampleRate / maxF0)))),
          longestLag(std::max(shortestLag + 2, static_cast<int>(std::ceil(sampleRate / minF0)) + 1)),
          window(longestLag), fft(nextPowerOfTwo(window + longestLag + 1)),
          segment(static_cast<std::size_t>(window + longestLag + 1)), spectrumA(fft.size()),
          spectrumB(fft.size()), energyPrefix(segment.size() + 1),
          normalisedDifference(static_cast<std::size_t>(longestLag + 1)),
          hann(static_cast<std::size_t>(window))
    {
        // Sampling at i + 0.5 makes the window symmetric and gives its first and last sample a
        // small weight instead of zero.
        for (int i = 0; i < window; ++i)
            hann[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * kPi * (i + 0.5) / window);
    }

    // Finds the period in two passes: the FFT pass covers the full lag range on a window near the
    // frame, then refinePeriod corrects the chosen lag on a window centred exactly on it. The work
    // buffers are members and are overwritten on each call, so an analyser handles one frame at a
    // time.
    PitchFrame analyse(const std::vector<float>& x, double centreSample)
    {
        PitchFrame frame;
        const long centre = std::lround(centreSample);
        frame.levelDb = levelAround(x, centre);
        // The FFT pass looks at lag t around centre + (t - middleLag) / 2: centring
        // it on the middle of the lag range keeps every lag close to the frame.
        const long start = centre - (window + (shortestLag + longestLag) / 2) / 2;
        for (std::size_t i = 0; i < segment.size(); ++i)
            segment[i] = sampleAt(x, start + static_cast<long>(i));
        if (frame.levelDb < -200.0)
            return frame;
        computeNormalisedDifference();
        // The deepest dip is kept apart from the chosen one, since pickLag may settle for a
        // slightly shallower dip at a shorter lag.
        frame.deepestDifference = normalisedDifference[static_cast<std::size_t>(deepestLag())];
        const int lag = pickLag();
        frame.aperiodicity = normalisedDifference[static_cast<std::size_t>(lag)];
        // The refined period is fractional, which matters for high voices and fine comparisons: at
        // 48000 Hz a period of 320.5 samples is 149.77 Hz, where a whole 320 would read 150.
        frame.f0 = rate / refinePeriod(x, centre, lag);
        return frame;
    }

private:
    double levelAround(const std::vector<float>& x, long centre) const
    {
        double sum = 0.0;
        const long first = centre - window / 2;
        for (long i = first; i < first + window; ++i)
        {
            const double v = sampleAt(x, i);
            sum += v * v;
        }
        return toDb(sum / window);
    }

    // Gets the squared difference at each lag as energy at zero plus energy at the lag minus twice
    // the correlation, so one FFT correlation replaces a sum over the window per lag. The result
    // is then divided by the running mean of the differences.
    void computeNormalisedDifference()
    {
        const int n = fft.size();
        for (int i = 0; i < n; ++i)
        {
            const double v =
                i < static_cast<int>(segment.size()) ? segment[static_cast<std::size_t>(i)] : 0.0;
            const auto k = static_cast<std::size_t>(i);
            spectrumB.re[k] = v;
            spectrumB.im[k] = 0.0;
            // Spectrum A holds just the first window of the segment and B the whole of it, so each
            // lag compares the same number of samples. The correlation does not wrap: sample
            // window - 1 + longestLag still lies inside the segment, and the FFT is at least that
            // long.
            spectrumA.re[k] = i < window ? v : 0.0;
            spectrumA.im[k] = 0.0;
        }
        fft.forward(spectrumA);
        fft.forward(spectrumB);
        for (int i = 0; i < n; ++i)
        {
            const auto k = static_cast<std::size_t>(i);
            // The old values are copied because the next two lines overwrite them. The product is
            // B times the conjugate of A; conjugating B instead would put the wanted lags at
            // negative positions.
            const double br = spectrumB.re[k], bi = spectrumB.im[k];
            spectrumB.re[k] = br * spectrumA.re[k] + bi * spectrumA.im[k];
            spectrumB.im[k] = bi * spectrumA.re[k] - br * spectrumA.im[k];
        }
        fft.inverse(spectrumB);

        // Running sums of the squares, one longer than the segment, so the energy of the window at
        // a given lag is a single subtraction.
        energyPrefix[0] = 0.0;
        for (std::size_t i = 0; i < segment.size(); ++i)
            energyPrefix[i + 1] = energyPrefix[i] + segment[i] * segment[i];
        const double energyAtZero = energyPrefix[static_cast<std::size_t>(window)];

        normalisedDifference[0] = 1.0;
        double runningSum = 0.0;
        for (int lag = 1; lag <= longestLag; ++lag)
        {
            const auto l = static_cast<std::size_t>(lag);
            const double energyAtLag = energyPrefix[l + static_cast<std::size_t>(window)] - energyPrefix[l];
            // Rounding in the FFT can leave a perfect repeat slightly below zero, which would also
            // pull the running sum down.
            const double d = std::max(0.0, energyAtZero + energyAtLag - 2.0 * spectrumB.re[l]);
            runningSum += d;
            // Divides by the mean difference over lags 1 to this one: differences of 1, 4 and 1
            // give 1 * 3 / 6 = 0.5 at lag 3. The sum starts at lag 1 even when shortestLag is
            // larger, and digital silence, whose sum stays 0, gets 1.0, the value of no
            // periodicity.
            normalisedDifference[l] = runningSum > 0.0 ? d * lag / runningSum : 1.0;
        }
    }

    // The first dip under the threshold that is also nearly as deep as the
    // deepest one: a dip at half the period (strong second harmonic) is
    // usually clearly shallower than the true one, a dip at the true period
    // about as deep as those at its multiples.
    int deepestLag() const
    {
        // The strict comparison keeps the shortest of equally deep lags. With nothing but 1.0 in
        // the range, as in silence, shortestLag itself is returned.
        int deepest = shortestLag;
        for (int lag = shortestLag; lag < longestLag; ++lag)
            if (normalisedDifference[static_cast<std::size_t>(lag)] <
                normalisedDifference[static_cast<std::size_t>(deepest)])
                deepest = lag;
        return deepest;
    }

    int pickLag() const
    {
        const int last = longestLag - 1;
        const auto at = [this](int lag) { return normalisedDifference[static_cast<std::size_t>(lag)]; };
        const int deepest = deepestLag();
        // With a deepest dip of 0.04 the limit is 0.09, so a dip of 0.12 at half the period is
        // passed over although it is under 0.15. With a deepest dip of 0.30 the limit stays at
        // 0.15, no lag qualifies, and the deepest one is returned.
        const double accepted = std::min(kCandidateThreshold, at(deepest) + kDipTolerance);
        for (int lag = shortestLag; lag <= last; ++lag)
            if (at(lag) < accepted)
            {
                // The first lag under the limit lies on the slope of the dip, so this walks on to
                // its bottom.
                while (lag < last && at(lag + 1) < at(lag))
                    ++lag;
                return lag;
            }
        return deepest;
    }

    // Squared difference between the signal and itself delayed by lag, over a
    // window whose midpoint (between the two copies) is the frame centre. The
    // Hann weighting keeps the window edges from biasing the period of a
    // gliding voice.
    double centredDifference(const std::vector<float>& x, long centre, int lag) const
    {
        // The two copies together span window + lag samples, so stepping back by half of that puts
        // their midpoint on the centre. With a window of 740 and a lag of 300 they start 520 and
        // 220 samples before it.
        const long first = centre - (window + lag) / 2;
        double sum = 0.0;
        for (int i = 0; i < window; ++i)
        {
            const double d = sampleAt(x, first + i) - sampleAt(x, first + i + lag);
            sum += hann[static_cast<std::size_t>(i)] * d * d;
        }
        return sum;
    }

    // Walks downhill from the FFT pass's lag on the centred difference (the
    // period may have moved by a few samples between the two window centres),
    // then interpolates the minimum.
    double refinePeriod(const std::vector<float>& x, long centre, int lag) const
    {
        // Limits how far the walk may go, so that it stays near the dip pickLag chose: 40 samples
        // for a lag of 320, and at least 3 for short lags.
        const int maxSteps = std::max(3, lag / 8);
        double here = centredDifference(x, centre, lag);
        double below = centredDifference(x, centre, lag - 1);
        double above = centredDifference(x, centre, lag + 1);
        for (int step = 0; step < maxSteps && (below < here || above < here); ++step)
        {
            // Steps towards the lower side and reuses two of the three values, so a step costs one
            // new difference sum.
            if (below < above)
            {
                // Keeps the lag at 2 or more, since lag - 1 is evaluated as well and a lag of 0
                // would compare the signal with itself and give a perfect match.
                if (lag - 1 <= 1)
                    break;
                --lag;
                above = here;
                here = below;
                below = centredDifference(x, centre, lag - 1);
            }
            else
            {
                ++lag;
                below = here;
                here = above;
                above = centredDifference(x, centre, lag + 1);
            }
        }
        // The walk stopped at its step limit or at the shortest lag while still going downhill.
        // The three points then do not enclose a minimum, so the whole lag is returned without
        // interpolation.
        if (below < here || above < here)
            return lag;
        return lag + parabolicOffset(below, here, above);
    }

    int rate;
    int shortestLag;
    int longestLag;
    int window;
    Fft fft;
    std::vector<double> segment;
    ComplexArray spectrumA;
    ComplexArray spectrumB;
    std::vector<double> energyPrefix;
    std::vector<double> normalisedDifference;
    std::vector<double> hann;
};

// Needs the complete set of frames: the first pass finds the loudest level, the second applies the
// tests frame by frame, and the last removes voiced runs that are too short.
void decideVoicing(std::vector<PitchFrame>& frames, double frameStepSeconds)
{
    double loudest = -400.0;
    for (const auto& f : frames)
        loudest = std::max(loudest, f.levelDb);
    // The higher of the two gates applies. A loudest frame at -10 dB sets the gate to -45 dB; one
    // at -50 dB would set it to -85 dB, so the absolute -70 dB holds instead.
    const double gate = std::max(kAbsoluteGateDb, loudest + kRelativeGateDb);
    for (auto& f : frames)
        f.voiced = f.f0 > 0.0 && f.levelDb >= gate && f.aperiodicity < kVoicedThreshold;

    // The small subtraction keeps a quotient that rounding left just above a whole number from
    // costing an extra frame. A 10 ms step needs 3 frames, a 1 ms step 30.
    const auto shortestRun =
        static_cast<std::size_t>(std::ceil(kShortestVoicedRunSeconds / frameStepSeconds - 1e-9));
    std::size_t i = 0;
    while (i < frames.size())
    {
        if (!frames[i].voiced)
        {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < frames.size() && frames[end].voiced)
            ++end;
        if (end - i < shortestRun)
            for (std::size_t k = i; k < end; ++k)
                frames[k].voiced = false;
        i = end;
    }
}

std::vector<PitchFrame> analysePitch(const std::vector<float>& samples, int sampleRate,
                                     double frameStepSeconds, float minF0, float maxF0)
{
    std::vector<PitchFrame> frames;
    // Unusable arguments give an empty list, which the track functions pass on as an empty track.
    // The tests also protect the analyser, whose sizes come from dividing by minF0 and maxF0.
    if (samples.empty() || sampleRate <= 0 || frameStepSeconds <= 0.0 || minF0 <= 0.0f || maxF0 <= minF0)
        return frames;
    PitchAnalyser analyser(sampleRate, minF0, maxF0);

    const double duration = static_cast<double>(samples.size()) / sampleRate;
    // Frame k is centred at k steps from the first sample, so there is one more frame than whole
    // steps: 1 s at 10 ms gives 101. The outermost windows reach past the signal and read silence
    // there.
    const auto count = static_cast<std::size_t>(std::floor(duration / frameStepSeconds)) + 1;
    frames.reserve(count);
    for (std::size_t k = 0; k < count; ++k)
        frames.push_back(analyser.analyse(samples, static_cast<double>(k) * frameStepSeconds * sampleRate));
    decideVoicing(frames, frameStepSeconds);
    return frames;
}

// ---- spectral envelope ----------------------------------------------------

struct HarmonicPeak
{
    double hz;
    double db;
};

// Averages the harmonic levels of many frames into one curve on a logarithmic frequency grid. The
// constructor shapes and clears the target, addFrame adds decibels to it, and finish turns the
// sums into means, so finish must run once, after the last frame. The target is held by reference
// and has to outlive the accumulator.
class EnvelopeAccumulator
{
public:
    // The FFT is at least twice as long as the window at the lowest F0: at 48000 Hz that window is
    // 3840 samples and the FFT 8192, with bins about 5.9 Hz apart.
    EnvelopeAccumulator(int sampleRate, SpectralEnvelope& target)
        : rate(sampleRate),
          fft(nextPowerOfTwo(
              2 * static_cast<int>(std::ceil(kEnvelopePeriodsPerWindow * sampleRate / kEnvelopeMinF0)))),
          buffer(fft.size()), envelope(target)
    {
        const double highest = std::min(kEnvelopeHighestHz, 0.45 * sampleRate);
        envelope.lowestHz = kEnvelopeLowestHz;
        envelope.logStep = kEnvelopeLogStep;
        // From 60 to 8000 Hz this gives 2447 points. A low sample rate brings the top down, and
        // one so low that no range is left ends with zero points.
        const int points =
            static_cast<int>(std::floor(std::log(highest / kEnvelopeLowestHz) / kEnvelopeLogStep)) + 1;
        envelope.db.assign(static_cast<std::size_t>(std::max(points, 0)), 0.0);
        envelope.voicedFrames = 0;
    }

    void addFrame(const std::vector<float>& x, double centreSample, double f0)
    {
        const std::vector<HarmonicPeak> peaks = harmonicPeaks(x, centreSample, f0);
        // Interpolation needs two peaks. The frame is left before voicedFrames is incremented, so
        // the mean in finish still divides by the number of frames that were summed.
        if (peaks.size() < 2)
            return;
        std::size_t next = 0;
        for (std::size_t i = 0; i < envelope.db.size(); ++i)
        {
            const double hz = envelopeFrequency(envelope, static_cast<int>(i));
            // Grid points and peaks both rise in frequency, so next moves forward only. Levels are
            // interpolated linearly in Hz: peaks of -20 dB at 100 Hz and -30 dB at 200 Hz give -25
            // dB at 150 Hz. Outside the outermost peaks the nearest level is held.
            while (next < peaks.size() && peaks[next].hz < hz)
                ++next;
            double db;
            if (next == 0)
                db = peaks.front().db;
            else if (next == peaks.size())
                db = peaks.back().db;
            else
            {
                const HarmonicPeak& a = peaks[next - 1];
                const HarmonicPeak& b = peaks[next];
                db = a.db + (b.db - a.db) * (hz - a.hz) / (b.hz - a.hz);
            }
            envelope.db[i] += db;
        }
        ++envelope.voicedFrames;
    }

    void finish()
    {
        // An empty curve is how envelopeShift recognises that nothing could be measured; returning
        // here also avoids the division by zero.
        if (envelope.voicedFrames == 0)
        {
            envelope.db.clear();
            return;
        }
        for (auto& v : envelope.db)
            v /= envelope.voicedFrames;
    }

private:
    // Hann window four periods long: the harmonics are resolved at every F0
    // and the analysis is the same relative to the period whatever the pitch.
    std::vector<HarmonicPeak> harmonicPeaks(const std::vector<float>& x, double centreSample, double f0)
    {
        // At 48000 Hz and an F0 of 200 Hz this is 960 samples. The rest of the FFT buffer is
        // filled with zeros, which gives the short window the same fine bin spacing as a long one.
        const int length =
            std::min(fft.size(), static_cast<int>(std::lround(kEnvelopePeriodsPerWindow * rate / f0)));
        const long first = std::lround(centreSample) - length / 2;
        double windowSum = 0.0;
        for (int i = 0; i < fft.size(); ++i)
        {
            double v = 0.0;
            if (i < length)
            {
                const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * (i + 0.5) / length);
                windowSum += w;
                v = w * sampleAt(x, first + i);
            }
            buffer.re[static_cast<std::size_t>(i)] = v;
            buffer.im[static_cast<std::size_t>(i)] = 0.0;
        }
        fft.forward(buffer);

        const double binHz = static_cast<double>(rate) / fft.size();
        const double topHz = std::min(kEnvelopeHighestHz * 1.05, 0.48 * rate);
        auto power = [&](int bin)
        {
            const auto k = static_cast<std::size_t>(bin);
            return buffer.re[k] * buffer.re[k] + buffer.im[k] * buffer.im[k];
        };
        // Dividing by the squared window sum removes the effect of the window length, so frames of
        // low and high pitch, whose windows differ, can be averaged together.
        auto levelDb = [&](int bin) { return toDb(power(bin) / (windowSum * windowSum)); };
        std::vector<HarmonicPeak> peaks;
        for (int h = 1; h * f0 < topHz; ++h)
        {
            // Looks for the peak within 0.3 F0 of the exact multiple: for 200 Hz and h = 3 that is
            // 540 to 660 Hz, so the bands of neighbouring harmonics do not overlap. The bounds
            // leave a bin free on either side for the interpolation.
            const int lowBin = std::max(1, static_cast<int>(std::ceil((h - 0.3) * f0 / binHz)));
            const int highBin =
                std::min(fft.size() / 2 - 2, static_cast<int>(std::floor((h + 0.3) * f0 / binHz)));
            if (highBin < lowBin)
                continue;
            int best = lowBin;
            for (int b = lowBin + 1; b <= highBin; ++b)
                if (power(b) > power(best))
                    best = b;
            const double a = levelDb(best - 1), b = levelDb(best), c = levelDb(best + 1);
            const double offset = parabolicOffset(a, b, c);
            // The second value is the height of the parabola at its vertex. Levels of -12, -10 and
            // -11 dB put it 0.17 bins above the middle one, at about -9.96 dB.
            peaks.push_back({(best + offset) * binHz, b - 0.25 * (a - c) * offset});
        }
        return peaks;
    }

    int rate;
    Fft fft;
    ComplexArray buffer;
    SpectralEnvelope& envelope;
};

// Correlation coefficient of a[first, last) with b[first + offsetB, last + offsetB).
double pearson(const std::vector<double>& a, const std::vector<double>& b, int offsetB, int first, int last)
{
    // Neither the range nor the offset is checked here: the caller must pass last > first and keep
    // both ranges inside their vectors.
    double meanA = 0.0, meanB = 0.0;
    const int n = last - first;
    for (int i = first; i < last; ++i)
    {
        meanA += a[static_cast<std::size_t>(i)];
        meanB += b[static_cast<std::size_t>(i + offsetB)];
    }
    meanA /= n;
    meanB /= n;
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (int i = first; i < last; ++i)
    {
        const double ra = a[static_cast<std::size_t>(i)] - meanA;
        const double rb = b[static_cast<std::size_t>(i + offsetB)] - meanB;
        ab += ra * rb;
        aa += ra * ra;
        bb += rb * rb;
    }
    // A range without variation has no defined correlation and scores 0, which still ranks above
    // the -2 of a position that was not evaluated.
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// Log-energy per millisecond over a 10 ms window, floored 50 dB below the
// loudest point so that silence does not dominate the correlation.
std::vector<double> energyEnvelope(const std::vector<float>& x, int sampleRate, int hop)
{
    // Half of the 10 ms window, 240 samples at 48000 Hz. The running sum of squares below makes
    // the cost of a point independent of this width.
    const int halfWindow = std::max(1, sampleRate / 200);
    const std::size_t count = x.size() / static_cast<std::size_t>(hop) + 1;
    std::vector<double> prefix(x.size() + 1, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i)
        prefix[i + 1] = prefix[i] + static_cast<double>(x[i]) * x[i];
    std::vector<double> env(count);
    double loudest = -400.0;
    for (std::size_t m = 0; m < count; ++m)
    {
        const long centre = static_cast<long>(m) * hop;
        const auto first = static_cast<std::size_t>(std::max(0L, centre - halfWindow));
        const auto last =
            static_cast<std::size_t>(std::min(static_cast<long>(x.size()), centre + halfWindow));
        env[m] = toDb(last > first ? (prefix[last] - prefix[first]) / (2.0 * halfWindow) : 0.0);
        loudest = std::max(loudest, env[m]);
    }
    // The floor depends on the loudest point, so it needs a second pass: with a maximum of -20 dB,
    // anything under -70 dB becomes -70 dB.
    for (auto& v : env)
        v = std::max(v, loudest - 50.0);
    return env;
}
} // namespace

std::vector<float> f0Track(const std::vector<float>& samples, int sampleRate, double frameStepSeconds,
                           float minF0, float maxF0)
{
    const std::vector<PitchFrame> frames = analysePitch(samples, sampleRate, frameStepSeconds, minF0, maxF0);
    std::vector<float> track(frames.size(), 0.0f);
    for (std::size_t k = 0; k < frames.size(); ++k)
        if (frames[k].voiced)
            track[k] = static_cast<float>(frames[k].f0);
    return track;
}

std::vector<float> periodicityTrack(const std::vector<float>& samples, int sampleRate,
                                    double frameStepSeconds, float minF0, float maxF0)
{
    const std::vector<PitchFrame> frames = analysePitch(samples, sampleRate, frameStepSeconds, minF0, maxF0);
    std::vector<float> periodicity(frames.size(), 0.0f);
    // Uses the deepest dip at any lag and ignores the voicing decision, so level and run length
    // play no part. The normalised difference can exceed 1, hence the clamp; a dip of 0.2 gives a
    // periodicity of 0.8.
    for (std::size_t k = 0; k < frames.size(); ++k)
        periodicity[k] = static_cast<float>(std::clamp(1.0 - frames[k].deepestDifference, 0.0, 1.0));
    return periodicity;
}

std::vector<bool> voicelessFrames(const std::vector<float>& samples, int sampleRate, double frameStepSeconds)
{
    const auto periodicity =
        periodicityTrack(samples, sampleRate, frameStepSeconds, voicelessBelowHz, voicelessAboveHz);
    std::vector<bool> voiceless(periodicity.size());
    for (std::size_t k = 0; k < periodicity.size(); ++k)
        voiceless[k] = periodicity[k] < voicelessPeriodicity;
    return voiceless;
}

bool conversionBuzzes(float inPeriodicity, float outPeriodicity)
{
    // Turns a periodicity into a ratio of periodic to remaining energy, so that a doubling means
    // the same across the scale. An input of 0.6 is 1.5 and an output of 0.8 is 4, more than twice
    // as much; an output of 0.7 is 2.33 and is not. The lower bound on the divisor covers a
    // periodicity of 1.
    const auto toneToNoise = [](double p) { return p / std::max(1e-6, 1.0 - p); };
    return outPeriodicity >= voicelessPeriodicity &&
           toneToNoise(outPeriodicity) >= 2.0 * toneToNoise(inPeriodicity);
}

std::vector<float> trackInAskedRange(const std::vector<float>& out, int sampleRate, double frameStepSeconds,
                                     const std::vector<float>& outTrack, const std::vector<float>& inTrack,
                                     double pitchRatio)
{
    constexpr float floorHz = 65.0f;
    constexpr double tolerance = 0.2;
    std::vector<float> track = outTrack;
    // An upward or unchanged pitch cannot be asked below the usual floor, and a ratio of 0 or less
    // gives no usable one, so the track is returned as it came.
    if (pitchRatio >= 1.0 || pitchRatio <= 0.0)
        return track;
    // Tracks the output again with the floor lowered by the same ratio, for example 52 Hz for 0.8.
    // The result is matched by index, so outTrack must use this frame step and start at the first
    // sample of out.
    const auto low =
        f0Track(out, sampleRate, frameStepSeconds, static_cast<float>(floorHz * pitchRatio), 1200.0f);
    for (std::size_t k = 0; k < std::min({track.size(), low.size(), inTrack.size()}); ++k)
    {
        const double asked = inTrack[k] * pitchRatio;
        // Fills gaps and leaves values that are already there. The new estimate must lie within 20
        // % of the asked pitch: for an input of 70 Hz and a ratio of 0.8, asked is 56 Hz, so 55 Hz
        // is taken and 40 Hz is not.
        if (track[k] <= 0.0f && low[k] > 0.0f && asked > 0.0 && std::abs(low[k] / asked - 1.0) <= tolerance)
            track[k] = low[k];
    }
    return track;
}

std::vector<bool> referenceSlipFrames(const std::vector<float>& inTrack, const std::vector<float>& outTrack,
                                      double pitchRatio)
{
    constexpr long reach = 10;
    constexpr int longestOutputGap = 2;
    constexpr double multipleTolerance = 0.08, agreeTolerance = 0.08, glideTolerance = 0.12;
    const auto near = [](double value, double target, double tolerance)
    { return std::abs(value / target - 1.0) <= tolerance; };
    const long n = static_cast<long>(std::min(inTrack.size(), outTrack.size()));
    const auto in = [&](long k) { return static_cast<double>(inTrack[static_cast<std::size_t>(k)]); };
    const auto out = [&](long k) { return static_cast<double>(outTrack[static_cast<std::size_t>(k)]); };
    const auto agree = [&](long k)
    { return in(k) > 0.0 && out(k) > 0.0 && near(out(k), in(k)*pitchRatio, agreeTolerance); };
    // The input's F0 at the nearest frame along the output's contour (voiced,
    // gaps of at most two frames) where both tracks agree; 0 when none is
    // within reach.
    const auto agreedAlong = [&](long k, long direction)
    {
        // Counts unvoiced output frames in a row; a longer gap means the contour has ended and
        // what lies beyond may be another phrase.
        int gap = 0;
        for (long j = k + direction; j >= 0 && j < n && std::abs(j - k) <= reach; j += direction)
        {
            gap = out(j) > 0.0 ? 0 : gap + 1;
            if (gap > longestOutputGap)
                return 0.0;
            if (agree(j))
                return in(j);
        }
        return 0.0;
    };
    std::vector<bool> slips(static_cast<std::size_t>(std::max(0L, n)), false);
    // The ratio is a divisor below, so without a positive one no frame is marked.
    if (pitchRatio <= 0.0)
        return slips;
    for (long k = 0; k < n; ++k)
    {
        if (in(k) <= 0.0 || out(k) <= 0.0)
            continue;
        // The input F0 that the output suggests. With an input of 240 Hz, an output of 150 Hz and
        // a ratio of 1.25 it is 120 Hz, so the input reads double. If agreeing frames nearby have
        // an input near 120 Hz, the input track slipped and the frame is marked; if they have 240
        // Hz, the output is the one that jumped.
        const double implied = out(k) / pitchRatio;
        const double multiple = in(k) / implied;
        if (!near(multiple, 2.0, multipleTolerance) && !near(multiple, 3.0, multipleTolerance) &&
            !near(multiple, 0.5, multipleTolerance) && !near(multiple, 1.0 / 3.0, multipleTolerance))
            continue;
        // One agreeing side is enough, as at the start of a phrase, but where both sides have one,
        // both must fit. With none in reach there is no evidence and the frame stays unmarked.
        bool found = false, continues = true;
        for (const long direction : {-1L, 1L})
            if (const double agreed = agreedAlong(k, direction); agreed > 0.0)
            {
                found = true;
                continues = continues && near(implied, agreed, glideTolerance);
            }
        slips[static_cast<std::size_t>(k)] = found && continues;
    }
    return slips;
}

std::vector<float> withoutTrackerSlips(const std::vector<float>& track)
{
    constexpr long reach = 5;
    constexpr long longestSlip = 3;
    constexpr long fewestVoiced = 5;
    // Wide enough for a frame on a fast glide against its window's median.
    constexpr double tolerance = 0.12;
    static constexpr double multiples[] = {2.0, 3.0, 4.0, 0.5, 1.0 / 3.0};
    const long size = static_cast<long>(track.size());
    const auto at = [&](long k) { return static_cast<double>(track[static_cast<std::size_t>(k)]); };
    // The accepted bands do not overlap, so the order of the list does not matter: 2 covers 1.76
    // to 2.24, 3 covers 2.64 to 3.36, and 4 starts at 3.52.
    const auto multipleOf = [](double ratio)
    {
        for (double multiple : multiples)
            if (std::abs(ratio / multiple - 1.0) <= tolerance)
                return multiple;
        return 0.0;
    };

    // The multiple of its neighbourhood's F0 that frame k sits at, or 0. The
    // neighbourhood holds at most a slip's worth of frames at multiples and
    // twice as many near its median: a voice that changes register puts half
    // the window at the other F0, a slip only a frame or three.
    const auto slipOf = [&](long k)
    {
        if (at(k) <= 0.0)
            return 0.0;
        std::vector<double> values;
        for (long j = std::max(0L, k - reach); j <= std::min(size - 1, k + reach); ++j)
            if (at(j) > 0.0)
                values.push_back(at(j));
        if (static_cast<long>(values.size()) < fewestVoiced)
            return 0.0;
        // The median hardly moves for a few slipped frames, so it stands for the true F0. Nine
        // frames at 120 Hz and two at 240 Hz give 120, two frames at a multiple and nine near the
        // centre, and the two are reported as 2.0.
        const double centre = median(values);
        const auto count = [&](auto&& predicate)
        { return std::count_if(values.begin(), values.end(), predicate); };
        const long atMultiples = count([&](double v) { return multipleOf(v / centre) != 0.0; });
        const long nearCentre = count([&](double v) { return std::abs(v / centre - 1.0) <= 0.2; });
        if (atMultiples > longestSlip || nearCentre < 2 * atMultiples)
            return 0.0;
        return multipleOf(at(k) / centre);
    };

    // The slips are worked out from the untouched track before anything is corrected; otherwise a
    // repaired frame would change the neighbourhood its successors are judged by.
    std::vector<double> slips(static_cast<std::size_t>(size));
    for (long k = 0; k < size; ++k)
        slips[static_cast<std::size_t>(k)] = slipOf(k);

    // Short runs only: a tracker slips for a frame or three, a voice that
    // changes register stays there.
    std::vector<float> result = track;
    for (long k = 0; k < size;)
    {
        if (slips[static_cast<std::size_t>(k)] == 0.0)
        {
            ++k;
            continue;
        }
        long end = k;
        while (end < size && slips[static_cast<std::size_t>(end)] != 0.0)
            ++end;
        // Divides by the multiple instead of copying a neighbour, so the frame keeps its own
        // detail: 236 Hz at a multiple of 2 becomes 118 Hz.
        if (end - k <= longestSlip)
            for (long j = k; j < end; ++j)
                result[static_cast<std::size_t>(j)] =
                    static_cast<float>(at(j) / slips[static_cast<std::size_t>(j)]);
        k = end;
    }
    return result;
}

namespace
{
// Sets unvoiced the longest run of at most 4 frames at one end of the voiced
// stretch [first, end) of `track` that strays from the 5 frames inside it.
void dropStrayRun(std::vector<float>& track, long first, long end, bool atStart)
{
    constexpr long longestRun = 4;
    constexpr long inside = 5;
    constexpr double agreement = 0.2;
    constexpr double stray = 0.4;
    // Tries the longest run first, so that a stray stretch is removed as a whole and not just its
    // outermost frame.
    for (long run = longestRun; run >= 1; --run)
    {
        if (end - first < run + inside)
            continue;
        const long runFirst = atStart ? first : end - run;
        const long insideFirst = atStart ? first + run : end - run - inside;
        const auto begin = track.begin();
        std::vector<double> values(begin + insideFirst, begin + insideFirst + inside);
        const double centre = median(values);
        const auto off = [&](double v) { return std::abs(v / centre - 1.0); };
        // The centre is tested first because off divides by it. It can be 0 when the call for the
        // start has already cleared frames of a short stretch that the call for the end then looks
        // at. Frames that disagree among themselves by more than 20 % are no reference either.
        if (centre <= 0.0 ||
            std::any_of(values.begin(), values.end(), [&](double v) { return off(v) > agreement; }))
            continue;
        // The whole run must be off by more than 40 %: next to frames at 120 Hz, a run at 200 and
        // 205 Hz is dropped, and one at 150 Hz stays.
        if (std::all_of(begin + runFirst, begin + runFirst + run, [&](float v) { return off(v) > stray; }))
        {
            std::fill(begin + runFirst, begin + runFirst + run, 0.0f);
            return;
        }
    }
}
} // namespace

std::vector<float> withoutStrayEdges(const std::vector<float>& track)
{
    std::vector<float> result = track;
    const long size = static_cast<long>(track.size());
    for (long first = 0; first < size;)
    {
        // Stretch bounds come from the original track, so what the first call clears does not move
        // the end the second one examines.
        long end = first;
        while (end < size && track[static_cast<std::size_t>(end)] > 0.0f)
            ++end;
        if (end > first)
        {
            dropStrayRun(result, first, end, true);
            dropStrayRun(result, first, end, false);
        }
        first = end + 1;
    }
    return result;
}

RatioStats compareF0(const std::vector<float>& in, const std::vector<float>& out, double targetRatio,
                     double tolerance, int lagFrames)
{
    std::vector<double> ratios;
    for (long k = 0; k < static_cast<long>(in.size()); ++k)
    {
        // A positive lag means the output is late: input frame k is paired with output frame k +
        // lagFrames. Pairs that fall outside the output are left out.
        const long j = k + lagFrames;
        if (j < 0 || j >= static_cast<long>(out.size()))
            continue;
        const double a = in[static_cast<std::size_t>(k)];
        const double b = out[static_cast<std::size_t>(j)];
        // Frames voiced in just one track are ignored, so fractionWithin says nothing about
        // voicing mismatches; the frames field tells how many pairs it rests on.
        if (a > 0.0 && b > 0.0)
            ratios.push_back(b / a);
    }
    RatioStats stats;
    stats.frames = static_cast<int>(ratios.size());
    if (ratios.empty())
        return stats;
    int within = 0;
    // The tolerance is relative to the target: 0.02 at a target of 1.5 accepts ratios from 1.47 to
    // 1.53.
    for (double r : ratios)
        if (std::abs(r / targetRatio - 1.0) <= tolerance)
            ++within;
    stats.fractionWithin = static_cast<double>(within) / stats.frames;
    stats.median = median(std::move(ratios));
    return stats;
}

int bestLagFrames(const std::vector<float>& in, const std::vector<float>& out, int maxLagFrames)
{
    // Deviations from the lag's median ratio are capped, so that octave errors
    // and voicing mismatches cost a fixed amount instead of dominating.
    const double cap = std::log(1.03);
    std::vector<int> lags;
    std::vector<std::vector<double>> logRatios;
    std::size_t mostPairs = 0;
    // Goes outwards from 0, the positive lag first. Scoring below replaces the best only on a
    // strictly lower score, so equal lags resolve to the smallest distance. Pairs are collected
    // for the whole range first because the minimum count depends on the largest set.
    for (int distance = 0; distance <= maxLagFrames; ++distance)
        for (int lag : {distance, -distance})
        {
            if (distance == 0 && lag != 0)
                continue;
            std::vector<double> values;
            for (long k = 0; k < static_cast<long>(in.size()); ++k)
            {
                const long j = k + lag;
                if (j >= 0 && j < static_cast<long>(out.size()) && in[static_cast<std::size_t>(k)] > 0.0f &&
                    out[static_cast<std::size_t>(j)] > 0.0f)
                    values.push_back(std::log(static_cast<double>(out[static_cast<std::size_t>(j)]) /
                                              in[static_cast<std::size_t>(k)]));
            }
            mostPairs = std::max(mostPairs, values.size());
            lags.push_back(lag);
            logRatios.push_back(std::move(values));
        }

    int bestLag = 0;
    double bestScore = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < lags.size(); ++i)
    {
        const std::vector<double>& values = logRatios[i];
        // A lag that pairs few frames would win on a handful of lucky ones.
        if (values.empty() || 2 * values.size() < mostPairs)
            continue;
        // Scores the scatter around the lag's own median, so the transposition need not be known:
        // a steady ratio of 1.5 scores as well as a steady 1.0.
        const double centre = median(values);
        double score = 0.0;
        for (double v : values)
            score += std::min(std::abs(v - centre), cap);
        score /= static_cast<double>(values.size());
        if (score < bestScore)
        {
            bestScore = score;
            bestLag = lags[i];
        }
    }
    return bestLag;
}

namespace
{
// Mean capped deviation of the log ratios from their median (see bestLagFrames).
double ratioScatter(std::vector<double> values)
{
    const double cap = std::log(1.03);
    const double centre = median(values);
    double score = 0.0;
    for (double v : values)
        score += std::min(std::abs(v - centre), cap);
    return score / static_cast<double>(values.size());
}
} // namespace

double pitchLagSeconds(const std::vector<float>& inTrack, double frameStepSeconds,
                       const std::vector<float>& out, int sampleRate, double nearSeconds,
                       double radiusSeconds, float minF0, float maxF0)
{
    constexpr double fineStep = 0.001;
    const double first = nearSeconds - radiusSeconds;
    if (inTrack.empty() || out.empty() || sampleRate <= 0 || !(frameStepSeconds > 0.0) || radiusSeconds < 0.0)
        return nearSeconds;
    // Track out from `first` on, so that fine frame j is centred at first + j ms.
    const auto skip = static_cast<std::size_t>(std::lround(std::max(0.0, first) * sampleRate));
    // The real time of the first kept sample after rounding to whole samples. A negative first
    // leaves this at 0, and the candidate lags below it are still tried through the index
    // calculation.
    const double start = static_cast<double>(skip) / sampleRate;
    const std::vector<float> tail(out.begin() + static_cast<std::ptrdiff_t>(std::min(skip, out.size())),
                                  out.end());
    const std::vector<float> fine = f0Track(tail, sampleRate, fineStep, minF0, maxF0);

    // Lags run from first in steps of 1 ms, both ends included: a radius of 0.02 s gives 41
    // candidates.
    const int candidates = static_cast<int>(std::lround(2.0 * radiusSeconds / fineStep)) + 1;
    std::vector<std::vector<double>> logRatios(static_cast<std::size_t>(candidates));
    std::size_t mostPairs = 0;
    for (int c = 0; c < candidates; ++c)
    {
        const double lag = first + c * fineStep;
        auto& values = logRatios[static_cast<std::size_t>(c)];
        for (std::size_t k = 0; k < inTrack.size(); ++k)
        {
            // Finds the fine frame that lies one lag after input frame k. With 10 ms frames, k =
            // 10, a lag of 0.050 s and start at 0.030 s, it is (0.100 + 0.050 - 0.030) / 0.001 =
            // 120.
            const long j = std::lround((static_cast<double>(k) * frameStepSeconds + lag - start) / fineStep);
            if (j < 0 || j >= static_cast<long>(fine.size()) || inTrack[k] <= 0.0f ||
                fine[static_cast<std::size_t>(j)] <= 0.0f)
                continue;
            values.push_back(std::log(static_cast<double>(fine[static_cast<std::size_t>(j)]) / inTrack[k]));
        }
        mostPairs = std::max(mostPairs, values.size());
    }
    double bestLag = nearSeconds;
    double bestScore = std::numeric_limits<double>::infinity();
    for (int c = 0; c < candidates; ++c)
    {
        const auto& values = logRatios[static_cast<std::size_t>(c)];
        // A candidate needs at least half as many pairs as the best supplied one; this also keeps
        // empty lists from ratioScatter, which divides by their size. If none qualifies,
        // nearSeconds is returned unchanged.
        if (values.empty() || 2 * values.size() < mostPairs)
            continue;
        const double score = ratioScatter(values);
        if (score < bestScore)
        {
            bestScore = score;
            bestLag = first + c * fineStep;
        }
    }
    return bestLag;
}

double bestLagSeconds(const std::vector<float>& in, const std::vector<float>& out, int sampleRate,
                      double maxLagSeconds)
{
    if (in.empty() || out.empty() || sampleRate <= 0)
        return 0.0;
    // About 1 ms in whole samples: 48 at 48000 Hz, but 44 at 44100 Hz. That is why the conversions
    // below use hop and sampleRate instead of assuming milliseconds.
    const int hop = std::max(1, sampleRate / 1000);
    const std::vector<double> a = energyEnvelope(in, sampleRate, hop);
    const std::vector<double> b = energyEnvelope(out, sampleRate, hop);
    const int maxLag = static_cast<int>(std::lround(maxLagSeconds * sampleRate / hop));
    const int sizeA = static_cast<int>(a.size());
    const int sizeB = static_cast<int>(b.size());
    const int minimumOverlap = std::max(2, std::min(sizeA, sizeB) / 2);

    // The start value of -2 marks lags that overlap by less than half of the shorter envelope. It
    // lies below what a correlation can reach, so such a lag cannot beat an evaluated one.
    std::vector<double> scores(static_cast<std::size_t>(2 * maxLag + 1), -2.0);
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        // The range of indices into a for which a[i] and b[i + lag] both exist: a lag of 3 starts
        // at 0 in a and 3 in b, a lag of -3 at 3 in a and 0 in b.
        const int first = std::max(0, -lag);
        const int last = std::min(sizeA, sizeB - lag);
        if (last - first >= minimumOverlap)
            scores[static_cast<std::size_t>(lag + maxLag)] = pearson(a, b, lag, first, last);
    }
    // Index 0 stands for -maxLag, so with maxLag = 200 a refined peak at 205.4 is 5.4 hops, or 5.4
    // ms at 48000 Hz. A positive result means out trails in.
    return (refinedPeakIndex(scores) - maxLag) * hop / sampleRate;
}

double envelopeFrequency(const SpectralEnvelope& envelope, int index)
{
    // Points are evenly spaced in log frequency: at a step of 0.002 the frequency doubles about
    // every 347 points.
    return envelope.lowestHz * std::exp(envelope.logStep * index);
}

SpectralEnvelope spectralEnvelope(const std::vector<float>& samples, int sampleRate)
{
    SpectralEnvelope envelope;
    if (samples.empty() || sampleRate <= 0)
        return envelope;
    const std::vector<PitchFrame> frames =
        analysePitch(samples, sampleRate, kEnvelopeFrameStep, kEnvelopeMinF0, kEnvelopeMaxF0);
    // The accumulator writes straight into envelope, so finish has to run before it is returned.
    EnvelopeAccumulator accumulator(sampleRate, envelope);
    // Asks for a lower aperiodicity than the voicing decision does. The centre passed on must be
    // the one analysePitch used for frame k, or the F0 would belong to another stretch of the
    // signal.
    for (std::size_t k = 0; k < frames.size(); ++k)
        if (frames[k].voiced && frames[k].aperiodicity < kEnvelopeMaxAperiodicity)
            accumulator.addFrame(samples, static_cast<double>(k) * kEnvelopeFrameStep * sampleRate,
                                 frames[k].f0);
    accumulator.finish();
    return envelope;
}

double envelopeShift(const std::vector<float>& in, const std::vector<float>& out, int sampleRate)
{
    const SpectralEnvelope a = spectralEnvelope(in, sampleRate);
    const SpectralEnvelope b = spectralEnvelope(out, sampleRate);
    if (a.db.empty() || b.db.empty())
        return 0.0;
    const int size = static_cast<int>(std::min(a.db.size(), b.db.size()));
    // The compared band as indices into the output's curve: 300 Hz rounds up to 805, and 4000 Hz
    // gives an exclusive end of 2100, less if the curve is shorter.
    const int first = static_cast<int>(std::ceil(std::log(kShiftBandLowHz / b.lowestHz) / b.logStep));
    const int last =
        std::min(size, static_cast<int>(std::floor(std::log(kShiftBandHighHz / b.lowestHz) / b.logStep)) + 1);
    const int lowestShift = static_cast<int>(std::floor(std::log(kLowestShift) / a.logStep));
    const int highestShift = static_cast<int>(std::ceil(std::log(kHighestShift) / a.logStep));
    // With fewer than 16 points the correlation would mean little. The 0 returned here and for an
    // empty curve lies outside the range of real results, so callers can tell it apart.
    if (first < 0 || last - first < 16)
        return 0.0;

    // out(f) against in(f / s): in's index is out's index minus the shift.
    std::vector<double> scores;
    for (int shift = lowestShift; shift <= highestShift; ++shift)
    {
        // A shift that would read outside the input's curve still gets an entry, because the
        // position in scores stands for the shift.
        const bool inRange = first - shift >= 0 && last - shift <= size;
        scores.push_back(inRange ? pearson(b.db, a.db, -shift, first, last) : -2.0);
    }
    // Position 0 is lowestShift, here -256. A peak at 304 is a shift of 48 points, or exp(0.096),
    // about 1.10: the output's formants lie 10 % higher.
    const double shift = lowestShift + refinedPeakIndex(scores);
    return std::clamp(std::exp(shift * a.logStep), kLowestShift, kHighestShift);
}

double envelopeShiftAgainstExpected(const std::vector<float>& expected, const std::vector<float>& out,
                                    int sampleRate)
{
    // Lines the two up by loudness, up to 200 ms either way. A negative lag removes nothing, and
    // expected is cut to the length that remains, so that both envelopes average nearly the same
    // speech.
    const double lag = bestLagSeconds(expected, out, sampleRate, 0.2);
    const auto skip = std::min(out.size(), static_cast<std::size_t>(std::max(0.0, lag) * sampleRate));
    const std::vector<float> aligned(out.begin() + static_cast<std::ptrdiff_t>(skip), out.end());
    const std::vector<float> same(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                           expected.size(), aligned.size())));
    return envelopeShift(same, aligned, sampleRate);
}

std::vector<float> referenceF0Track(const std::vector<float>& samples, int sampleRate,
                                    double frameStepSeconds)
{
    // Slips are repaired before edges are dropped; in the other order a short octave slip at the
    // start of a phrase would be set unvoiced instead of corrected.
    return withoutStrayEdges(
        withoutTrackerSlips(f0Track(samples, sampleRate, frameStepSeconds, 65.0f, 1000.0f)));
}

AlignedComparison alignedComparison(const std::vector<float>& in, const std::vector<float>& inTrack,
                                    const std::vector<float>& out, int sampleRate, double targetRatio,
                                    const Alignment& alignment)
{
    AlignedComparison c;
    c.loudnessLagSeconds = bestLagSeconds(in, out, sampleRate, alignment.maxLagSeconds);
    // The loudness lag serves as the starting point of the pitch search, so it must be found
    // first; a radius of 0 turns the refinement off. The search compares with inTrack, which
    // therefore has to use the alignment's frame step.
    c.lagSeconds =
        alignment.pitchRadiusSeconds > 0.0
            ? pitchLagSeconds(inTrack, alignment.frameStepSeconds, out, sampleRate, c.loudnessLagSeconds,
                              alignment.pitchRadiusSeconds, alignment.minF0, alignment.maxF0)
            : c.loudnessLagSeconds;
    const auto skip =
        std::min(out.size(), static_cast<std::size_t>(std::max(0.0, c.lagSeconds) * sampleRate));
    c.aligned.assign(out.begin() + static_cast<std::ptrdiff_t>(skip), out.end());
    // Tracking the cut signal makes its frame k fall on input frame k, which is why the
    // comparisons below use a lag of 0.
    c.outTrack = f0Track(c.aligned, sampleRate, alignment.frameStepSeconds, alignment.minF0, alignment.maxF0);
    c.within2 = compareF0(inTrack, c.outTrack, targetRatio, 0.02, 0);
    c.within5 = compareF0(inTrack, c.outTrack, targetRatio, 0.05, 0);
    // Measured against a ratio of 1, this counts output frames still at the input's own pitch.
    c.atOwnF0 = compareF0(inTrack, c.outTrack, 1.0, 0.05, 0);
    return c;
}

std::vector<double> timesIntoVoicedRuns(const std::vector<float>& track, double frameStepSeconds,
                                        double shortestSeconds, double intoSeconds)
{
    std::vector<double> times;
    for (std::size_t k = 0; k < track.size();)
    {
        std::size_t end = k;
        while (end < track.size() && track[end] > 0.0f)
            ++end;
        // A run from frame 20 up to 60 at 10 ms lasts 0.4 s and, with intoSeconds at 0.1, gives
        // 0.3 s. An unvoiced frame passes through here as a run of length 0, so shortestSeconds
        // must be positive. The offset is not checked against the run, so keep it below
        // shortestSeconds to land inside.
        if (static_cast<double>(end - k) * frameStepSeconds >= shortestSeconds)
            times.push_back(static_cast<double>(k) * frameStepSeconds + intoSeconds);
        k = end + 1;
    }
    return times;
}

StepResponse stepResponse(const std::vector<float>& in, const std::vector<float>& out,
                          double frameStepSeconds, double stepSeconds, double fromRatio, double toRatio,
                          double tolerance, double holdSeconds, double searchSeconds)
{
    // NaN marks a time that was not found, since 0 and negative values are valid: both results are
    // relative to stepSeconds.
    const double none = std::numeric_limits<double>::quiet_NaN();
    StepResponse response{none, none};
    const long frames = static_cast<long>(std::min(in.size(), out.size()));
    if (frameStepSeconds <= 0.0 || frames == 0)
        return response;
    const auto frameAt = [&](double seconds) { return std::lround(seconds / frameStepSeconds); };
    // The out/in ratio of frame k, 0 where either track is unvoiced.
    const auto ratioAt = [&](long k)
    {
        const double a = in[static_cast<std::size_t>(k)];
        const double b = out[static_cast<std::size_t>(k)];
        return a > 0.0 && b > 0.0 ? b / a : 0.0;
    };
    const auto near = [&](double ratio, double target)
    { return std::abs(ratio / target - 1.0) <= tolerance; };
    const long step = frameAt(stepSeconds);
    const long hold = std::max(1L, frameAt(holdSeconds));
    const long first = std::max(0L, step - frameAt(searchSeconds));
    // Stops early enough that the hold frames after the last candidate still exist, so holds does
    // not read past the tracks.
    const long last = std::min(frames - hold, step + frameAt(searchSeconds));
    const auto holds = [&](long k)
    {
        // The first frame must itself be voiced and at the new ratio. After it, unvoiced frames
        // are passed over, but a voiced one off target fails the hold, and at least half must be
        // voiced: 5 of 10.
        if (!near(ratioAt(k), toRatio))
            return false;
        long voiced = 0;
        for (long j = k; j < k + hold; ++j)
        {
            const double ratio = ratioAt(j);
            if (ratio == 0.0)
                continue;
            if (!near(ratio, toRatio))
                return false;
            ++voiced;
        }
        return 2 * voiced >= hold;
    };
    long reached = first;
    while (reached <= last && !holds(reached))
        ++reached;
    if (reached > last)
        return response;
    response.reached = static_cast<double>(reached - step) * frameStepSeconds;
    // Searches back from the arrival for the last frame still at the old ratio, so frames in
    // between count as the transition. With the step at frame 100, the arrival at 108 and that
    // frame at 103, 10 ms frames give 0.08 s and 0.03 s. If there is none, left stays NaN.
    for (long k = reached - 1; k >= first; --k)
        if (near(ratioAt(k), fromRatio))
        {
            response.left = static_cast<double>(k - step) * frameStepSeconds;
            break;
        }
    return response;
}

long dryFrames(const std::vector<float>& in, const std::vector<float>& out, int sampleRate)
{
    // Frames of 10 ms that do not overlap; an incomplete last one is ignored. A rate under 100
    // gives 0, and the loop condition tests for it because start would never advance.
    const auto frame = static_cast<std::size_t>(sampleRate / 100);
    const std::size_t length = std::min(in.size(), out.size());
    long dry = 0;
    for (std::size_t start = 0; frame > 0 && start + frame <= length; start += frame)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (std::size_t i = start; i < start + frame; ++i)
        {
            xy += static_cast<double>(in[i]) * out[i];
            xx += static_cast<double>(in[i]) * in[i];
            yy += static_cast<double>(out[i]) * out[i];
        }
        // Quiet input is left out: 1e-5 is a mean square of -50 dB.
        const bool audible = xx / static_cast<double>(frame) > 1e-5;
        // The correlation does not depend on gain, so an input passed through louder or softer
        // still counts as dry, while an inverted copy scores -1 and does not. The signals must
        // already be aligned to the sample, as no lag is searched here.
        if (audible && yy > 0.0 && xy / std::sqrt(xx * yy) > 0.97)
            ++dry;
    }
    return dry;
}
} // namespace voiceanalysis

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// voicing-probe [--quality N] [--low-latency] [--ratio R]... FILE|FOLDER...:
// why converted frames read unvoiced. Converts each recording with refined
// tracking (formant x1) and, on every voiced input frame, measures the input
// at its period and the aligned output at that period divided by the ratio:
// the cumulative-mean-normalised difference the independent analysis uses to
// call a frame voiced (under 0.35), and the plain normalised autocorrelation,
// which does not depend on how many lags lie below the period. Prints both
// for the frames whose voicing was kept and for those where it was lost, so
// that a lost frame with the input's periodicity (a measure's bias) can be
// told from one whose waveform really stopped repeating. With
// VOICING_PROBE_FRAMES set, every voiced input frame goes to stderr (file,
// ratio, time, lost, both measures of input and output, input and output F0,
// input and output level in dB, the output's level over the analysis' energy
// gate, frames to the input's voicing edge), to join with hop-dump --marks
// (shifted by the delay printed per row).
// --unvoiced probes the other way: why converted voiceless frames read voiced.
// Over the input's audible unvoiced frames (as conversion-check counts them)
// it splits those whose input repeats nowhere (normalised autocorrelation
// under 0.5 at every lag from 1/400 s to 1/40 s: a fricative, breath) from
// those with a hum, creak or a voice the analysis reads unvoiced, and gives
// the share of each the output voices. With VOICING_PROBE_FRAMES set, every
// such frame goes to stderr (file, ratio, time, output voiced, input and
// output autocorrelation peak and its lag in ms, output F0, input level dB,
// the delay in s, the input's peak over the output's lags).
#include "RecordingFiles.h"
#include "processor/AudioFileReading.h"
#include "processor/VoiceRenderer.h"
#include "support/VoiceAnalysis.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace vocalith;

namespace
{
constexpr double frameStep = 0.01;

struct Periodicity
{
    double aperiodicity = 1.0; // normalised difference, as the analysis reads it
    double correlation = 0.0;  // normalised autocorrelation
};

double at(const std::vector<float>& x, long i)
{
    return i >= 0 && i < static_cast<long>(x.size()) ? x[static_cast<std::size_t>(i)] : 0.0;
}

// Over a window of w samples centred on `centre`, the best of both measures
// at lags within 5 % of `period`.
Periodicity periodicityNear(const std::vector<float>& x, long centre, int w, double period)
{
    const int highest = static_cast<int>(std::ceil(period * 1.05));
    const int lowest = std::max(2, static_cast<int>(std::floor(period * 0.95)));
    const long start = centre - w / 2 - highest / 2;
    double e0 = 0.0;
    for (int i = 0; i < w; ++i)
        e0 += at(x, start + i) * at(x, start + i);
    Periodicity p;
    double runningSum = 0.0;
    for (int lag = 1; lag <= highest; ++lag)
    {
        double d = 0.0, c = 0.0, el = 0.0;
        for (int i = 0; i < w; ++i)
        {
            const double a = at(x, start + i), b = at(x, start + i + lag);
            d += (a - b) * (a - b);
            c += a * b;
            el += b * b;
        }
        runningSum += d;
        if (lag < lowest)
            continue;
        const double cmnd = runningSum > 0.0 ? d * lag / runningSum : 1.0;
        p.aperiodicity = std::min(p.aperiodicity, cmnd);
        if (e0 > 0.0 && el > 0.0)
            p.correlation = std::max(p.correlation, c / std::sqrt(e0 * el));
    }
    return p;
}

// The lag in [lowest, highest] where the normalised autocorrelation over a
// window of w samples centred on `centre` peaks, and that peak.
std::pair<int, double> strongestLag(const std::vector<float>& x, long centre, int w, int lowest, int highest)
{
    const long start = centre - w / 2 - highest / 2;
    double e0 = 0.0;
    for (int i = 0; i < w; ++i)
        e0 += at(x, start + i) * at(x, start + i);
    std::pair<int, double> best{0, 0.0};
    for (int lag = lowest; lag <= highest; ++lag)
    {
        double c = 0.0, el = 0.0;
        for (int i = 0; i < w; ++i)
        {
            const double b = at(x, start + i + lag);
            c += at(x, start + i) * b;
            el += b * b;
        }
        const double r = e0 > 0.0 && el > 0.0 ? c / std::sqrt(e0 * el) : 0.0;
        if (r > best.second)
            best = {lag, r};
    }
    return best;
}

// Where the output of a lost frame repeats: at the asked period, at the
// input's, at twice or half the asked one, elsewhere, or nowhere (peak < 0.5).
enum class Repeats
{
    asked,
    own,
    twiceAsked,
    halfAsked,
    elsewhere,
    nowhere
};
constexpr const char* repeatsNames[] = {"asked period",   "input's period", "twice the asked",
                                        "half the asked", "elsewhere",      "nowhere (peak < 0.5)"};

Repeats classify(std::pair<int, double> best, double asked, double own)
{
    const auto near = [&](double p) { return std::abs(best.first / p - 1.0) <= 0.05; };
    if (best.second < 0.5)
        return Repeats::nowhere;
    if (near(asked))
        return Repeats::asked;
    if (near(own))
        return Repeats::own;
    if (near(2.0 * asked))
        return Repeats::twiceAsked;
    if (near(0.5 * asked))
        return Repeats::halfAsked;
    return Repeats::elsewhere;
}

struct Frame
{
    Periodicity in, out;
    bool lost = false;
    Repeats repeats = Repeats::asked;
    double peak = 0.0;
    double inLevel = 0.0, outLevel = 0.0; // dB over the window
};

double windowLevelDb(const std::vector<float>& x, long centre, int w)
{
    double sum = 0.0;
    for (long i = centre - w / 2; i < centre + w / 2; ++i)
        sum += at(x, i) * at(x, i);
    return 10.0 * std::log10(sum / w + 1e-15);
}

// The level below which the analysis calls a frame of x unvoiced whatever
// its periodicity: 35 dB under the loudest frame, and never under -70 dBFS.
double energyGateDb(const std::vector<float>& x, int rate, int w, std::size_t frames)
{
    double loudest = -400.0;
    for (std::size_t k = 0; k < frames; ++k)
        loudest =
            std::max(loudest, windowLevelDb(x, std::lround(static_cast<double>(k) * frameStep * rate), w));
    return std::max(-70.0, loudest - 35.0);
}

// Frames from input frame k to the nearest frame neither track voices (the
// stretch's edge); 0 when k is unvoiced.
int framesToInputEdge(const std::vector<float>& raw, const std::vector<float>& clean, std::size_t k)
{
    const auto voicedAt = [&](long j)
    {
        return j >= 0 && j < static_cast<long>(raw.size()) &&
               (raw[static_cast<std::size_t>(j)] > 0.0f || clean[static_cast<std::size_t>(j)] > 0.0f);
    };
    int d = 0;
    while (voicedAt(static_cast<long>(k) - d) && voicedAt(static_cast<long>(k) + d))
        ++d;
    return d;
}

double medianOf(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void printClass(const char* name, const std::vector<Frame>& frames, bool lost)
{
    std::vector<double> inA, outA, inR, outR;
    int outPeriodic = 0, keptCorrelation = 0, borderline = 0, count = 0, inBorderline = 0;
    for (const auto& f : frames)
    {
        if (f.lost != lost)
            continue;
        ++count;
        inA.push_back(f.in.aperiodicity);
        outA.push_back(f.out.aperiodicity);
        inR.push_back(f.in.correlation);
        outR.push_back(f.out.correlation);
        outPeriodic += f.out.aperiodicity < 0.35 ? 1 : 0;
        borderline += f.out.aperiodicity >= 0.35 && f.out.aperiodicity < 0.5 ? 1 : 0;
        inBorderline += f.in.aperiodicity >= 0.2 ? 1 : 0;
        keptCorrelation += f.out.correlation >= f.in.correlation - 0.05 ? 1 : 0;
    }
    const double n = std::max(1, count);
    std::printf("| %s | %d | %.3f | %.3f | %.3f | %.3f | %.1f | %.1f | %.1f | %.1f |\n", name, count,
                medianOf(inA), medianOf(outA), medianOf(inR), medianOf(outR), 100.0 * inBorderline / n,
                100.0 * outPeriodic / n, 100.0 * borderline / n, 100.0 * keptCorrelation / n);
}
RenderSettings refinedSettings(float ratio, float quality, bool lowLatency)
{
    RenderSettings settings;
    settings.pitchRatio = ratio;
    settings.formantRatio = 1.0f;
    settings.quality = quality;
    settings.refinedPitchTracking = true;
    settings.lowLatency = lowLatency;
    return settings;
}

// Input frame k counts as conversion-check counts it: unvoiced in both
// tracks, audible (above -50 dBFS over 30 ms) and two frames or more from a
// voiced one.
bool countsAsUnvoiced(const std::vector<float>& raw, const std::vector<float>& clean,
                      const std::vector<float>& in, int rate, std::size_t k)
{
    if (raw[k] > 0.0f || clean[k] > 0.0f)
        return false;
    for (std::size_t j = k >= 2 ? k - 2 : 0; j <= std::min(raw.size() - 1, k + 2); ++j)
        if (raw[j] > 0.0f)
            return false;
    const long centre = std::lround(static_cast<double>(k) * frameStep * rate);
    return windowLevelDb(in, centre, static_cast<int>(0.03 * rate)) > -50.0;
}

int probeUnvoiced(const std::vector<juce::File>& files, float quality, bool lowLatency,
                  const std::vector<float>& ratios)
{
    constexpr double periodicPeak = 0.5;
    std::printf("| recording | ratio | aperiodic frames | voiced by the output %% | other unvoiced frames | "
                "voiced by the output %% |\n|---|---|---|---|---|---|\n");
    std::vector<int> totals(4, 0);
    for (const auto& file : files)
    {
        const auto recording = readLeftChannel(file);
        if (!recording)
        {
            std::fprintf(stderr, "cannot read %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        const int rate = static_cast<int>(recording->sampleRate);
        const auto& in = recording->samples;
        const auto rawInTrack = voiceanalysis::f0Track(in, rate, frameStep, 65.0f, 1000.0f);
        const auto inTrack = voiceanalysis::withoutStrayEdges(voiceanalysis::withoutTrackerSlips(rawInTrack));
        const int window = rate / 40 + 1;
        for (const float ratio : ratios)
        {
            const auto out = renderVoice(in, rate, refinedSettings(ratio, quality, lowLatency));
            const auto compared = voiceanalysis::alignedComparison(in, inTrack, out, rate, ratio);
            const auto& outTrack = compared.outTrack;
            std::vector<int> counts(4, 0); // aperiodic, of those voiced, other, of those voiced
            for (std::size_t k = 0; k < std::min(inTrack.size(), outTrack.size()); ++k)
            {
                if (!countsAsUnvoiced(rawInTrack, inTrack, in, rate, k))
                    continue;
                const long centre = std::lround(static_cast<double>(k) * frameStep * rate);
                const auto inPeak = strongestLag(in, centre, window, rate / 400, rate / 40);
                // The output's peak against the input's over the same lags, down to a shifted voice's.
                const auto outPeak = strongestLag(compared.aligned, centre, window, rate / 1200, rate / 40);
                const auto inPeakAtOutputLags = strongestLag(in, centre, window, rate / 1200, rate / 40);
                const bool aperiodic = inPeak.second < periodicPeak;
                const bool outVoiced = outTrack[k] > 0.0f;
                const int row = aperiodic ? 0 : 2;
                ++counts[static_cast<std::size_t>(row)];
                counts[static_cast<std::size_t>(row) + 1] += outVoiced ? 1 : 0;
                if (std::getenv("VOICING_PROBE_FRAMES") != nullptr)
                    std::fprintf(stderr,
                                 "%s\t%.2f\t%.2f\t%d\t%.3f\t%.2f\t%.3f\t%.2f\t%.1f\t%.1f\t%.3f\t%.3f\n",
                                 file.getFileNameWithoutExtension().toRawUTF8(), ratio,
                                 static_cast<double>(k) * frameStep, outVoiced ? 1 : 0, inPeak.second,
                                 1000.0 * inPeak.first / rate, outPeak.second, 1000.0 * outPeak.first / rate,
                                 static_cast<double>(outTrack[k]),
                                 windowLevelDb(in, centre, static_cast<int>(0.03 * rate)),
                                 compared.lagSeconds, inPeakAtOutputLags.second);
            }
            std::printf("| %s | %.2f | %d | %.1f | %d | %.1f |\n",
                        file.getFileNameWithoutExtension().toRawUTF8(), ratio, counts[0],
                        100.0 * counts[1] / std::max(1, counts[0]), counts[2],
                        100.0 * counts[3] / std::max(1, counts[2]));
            std::fflush(stdout);
            for (std::size_t i = 0; i < 4; ++i)
                totals[i] += counts[i];
        }
    }
    std::printf("| all | | %d | %.1f | %d | %.1f |\n", totals[0], 100.0 * totals[1] / std::max(1, totals[0]),
                totals[2], 100.0 * totals[3] / std::max(1, totals[2]));
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    float quality = 3.0f;
    bool lowLatency = false;
    bool unvoiced = false;
    std::vector<float> ratios;
    std::vector<juce::File> files;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--quality" && i + 1 < argc)
            quality = std::stof(argv[++i]);
        else if (a == "--ratio" && i + 1 < argc)
            ratios.push_back(std::stof(argv[++i]));
        else if (a == "--low-latency")
            lowLatency = true;
        else if (a == "--unvoiced")
            unvoiced = true;
        else
            addRecordings(files, a);
    }
    if (files.empty())
    {
        std::fprintf(stderr, "usage: voicing-probe [--quality N] [--low-latency] [--unvoiced] [--ratio R]... "
                             "FILE|FOLDER...\n");
        return 2;
    }
    if (ratios.empty())
        ratios = {1.5f, 2.0f};
    std::sort(files.begin(), files.end());
    if (unvoiced)
        return probeUnvoiced(files, quality, lowLatency, ratios);
    std::vector<Frame> all;
    for (const auto& file : files)
    {
        const auto recording = readLeftChannel(file);
        if (!recording)
        {
            std::fprintf(stderr, "cannot read %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        const int rate = static_cast<int>(recording->sampleRate);
        const auto& in = recording->samples;
        const auto rawInTrack = voiceanalysis::f0Track(in, rate, frameStep, 65.0f, 1000.0f);
        const auto inTrack = voiceanalysis::withoutStrayEdges(voiceanalysis::withoutTrackerSlips(rawInTrack));
        // The analysis' window: its longest lag.
        const int window = static_cast<int>(std::ceil(rate / 65.0)) + 1;
        for (const float ratio : ratios)
        {
            const auto out = renderVoice(in, rate, refinedSettings(ratio, quality, lowLatency));
            const auto compared = voiceanalysis::alignedComparison(in, inTrack, out, rate, ratio);
            const auto& aligned = compared.aligned;
            const auto& outTrack = compared.outTrack;
            const double lag = compared.lagSeconds;
            const double outGate = energyGateDb(aligned, rate, window, outTrack.size());
            int voiced = 0, lost = 0;
            for (std::size_t k = 0; k < std::min(inTrack.size(), outTrack.size()); ++k)
            {
                const float f0 = inTrack[k] > 0.0f ? inTrack[k] : rawInTrack[k];
                if (!(f0 > 0.0f))
                    continue;
                const long centre = std::lround(static_cast<double>(k) * frameStep * rate);
                const double period = rate / static_cast<double>(f0);
                Frame f;
                f.in = periodicityNear(in, centre, window, period);
                f.out = periodicityNear(aligned, centre, window, period / ratio);
                f.lost = !(outTrack[k] > 0.0f);
                f.inLevel = windowLevelDb(in, centre, window);
                f.outLevel = windowLevelDb(aligned, centre, window);
                if (f.lost)
                {
                    const auto best = strongestLag(aligned, centre, window, rate / 1200, rate / 65);
                    f.repeats = classify(best, period / ratio, period);
                    f.peak = best.second;
                }
                // Every voiced input frame, to join with hop-dump.
                if (std::getenv("VOICING_PROBE_FRAMES") != nullptr)
                    std::fprintf(
                        stderr,
                        "%s\t%.2f\t%.2f\t%d\t%.3f\t%.3f\t%.3f\t%.3f\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%d\n",
                        file.getFileNameWithoutExtension().toRawUTF8(), ratio,
                        static_cast<double>(k) * frameStep, f.lost ? 1 : 0, f.in.aperiodicity,
                        f.out.aperiodicity, f.in.correlation, f.out.correlation, static_cast<double>(f0),
                        static_cast<double>(outTrack[k]), f.inLevel, f.outLevel, f.outLevel - outGate,
                        framesToInputEdge(rawInTrack, inTrack, k));
                ++voiced;
                lost += f.lost ? 1 : 0;
                all.push_back(f);
            }
            // The delay places hop-dump's marks (output time) on these frames' input time.
            std::printf("%s x%.2f: %d voiced, %d lost (%.1f %%), delay %.3f ms\n",
                        file.getFileNameWithoutExtension().toRawUTF8(), ratio, voiced, lost,
                        100.0 * lost / std::max(1, voiced), 1000.0 * lag);
        }
    }
    std::printf("\n| frames | count | input aperiodicity | output aperiodicity | input correlation | output "
                "correlation | input aperiodicity >= 0.2 %% | output aperiodicity < 0.35 %% | output "
                "0.35-0.5 %% | output correlation within 0.05 of input's %% |\n"
                "|---|---|---|---|---|---|---|---|---|---|\n");
    printClass("kept", all, false);
    printClass("lost", all, true);
    std::printf("\nLost frames by where the output repeats most (normalised autocorrelation peak over "
                "all lags)\n\n| repeats at | frames | %% of lost | median peak | median output - input "
                "level dB |\n|---|---|---|---|---|\n");
    int lostCount = 0;
    for (const auto& f : all)
        lostCount += f.lost ? 1 : 0;
    for (int c = 0; c <= static_cast<int>(Repeats::nowhere); ++c)
    {
        std::vector<double> peaks, levels;
        for (const auto& f : all)
            if (f.lost && static_cast<int>(f.repeats) == c)
            {
                peaks.push_back(f.peak);
                levels.push_back(f.outLevel - f.inLevel);
            }
        std::printf("| %s | %zu | %.1f | %.3f | %.1f |\n", repeatsNames[c], peaks.size(),
                    100.0 * static_cast<double>(peaks.size()) / std::max(1, lostCount), medianOf(peaks),
                    medianOf(levels));
    }
    return 0;
}

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// conversion-check [--quality N] [--classic-only] [--only NAMES] [--frames DIR] [--write DIR]
// [--external NAME=DIR]... FILE|FOLDER...: converts each
// recording through the processor at pitch ratios 0.75, 1.5 and 2 with formant
// ratios 1 and 1.25, with Classic and with refined pitch tracking side by
// side, and measures every result with the independent voice analysis: the
// share of frames voiced in both input and output whose F0 ratio is within
// 2 % and within 5 % of the asked one, the share at the input's own F0 (an
// unshifted or sub-octave output), the delay and the spectral-envelope shift.
// Prints one row per recording and setting, then averages per algorithm, and
// the share within 5 % at the input's voicing edges and inside its stretches.
//
// The glitch columns, per row (10 ms frames; the input tracked from 65 Hz,
// its reference with short slips undone and stray edges dropped; the output
// tracked from 65 Hz with its delay taken off):
//   voicing lost: of the input's voiced frames (raw or reference track), those
//     the output's track leaves unvoiced;
//   voiced over unvoiced: of the input's frames unvoiced in both tracks,
//     above -50 dBFS and two frames or more from a voiced one, those the
//     output's track voices;
//   level drop, drop stretches: of the input's voiced frames, those 6 dB or
//     more below the input (30 ms RMS), and their runs of 30 ms or more;
//   gross: of the frames voiced in both, those neither at own F0 nor within
//     20 % of the asked ratio.
// Two columns at the end judge the same glitches as a listener hears them:
//   voicing lost in asked range: as voicing lost, with the output's frames
//     read again down to 65 Hz x the ratio below x1 (trackInAskedRange: a
//     voice shifted under the 65 Hz floor is not lost; hum is not a voice);
//   voiced over voiceless: of the frames voiced over unvoiced counts, only
//     those the input has no periodicity in down to 40 Hz (voicelessFrames:
//     hum and creak are not voiceless), and those only where the conversion
//     made the frame periodic (conversionBuzzes), however weak for the
//     tracker's voicing decision;
//   at own F0, gross, reference slips out: as at own F0 and gross, without
//     the frames where the reference read a multiple of the pitch its
//     neighbours and the output agree on (referenceSlipFrames).
//
// --external measures another tool's conversions the same way, at formant
// x1: DIR/<recording>_x<ratio>.wav with the ratio as 0.75, 1.50, 2.00 (see
// other-tools.sh). --frames writes each comparison's frames to DIR as
// tab-separated text, to see where the errors lie: time, reference F0,
// output F0, raw input F0, input dB, output dB, input periodicity, output F0
// in the asked range, output periodicity. --write keeps each conversion in
// DIR as <recording>_<pitch>_<formant>_<algorithm>.wav, mono float, its
// measured delay taken off so that it lines up with the input sample for
// sample: for another tracker (praat-check.sh).
// Then the formant shift against a known answer: synthetic voices converted
// at the same settings, each compared with the same voice synthesised at the
// asked pitch and formant.
#include "RecordingFiles.h"
#include "processor/AudioFileReading.h"
#include "processor/VoiceRenderer.h"
#include "support/TestData.h"
#include "support/VoiceAnalysis.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace vocalith;

namespace
{
struct Measurement
{
    std::vector<float> outTrack; // aligned with the input's frames
    double within2 = 0.0;
    double within5 = 0.0;
    double atOwnF0 = 0.0;
    int frames = 0;
    double delayMs = 0.0;
    double loudnessDelayMs = 0.0; // from the loudness envelopes alone, as the live tests measure
    double envelope = 0.0;
    // Frames voiced in both, and of those within 5 %, at the input's voicing edges and inside.
    int edgeFrames = 0, edgeWithin5 = 0, innerFrames = 0, innerWithin5 = 0;
    // The glitches a listener hears, as shares of the frames they can occur in.
    double voicingLost = 0.0;        // of the input's voiced frames, those the output leaves unvoiced
    double voicedOverUnvoiced = 0.0; // of the input's audible unvoiced frames, those the output voices
    double levelDropped = 0.0; // of the input's voiced frames, those the output plays 6 dB or more softer
    int dropStretches = 0;     // runs of such frames of 30 ms or more
    double gross = 0.0;        // of the frames voiced in both, those off by more than 20 % (not at own F0)
    // The same two glitches judged on what a listener hears (see measureHeardGlitches).
    double voicingLostInRange = 0.0;
    double voicedOverVoiceless = 0.0;
    // At own F0 and gross over the frames voiced in both, the reference's slips left out.
    double atOwnF0Checked = 0.0;
    double grossChecked = 0.0;
    std::vector<float> inLevelDb, outLevelDb; // per frame, aligned like outTrack
    std::vector<float> aligned;               // the output with its delay taken off
    std::vector<float> outInRange;            // outTrack read over the asked range
    std::vector<float> outPeriodicity;        // over voiceanalysis::voicelessFrames' range
};

// RMS level in dB of each 30 ms window centred at k * step.
std::vector<float> frameLevelsDb(const std::vector<float>& samples, int sampleRate, double step,
                                 std::size_t frames)
{
    const auto half = static_cast<std::ptrdiff_t>(0.015 * sampleRate);
    std::vector<float> levels(frames, -150.0f);
    const auto size = static_cast<std::ptrdiff_t>(samples.size());
    for (std::size_t k = 0; k < frames; ++k)
    {
        const auto centre = static_cast<std::ptrdiff_t>(static_cast<double>(k) * step * sampleRate);
        double sum = 0.0;
        for (auto i = std::max<std::ptrdiff_t>(0, centre - half); i < std::min(size, centre + half); ++i)
            sum += static_cast<double>(samples[static_cast<std::size_t>(i)]) *
                   samples[static_cast<std::size_t>(i)];
        levels[k] = static_cast<float>(10.0 * std::log10(sum / static_cast<double>(2 * half) + 1e-15));
    }
    return levels;
}

// Whether a voiced frame lies within two frames of k, where the tracker's
// own edge jitter decides the voicing.
bool nearVoice(const std::vector<float>& track, std::size_t k)
{
    for (std::size_t j = k >= 2 ? k - 2 : 0; j <= std::min(track.size() - 1, k + 2); ++j)
        if (track[j] > 0.0f)
            return true;
    return false;
}

// What the input is judged by: its raw and cleaned F0 tracks, and its
// periodicity down to 40 Hz (which frames are voiceless).
struct Reference
{
    std::vector<float> rawTrack, track;
    std::vector<float> periodicity; // over voiceanalysis::voicelessFrames' range
};

std::vector<float> periodicityForVoiceless(const std::vector<float>& samples, int sampleRate)
{
    return voiceanalysis::periodicityTrack(samples, sampleRate, 0.01, voiceanalysis::voicelessBelowHz,
                                           voiceanalysis::voicelessAboveHz);
}

bool voiceless(const std::vector<float>& periodicity, std::size_t k)
{
    return k < periodicity.size() && periodicity[k] < voiceanalysis::voicelessPeriodicity;
}

// Voicing lost and voiced over unvoiced time as a listener hears them: the
// output's voicing read over the asked range (trackInAskedRange); a buzz
// counted only over the input's voiceless time (no periodicity down to
// 40 Hz), wherever the conversion made the frame periodic (conversionBuzzes). The old
// columns count hum, creak and periodic frames the reference left unvoiced
// as time a voiced output buzzes over, miss a buzz too weak for the
// tracker's voicing threshold, and count a voice shifted below 65 Hz as lost.
void measureHeardGlitches(Measurement& m, const Reference& reference, double pitchRatio)
{
    const auto& inRange = m.outInRange;
    const std::size_t n =
        std::min({reference.rawTrack.size(), reference.track.size(), inRange.size(), m.inLevelDb.size()});
    int voiced = 0, lost = 0, voicelessFrames = 0, buzzing = 0;
    for (std::size_t k = 0; k < n; ++k)
    {
        if (reference.rawTrack[k] > 0.0f || reference.track[k] > 0.0f)
        {
            ++voiced;
            lost += inRange[k] <= 0.0f ? 1 : 0;
        }
        else if (voiceless(reference.periodicity, k) && m.inLevelDb[k] > -50.0f &&
                 !nearVoice(reference.rawTrack, k))
        {
            ++voicelessFrames;
            buzzing += k < m.outPeriodicity.size() &&
                               voiceanalysis::conversionBuzzes(reference.periodicity[k], m.outPeriodicity[k])
                           ? 1
                           : 0;
        }
    }
    m.voicingLostInRange = static_cast<double>(lost) / std::max(1, voiced);
    const auto slips = voiceanalysis::referenceSlipFrames(reference.track, m.outTrack, pitchRatio);
    int both = 0, atOwn = 0, gross = 0;
    for (std::size_t k = 0; k < slips.size(); ++k)
    {
        if (reference.track[k] <= 0.0f || m.outTrack[k] <= 0.0f || slips[k])
            continue;
        ++both;
        const double ratio = m.outTrack[k] / reference.track[k];
        const bool own = std::abs(ratio - 1.0) <= 0.05;
        atOwn += own ? 1 : 0;
        gross += !own && std::abs(ratio / pitchRatio - 1.0) > 0.2 ? 1 : 0;
    }
    m.atOwnF0Checked = static_cast<double>(atOwn) / std::max(1, both);
    m.grossChecked = static_cast<double>(gross) / std::max(1, both);
    m.voicedOverVoiceless = static_cast<double>(buzzing) / std::max(1, voicelessFrames);
}

// Fills in the glitch measures. The voicing decisions use the input's raw
// track (the reference's cleaned edges are voiced sound too); an unvoiced
// input frame counts only when audible (above -50 dBFS) and at least two
// frames from any voiced one, where the tracker's own edge jitter cannot
// decide it.
void measureGlitches(Measurement& m, const std::vector<float>& rawInTrack, const std::vector<float>& inTrack,
                     double pitchRatio)
{
    constexpr float dropDb = 6.0f;
    constexpr int stretchFrames = 3;
    const auto& out = m.outTrack;
    const std::size_t n = std::min({rawInTrack.size(), inTrack.size(), out.size(), m.outLevelDb.size()});
    int voiced = 0, lost = 0, unvoiced = 0, buzzing = 0, dropped = 0, both = 0, grossFrames = 0, run = 0;
    const auto endRun = [&]
    {
        m.dropStretches += run >= stretchFrames ? 1 : 0;
        run = 0;
    };
    for (std::size_t k = 0; k < n; ++k)
    {
        const bool inVoiced = rawInTrack[k] > 0.0f || inTrack[k] > 0.0f;
        if (!inVoiced)
        {
            endRun();
            if (!nearVoice(rawInTrack, k) && m.inLevelDb[k] > -50.0f)
            {
                ++unvoiced;
                buzzing += out[k] > 0.0f ? 1 : 0;
            }
            continue;
        }
        ++voiced;
        lost += out[k] <= 0.0f ? 1 : 0;
        const bool drop = m.outLevelDb[k] < m.inLevelDb[k] - dropDb;
        dropped += drop ? 1 : 0;
        if (drop)
            ++run;
        else
            endRun();
        if (inTrack[k] > 0.0f && out[k] > 0.0f)
        {
            ++both;
            const double ratio = out[k] / inTrack[k];
            const bool atOwn = std::abs(ratio - 1.0) <= 0.05;
            grossFrames += !atOwn && std::abs(ratio / pitchRatio - 1.0) > 0.2 ? 1 : 0;
        }
    }
    endRun();
    m.voicingLost = static_cast<double>(lost) / std::max(1, voiced);
    m.voicedOverUnvoiced = static_cast<double>(buzzing) / std::max(1, unvoiced);
    m.levelDropped = static_cast<double>(dropped) / std::max(1, voiced);
    m.gross = static_cast<double>(grossFrames) / std::max(1, both);
}

// Whether frame k of a track lies in the first two or last two frames of its
// voiced stretch, where a voice starts or fades.
bool nearVoicingEdge(const std::vector<float>& track, std::size_t k)
{
    for (std::size_t d = 1; d <= 2; ++d)
        if (k < d || track[k - d] <= 0.0f || k + d >= track.size() || track[k + d] <= 0.0f)
            return true;
    return false;
}

Measurement measure(const MonoRecording& in, const Reference& reference, const std::vector<float>& out,
                    double pitchRatio)
{
    const auto& rawInTrack = reference.rawTrack;
    const auto& inTrack = reference.track;
    constexpr double step = 0.01;
    Measurement m;
    // Loudness finds the delay to a few milliseconds; the F0 contour then
    // pins it down, since at glides a few milliseconds cost percents of pitch.
    auto compared = voiceanalysis::alignedComparison(in.samples, inTrack, out, in.sampleRate, pitchRatio);
    m.delayMs = 1000.0 * compared.lagSeconds;
    m.loudnessDelayMs = 1000.0 * compared.loudnessLagSeconds;
    m.aligned = std::move(compared.aligned);
    const auto& aligned = m.aligned;
    m.outTrack = std::move(compared.outTrack);
    const auto& outTrack = m.outTrack;
    m.within2 = compared.within2.fractionWithin;
    m.frames = compared.within2.frames;
    m.within5 = compared.within5.fractionWithin;
    m.atOwnF0 = compared.atOwnF0.fractionWithin;
    m.envelope = voiceanalysis::envelopeShift(in.samples, out, in.sampleRate);
    for (std::size_t k = 0; k < std::min(inTrack.size(), outTrack.size()); ++k)
    {
        if (inTrack[k] <= 0.0f || outTrack[k] <= 0.0f)
            continue;
        const bool within5 = std::abs(outTrack[k] / inTrack[k] / pitchRatio - 1.0) <= 0.05;
        if (nearVoicingEdge(inTrack, k))
        {
            ++m.edgeFrames;
            m.edgeWithin5 += within5 ? 1 : 0;
        }
        else
        {
            ++m.innerFrames;
            m.innerWithin5 += within5 ? 1 : 0;
        }
    }
    m.inLevelDb = frameLevelsDb(in.samples, in.sampleRate, step, inTrack.size());
    m.outLevelDb = frameLevelsDb(aligned, in.sampleRate, step, inTrack.size());
    measureGlitches(m, rawInTrack, inTrack, pitchRatio);
    m.outInRange =
        voiceanalysis::trackInAskedRange(aligned, in.sampleRate, step, outTrack, inTrack, pitchRatio);
    m.outPeriodicity = periodicityForVoiceless(aligned, in.sampleRate);
    measureHeardGlitches(m, reference, pitchRatio);
    return m;
}

struct Summary
{
    double within2 = 0.0, within5 = 0.0, atOwnF0 = 0.0, worstWithin2 = 1.0, envelopeError = 0.0,
           worstEnvelopeError = 0.0;
    int rows = 0;
    int edgeFrames = 0, edgeWithin5 = 0, innerFrames = 0, innerWithin5 = 0;
    double voicingLost = 0.0, voicedOverUnvoiced = 0.0, levelDropped = 0.0, gross = 0.0;
    double voicingLostInRange = 0.0, voicedOverVoiceless = 0.0, atOwnF0Checked = 0.0, grossChecked = 0.0;
    int dropStretches = 0;
    std::string worstRecording;
};

void writeFrames(const juce::File& file, const Reference& reference, const Measurement& m)
{
    const auto& inTrack = reference.track;
    const auto at = [](const auto& values, std::size_t k) { return k < values.size() ? values[k] : 0.0f; };
    juce::String text;
    for (std::size_t k = 0; k < inTrack.size(); ++k)
        text << juce::String(0.01 * static_cast<double>(k), 2) << "\t" << inTrack[k] << "\t"
             << at(m.outTrack, k) << "\t" << reference.rawTrack[k] << "\t" << juce::String(m.inLevelDb[k], 1)
             << "\t" << juce::String(m.outLevelDb[k], 1) << "\t"
             << juce::String(at(reference.periodicity, k), 2) << "\t" << at(m.outInRange, k) << "\t"
             << juce::String(at(m.outPeriodicity, k), 2) << "\n";
    file.replaceWithText(text);
}

// Mono 32-bit float, so that a loud conversion keeps its peaks for another tracker.
bool writeWav(const juce::File& file, const std::vector<float>& samples, int sampleRate)
{
    juce::AudioBuffer<float> buffer(1, static_cast<int>(samples.size()));
    buffer.copyFrom(0, 0, samples.data(), static_cast<int>(samples.size()));
    file.deleteFile();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(new juce::FileOutputStream(file), sampleRate, 1, 32, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
}

// The engine paths compared side by side.
struct Algorithm
{
    const char* name;
    bool refined;
    bool lowLatency;
};
constexpr Algorithm algorithms[] = {
    {"classic", false, false}, {"refined", true, false}, {"low-latency", true, true}};

struct Options
{
    float quality = 3.0f;
    int blockSize = 512;
    std::vector<std::string> only; // algorithm names; empty: all
    bool runs(const Algorithm& a) const
    {
        return only.empty() || std::find(only.begin(), only.end(), a.name) != only.end();
    }
};

RenderSettings settingsFor(float pitch, float formant, const Options& options, const Algorithm& algorithm)
{
    RenderSettings settings;
    settings.pitchRatio = pitch;
    settings.formantRatio = formant;
    settings.quality = options.quality;
    settings.refinedPitchTracking = algorithm.refined;
    settings.lowLatency = algorithm.lowLatency;
    settings.blockSize = options.blockSize;
    return settings;
}

// On speech the envelope estimator strays by a few percent once the pitch
// moves (it samples the envelope at the output's harmonics; Praat and Rubber
// Band show the same spread). A synthetic voice synthesised at the asked
// pitch and formant is what the conversion should sound like: compared with
// it, both sides have the same harmonic spacing and only the conversion's
// own error remains.
void checkKnownEnvelopes(const Options& options)
{
    constexpr int rate = 48000;
    constexpr double seconds = 4.0;
    std::printf(
        "\nFormant shift against a known envelope (synthetic voices, %d Hz): the envelope shift of the "
        "conversion and of the voice it should have made, both against the input, and the conversion "
        "against that voice\n\n",
        rate);
    std::printf(
        "| base F0 | pitch | formant | algorithm | conversion | expected voice | error against expected "
        "|\n|---|---|---|---|---|---|---|\n");
    std::map<std::string, std::pair<double, double>> errors; // sum, worst
    std::map<std::string, int> rowsOf;
    for (const double baseF0 : {110.0, 220.0})
    {
        const auto input = testdata::syntheticVoice({baseF0, 1.0, 1.0}, rate, seconds);
        for (const float formant : {1.0f, 1.25f})
            for (const float pitch : {0.75f, 1.5f, 2.0f})
            {
                const auto expected = testdata::syntheticVoice({baseF0, pitch, formant}, rate, seconds);
                const double expectedShift = voiceanalysis::envelopeShift(input, expected, rate);
                for (const auto& variant : algorithms)
                {
                    if (!options.runs(variant))
                        continue;
                    const auto out = renderVoice(input, rate, settingsFor(pitch, formant, options, variant));
                    const double error =
                        voiceanalysis::envelopeShiftAgainstExpected(expected, out, rate) - 1.0;
                    const std::string algorithm = variant.name;
                    std::printf("| %.0f | %.2f | %.2f | %s | %.3f | %.3f | %+.2f %% |\n", baseF0, pitch,
                                formant, algorithm.c_str(), voiceanalysis::envelopeShift(input, out, rate),
                                expectedShift, 100.0 * error);
                    auto& [sum, worst] = errors[algorithm];
                    sum += std::abs(error);
                    worst = std::max(worst, std::abs(error));
                    ++rowsOf[algorithm];
                }
            }
    }
    std::printf("\n| algorithm | mean error against expected | worst |\n|---|---|---|\n");
    for (const auto& [name, e] : errors)
        std::printf("| %s | %.2f %% | %.2f %% |\n", name.c_str(), 100.0 * e.first / rowsOf[name],
                    100.0 * e.second);
}

std::vector<juce::File> recordingsIn(const std::vector<std::string>& arguments)
{
    std::vector<juce::File> files;
    for (const auto& argument : arguments)
        addRecordings(files, argument);
    return files;
}
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    Options options;
    juce::File framesFolder;
    juce::File writeFolder;
    std::vector<std::pair<std::string, juce::File>> externals;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--quality" && i + 1 < argc)
            options.quality = std::stof(argv[++i]);
        else if (a == "--classic-only")
            options.only = {"classic"};
        else if (a == "--only" && i + 1 < argc)
        {
            juce::StringArray names;
            names.addTokens(argv[++i], ",", "");
            for (const auto& name : names)
                options.only.push_back(name.trim().toStdString());
        }
        else if (a == "--block-size" && i + 1 < argc)
            options.blockSize = std::stoi(argv[++i]);
        else if (a == "--external" && i + 1 < argc && std::string(argv[i + 1]).find('=') != std::string::npos)
        {
            const std::string assignment = argv[++i];
            const auto equals = assignment.find('=');
            externals.emplace_back(
                assignment.substr(0, equals),
                juce::File::getCurrentWorkingDirectory().getChildFile(assignment.substr(equals + 1)));
        }
        else if (a == "--write" && i + 1 < argc)
            writeFolder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[++i]);
        else if (a == "--frames" && i + 1 < argc)
            framesFolder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[++i]);
        else
            arguments.push_back(a);
    }
    const auto files = recordingsIn(arguments);
    if (files.empty())
    {
        std::fprintf(
            stderr,
            "usage: conversion-check [--quality N] [--classic-only] [--only classic,refined,low-latency] "
            "[--block-size N] [--frames DIR] [--write DIR] [--external NAME=DIR]... FILE|FOLDER...\n");
        return 2;
    }

    std::printf("Quality %d; F0 frames voiced in input and output; %% within 2 %% / 5 %% of the asked ratio, "
                "%% at the input's F0, delay, envelope shift\n\n",
                static_cast<int>(options.quality));
    std::printf(
        "| recording | pitch | formant | algorithm | frames | within 2 %% | within 5 %% | at own F0 | "
        "delay ms | envelope | loudness delay ms | voicing lost %% | voiced over unvoiced %% | level drop %% "
        "| "
        "drop stretches | gross %% | voicing lost in asked range %% | voiced over voiceless %% | at own F0, "
        "reference slips out %% | gross, reference slips out %% "
        "|\n|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::map<std::string, Summary> summaries;
    for (const auto& file : files)
    {
        const auto recording = readLeftChannel(file);
        if (!recording)
        {
            std::fprintf(stderr, "cannot read %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        // Above 65 Hz: two of the recordings carry mains hum below their voice.
        // The reference: the tracker's short slips to a multiple of the F0
        // undone and its stray voicing edges dropped (the output's track is
        // taken as it is).
        Reference reference;
        reference.rawTrack =
            voiceanalysis::f0Track(recording->samples, recording->sampleRate, 0.01, 65.0f, 1000.0f);
        reference.track =
            voiceanalysis::withoutStrayEdges(voiceanalysis::withoutTrackerSlips(reference.rawTrack));
        reference.periodicity = periodicityForVoiceless(recording->samples, recording->sampleRate);
        const auto record =
            [&](const std::string& algorithm, float pitch, float formant, const std::vector<float>& out)
        {
            const auto m = measure(*recording, reference, out, pitch);
            const juce::String stem = file.getFileNameWithoutExtension();
            const juce::String setting =
                stem + juce::String::formatted("_%.2f_%.2f_", pitch, formant) + algorithm;
            if (framesFolder != juce::File())
            {
                framesFolder.createDirectory();
                writeFrames(framesFolder.getChildFile(setting + ".tsv"), reference, m);
            }
            if (writeFolder != juce::File())
            {
                writeFolder.createDirectory();
                if (!writeWav(writeFolder.getChildFile(setting + ".wav"), m.aligned, recording->sampleRate))
                    std::fprintf(stderr, "cannot write %s\n", setting.toRawUTF8());
            }
            std::printf(
                "| %s | %.2f | %.2f | %s | %d | %.1f | %.1f | %.1f | %.1f | %.3f | %.1f | %.1f | %.1f | "
                "%.1f | %d | %.1f | %.1f | %.1f | %.2f | %.2f |\n",
                stem.toRawUTF8(), pitch, formant, algorithm.c_str(), m.frames, 100.0 * m.within2,
                100.0 * m.within5, 100.0 * m.atOwnF0, m.delayMs, m.envelope, m.loudnessDelayMs,
                100.0 * m.voicingLost, 100.0 * m.voicedOverUnvoiced, 100.0 * m.levelDropped, m.dropStretches,
                100.0 * m.gross, 100.0 * m.voicingLostInRange, 100.0 * m.voicedOverVoiceless,
                100.0 * m.atOwnF0Checked, 100.0 * m.grossChecked);
            std::fflush(stdout);
            Summary& s = summaries[algorithm];
            s.within2 += m.within2;
            s.within5 += m.within5;
            s.atOwnF0 += m.atOwnF0;
            const double envelopeError = std::abs(m.envelope / formant - 1.0);
            s.envelopeError += envelopeError;
            s.edgeFrames += m.edgeFrames;
            s.edgeWithin5 += m.edgeWithin5;
            s.innerFrames += m.innerFrames;
            s.innerWithin5 += m.innerWithin5;
            s.voicingLost += m.voicingLost;
            s.voicedOverUnvoiced += m.voicedOverUnvoiced;
            s.levelDropped += m.levelDropped;
            s.dropStretches += pitch > 1.0f ? m.dropStretches : 0;
            s.gross += m.gross;
            s.voicingLostInRange += m.voicingLostInRange;
            s.voicedOverVoiceless += m.voicedOverVoiceless;
            s.atOwnF0Checked += m.atOwnF0Checked;
            s.grossChecked += m.grossChecked;
            ++s.rows;
            if (m.within2 < s.worstWithin2)
            {
                s.worstWithin2 = m.within2;
                s.worstRecording = stem.toStdString();
            }
            s.worstEnvelopeError = std::max(s.worstEnvelopeError, envelopeError);
        };
        for (const float formant : {1.0f, 1.25f})
            for (const float pitch : {0.75f, 1.5f, 2.0f})
            {
                for (const auto& variant : algorithms)
                {
                    if (!options.runs(variant))
                        continue;
                    record(variant.name, pitch, formant,
                           renderVoice(recording->samples, recording->sampleRate,
                                       settingsFor(pitch, formant, options, variant)));
                }
                for (const auto& [name, folder] : externals)
                {
                    if (formant != 1.0f)
                        continue;
                    const juce::File converted = folder.getChildFile(
                        file.getFileNameWithoutExtension() + juce::String::formatted("_x%.2f.wav", pitch));
                    const auto other = readLeftChannel(converted);
                    if (!other || other->sampleRate != recording->sampleRate)
                    {
                        std::fprintf(stderr, "cannot read %s at the recording's rate\n",
                                     converted.getFullPathName().toRawUTF8());
                        return 1;
                    }
                    record(name, pitch, formant, other->samples);
                }
            }
    }
    std::printf("\n| algorithm | mean within 2 %% | worst within 2 %% | mean within 5 %% | mean at own F0 | "
                "mean envelope error | worst envelope error |\n|---|---|---|---|---|---|---|\n");
    for (const auto& [name, s] : summaries)
        std::printf("| %s | %.1f | %.1f (%s) | %.1f | %.2f | %.2f %% | %.2f %% |\n", name.c_str(),
                    100.0 * s.within2 / s.rows, 100.0 * s.worstWithin2, s.worstRecording.c_str(),
                    100.0 * s.within5 / s.rows, 100.0 * s.atOwnF0 / s.rows, 100.0 * s.envelopeError / s.rows,
                    100.0 * s.worstEnvelopeError);
    std::printf(
        "\nGlitches, mean over rows: voicing lost, voiced over the input's unvoiced time, voiced "
        "frames 6 dB or more below the input, gross errors (more than 20 %% off, not at own F0); "
        "drop stretches of 30 ms or more summed over the rows at x1.5 and x2; voicing lost with "
        "the output read over the asked range, voiced over the input's voiceless time, at own F0 and "
        "gross with the reference's slips left out\n\n| "
        "algorithm | voicing lost | voiced over unvoiced | level drop | drop stretches | gross | "
        "voicing lost in asked range | voiced over voiceless | at own F0, slips out | gross, slips out "
        "|\n|---|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& [name, s] : summaries)
        std::printf(
            "| %s | %.2f %% | %.2f %% | %.2f %% | %d | %.2f %% | %.2f %% | %.2f %% | %.2f %% | %.2f %% |\n",
            name.c_str(), 100.0 * s.voicingLost / s.rows, 100.0 * s.voicedOverUnvoiced / s.rows,
            100.0 * s.levelDropped / s.rows, s.dropStretches, 100.0 * s.gross / s.rows,
            100.0 * s.voicingLostInRange / s.rows, 100.0 * s.voicedOverVoiceless / s.rows,
            100.0 * s.atOwnF0Checked / s.rows, 100.0 * s.grossChecked / s.rows);
    std::printf(
        "\nWithin 5 %% by where a frame lies in the input's voiced stretch, over all rows' frames: its "
        "first two or last two frames, and the rest\n\n| algorithm | at voicing edges | inside "
        "|\n|---|---|---|\n");
    for (const auto& [name, s] : summaries)
        std::printf("| %s | %.1f %% of %d | %.1f %% of %d |\n", name.c_str(),
                    100.0 * s.edgeWithin5 / std::max(1, s.edgeFrames), s.edgeFrames,
                    100.0 * s.innerWithin5 / std::max(1, s.innerFrames), s.innerFrames);
    checkKnownEnvelopes(options);
    return 0;
}

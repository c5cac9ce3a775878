// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Helper of the external-host test (tools/test-plugins.sh), which plays speech
// through our LV2 plug-in inside jalv on a JACK server:
//   lv2-preset BLOCK DIR          turns a saved state block into an LV2 state
//                                 folder that `jalv -l DIR` loads
//   pad IN OUT BEFORE AFTER       adds silence (seconds) around a recording,
//                                 since jack-play drops its first block
//   check-voice IN OUT RATIO      passes when OUT is IN converted with its F0
//                                 raised by RATIO, without dry stretches
// and of the Ardour session test:
//   check-steps IN OUT RATIO [SECONDS RATIO]...
//                                 passes when OUT is aligned with IN (the host
//                                 compensates the plug-in's latency), its F0 is
//                                 IN's times the first RATIO up to the first
//                                 SECONDS, the next RATIO from there on and so
//                                 on, and at each step reaches the new ratio
//                                 within 20 ms (and the measure's own 4)
//   same A B                      passes when two files hold the same samples;
//                                 else says where they first differ, and
//                                 whether one is the other shifted in time
#include "plugins/HostedPlugin.h"
#include "processor/AudioFileReading.h"
#include "support/VoiceAnalysis.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

using namespace vocalith;

namespace
{
int writeLv2Preset(const juce::File& blockFile, const juce::File& folder)
{
    juce::MemoryBlock block;
    if (!blockFile.loadFileAsData(block) || block.getSize() == 0 || !folder.createDirectory())
    {
        std::fprintf(stderr, "cannot read %s or create %s\n", blockFile.getFullPathName().toRawUTF8(),
                     folder.getFullPathName().toRawUTF8());
        return 2;
    }
    const juce::String manifest =
        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
        "<state.ttl>\n    a pset:Preset ;\n    lv2:appliesTo <" VOCALITH_LV2_URI "> ;\n"
        "    rdfs:seeAlso <state.ttl> .\n";
    const bool written = folder.getChildFile("manifest.ttl").replaceWithText(manifest) &&
                         folder.getChildFile("state.ttl").replaceWithText(hosting::lv2StateTurtle(block, ""));
    return written ? 0 : 2;
}

int pad(const juce::File& in, const juce::File& out, double before, double after)
{
    const auto audio = readLeftChannel(in);
    if (!audio)
        return 2;
    juce::AudioBuffer<float> buffer(
        1, static_cast<int>(audio->samples.size() + (before + after) * audio->sampleRate));
    buffer.clear();
    buffer.copyFrom(0, static_cast<int>(before * audio->sampleRate), audio->samples.data(),
                    static_cast<int>(audio->samples.size()));
    out.deleteFile();
    auto stream = out.createOutputStream();
    if (stream == nullptr)
        return 2;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        juce::WavAudioFormat().createWriterFor(stream.get(), audio->sampleRate, 1, 24, {}, 0));
    if (writer == nullptr)
        return 2;
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples()) ? 0 : 2;
}

// Both recordings' left channels, when both read at one rate; else says why.
bool readBothAtOneRate(const juce::File& inFile, const juce::File& outFile, std::optional<MonoRecording>& in,
                       std::optional<MonoRecording>& out)
{
    in = readLeftChannel(inFile);
    out = readLeftChannel(outFile);
    if (in && out && in->sampleRate == out->sampleRate)
        return true;
    std::fprintf(stderr, "cannot read both recordings at one rate\n");
    return false;
}

int checkVoice(const juce::File& inFile, const juce::File& outFile, double ratio)
{
    std::optional<MonoRecording> in, out;
    if (!readBothAtOneRate(inFile, outFile, in, out))
        return 2;
    const int rate = static_cast<int>(in->sampleRate);
    const auto compared = voiceanalysis::alignedComparison(
        in->samples, voiceanalysis::f0Track(in->samples, rate, 0.01, 65.0f, 1000.0f), out->samples, rate,
        ratio, voiceanalysis::loudnessAlignment(1.0));
    if (compared.aligned.empty())
        return 1;
    const double lag = compared.lagSeconds;
    const auto& converted = compared.within5;
    const auto& dry = compared.atOwnF0;
    std::printf(
        "delay %.1f ms, %d voiced frames, F0 ratio %.3f, %.0f%% within 5%% of x%.2f, %.1f%% at the input's "
        "F0\n",
        lag * 1000.0, converted.frames, converted.median, converted.fractionWithin * 100.0, ratio,
        dry.fractionWithin * 100.0);
    // A ratio of 1 asks for the voice at its own pitch (a bypassed plug-in).
    const bool pass = converted.frames > 100 && std::abs(converted.median / ratio - 1.0) < 0.03 &&
                      converted.fractionWithin > 0.6 && (ratio == 1.0 || dry.fractionWithin < 0.1);
    return pass ? 0 : 1;
}

// The F0 ratio of out to in over the frames [first, last) of their tracks.
voiceanalysis::RatioStats ratioOver(const std::vector<float>& inTrack, const std::vector<float>& outTrack,
                                    std::size_t first, std::size_t last, double ratio)
{
    const auto slice = [&](const std::vector<float>& track)
    {
        const auto end = std::min(last, track.size());
        return std::vector<float>(track.begin() + static_cast<std::ptrdiff_t>(std::min(first, end)),
                                  track.begin() + static_cast<std::ptrdiff_t>(end));
    };
    return voiceanalysis::compareF0(slice(inTrack), slice(outTrack), ratio, 0.05, 0);
}

// A step's new F0 ratio must be heard within this of the step, either side,
// as far as the measure can tell: it reads an instant switch up to
// stepResponseLateness late.
constexpr double heardWithinSeconds = 0.020 + voiceanalysis::stepResponseLateness;

// ratios[0] up to steps[0], ratios[1] from there to steps[1], and so on.
int checkSteps(const juce::File& inFile, const juce::File& outFile, const std::vector<double>& ratios,
               const std::vector<double>& steps)
{
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (steps[i] < 0.1 || (i > 0 && steps[i] <= steps[i - 1] + 0.1))
        {
            std::fprintf(stderr, "the steps must come 0.1 s or more into the recording and apart\n");
            return 2;
        }
    std::optional<MonoRecording> in, out;
    if (!readBothAtOneRate(inFile, outFile, in, out))
        return 2;
    const int rate = static_cast<int>(in->sampleRate);
    // Uncompensated, the plug-in's latency (over 10 ms) would show here.
    const double lag = voiceanalysis::bestLagSeconds(in->samples, out->samples, rate, 0.2);
    std::printf("delay %.2f ms\n", lag * 1000.0);
    bool pass = std::abs(lag) < 0.002;

    // Frames within 50 ms of a step straddle it.
    const double frame = 0.01;
    const auto inTrack = voiceanalysis::f0Track(in->samples, rate, frame, 65.0f, 1000.0f);
    const auto outTrack = voiceanalysis::f0Track(out->samples, rate, frame, 65.0f, 1200.0f);
    for (std::size_t i = 0; i < ratios.size(); ++i)
    {
        const double from = i == 0 ? 0.0 : steps[i - 1] + 0.05;
        const double to = i == steps.size() ? static_cast<double>(inTrack.size()) * frame : steps[i] - 0.05;
        const auto stats = ratioOver(inTrack, outTrack, static_cast<std::size_t>(from / frame),
                                     static_cast<std::size_t>(to / frame), ratios[i]);
        std::printf("x%.2f from %.2f s to %.2f s: %d voiced frames, F0 ratio %.3f (%.0f%% within 5%%)\n",
                    ratios[i], from, to, stats.frames, stats.median, stats.fractionWithin * 100.0);
        pass = pass && stats.frames > 20 && std::abs(stats.median / ratios[i] - 1.0) < 0.03 &&
               stats.fractionWithin > 0.6;
    }

    // The steps at 1 ms frames: the output's tracker reaches down to the
    // lowest converted voice only, which keeps its window short.
    const double fine = 0.001;
    const double lowestRatio = *std::min_element(ratios.begin(), ratios.end());
    const auto inFine = voiceanalysis::f0Track(in->samples, rate, fine, 65.0f, 1000.0f);
    const auto outFine =
        voiceanalysis::f0Track(out->samples, rate, fine, static_cast<float>(65.0 * lowestRatio), 1200.0f);
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        const auto r = voiceanalysis::stepResponse(inFine, outFine, fine, steps[i], ratios[i], ratios[i + 1],
                                                   0.05, 0.03, 0.1);
        if (std::isnan(r.reached))
            std::printf("x%.2f to x%.2f at %.3f s: not reached within 0.1 s (or no voice there)\n", ratios[i],
                        ratios[i + 1], steps[i]);
        else
            std::printf("x%.2f to x%.2f at %.3f s: reached %+.0f ms after the step\n", ratios[i],
                        ratios[i + 1], steps[i], r.reached * 1000.0);
        pass = pass && std::abs(r.reached) <= heardWithinSeconds; // false for NaN
    }
    return pass ? 0 : 1;
}

// The shift (B later by it when positive, up to 0.1 s either way) at which B
// holds A's samples exactly over their overlap (the first channel), or 0.
int sameSamplesShifted(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    const int length = a.getNumSamples();
    const float* x = a.getReadPointer(0);
    const float* y = b.getReadPointer(0);
    for (int shift = -4800; shift <= 4800; ++shift)
    {
        if (shift == 0)
            continue;
        bool same = true;
        bool heard = false;
        for (int i = std::max(0, -shift); same && i < std::min(length, length - shift); ++i)
        {
            same = x[i] == y[i + shift];
            heard = heard || x[i] != 0.0f;
        }
        if (same && heard)
            return shift;
    }
    return 0;
}

int sameSamples(const juce::File& a, const juce::File& b)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> readerA(formats.createReaderFor(a));
    std::unique_ptr<juce::AudioFormatReader> readerB(formats.createReaderFor(b));
    if (readerA == nullptr || readerB == nullptr)
    {
        std::fprintf(stderr, "cannot read %s and %s\n", a.getFullPathName().toRawUTF8(),
                     b.getFullPathName().toRawUTF8());
        return 2;
    }
    const auto channels = static_cast<int>(readerA->numChannels);
    const auto length = static_cast<int>(readerA->lengthInSamples);
    if (readerB->numChannels != readerA->numChannels || readerB->lengthInSamples != readerA->lengthInSamples)
    {
        std::printf("different shapes: %d x %d against %u x %lld\n", channels, length, readerB->numChannels,
                    static_cast<long long>(readerB->lengthInSamples));
        return 1;
    }
    juce::AudioBuffer<float> bufferA(channels, length);
    juce::AudioBuffer<float> bufferB(channels, length);
    readerA->read(&bufferA, 0, length, 0, true, true);
    readerB->read(&bufferB, 0, length, 0, true, true);
    long differing = 0;
    float largest = 0.0f;
    int firstDiffering = -1;
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < length; ++i)
        {
            const float difference = std::abs(bufferA.getSample(channel, i) - bufferB.getSample(channel, i));
            if (bufferA.getSample(channel, i) != bufferB.getSample(channel, i))
            {
                ++differing;
                largest = std::max(largest, difference);
                if (firstDiffering < 0 || i < firstDiffering)
                    firstDiffering = i;
            }
        }
    if (differing == 0)
    {
        std::printf("%d x %d samples, bit for bit the same\n", channels, length);
        return 0;
    }
    std::printf("%ld samples differ, from sample %d on, by up to %g\n", differing, firstDiffering,
                static_cast<double>(largest));
    const int shift = sameSamplesShifted(bufferA, bufferB);
    if (shift != 0)
        std::printf("B holds A's samples %d samples %s\n", std::abs(shift), shift > 0 ? "later" : "earlier");
    return 1;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: vocalith_host_probe lv2-preset BLOCK DIR | pad IN OUT BEFORE AFTER | "
                 "check-voice IN OUT RATIO | check-steps IN OUT RATIO [SECONDS RATIO]... | same A B\n");
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    const juce::StringArray args(argv + 1, argc - 1);
    const auto file = [&](int i) { return juce::File::getCurrentWorkingDirectory().getChildFile(args[i]); };
    if (args.size() == 3 && args[0] == "lv2-preset")
        return writeLv2Preset(file(1), file(2));
    if (args.size() == 5 && args[0] == "pad")
        return pad(file(1), file(2), args[3].getDoubleValue(), args[4].getDoubleValue());
    if (args.size() == 4 && args[0] == "check-voice")
        return checkVoice(file(1), file(2), args[3].getDoubleValue());
    if (args.size() >= 6 && args.size() % 2 == 0 && args[0] == "check-steps")
    {
        std::vector<double> ratios, steps;
        for (int i = 3; i < args.size(); ++i)
            (i % 2 == 1 ? ratios : steps).push_back(args[i].getDoubleValue());
        return checkSteps(file(1), file(2), ratios, steps);
    }
    if (args.size() == 3 && args[0] == "same")
        return sameSamples(file(1), file(2));
    return usage();
}

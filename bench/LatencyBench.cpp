// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// latency-bench [--live] [RECORDING...]: the delay of the converted voice,
// reported and measured, with standard and low latency.
// Offline (always): per Quality and device block (64, 128, 256, 512), speech
// at 48 kHz (default: the two PTDB recordings) through the processor as a
// host drives it, its whole output kept (the hop queue included): what the
// plug-in reports, what the app's settings line adds for a JACK device (one
// period in, one out synchronous, two out asynchronous), the delay measured
// from the loudness envelopes and from the F0 contours, and the share of
// frames within 2 % and 5 % of x1.5.
// --live: the real app at Quality High on a JACK server with its dummy back
// end (asynchronous, as jackd runs by default, and synchronous) and on a
// private PipeWire, at periods 64 to 512: its own delay measured from speech
// played in and recorded in the same cycles, the device ports' latency the
// server reports around it, the app's settings line, and the accuracy.
#include "processor/AudioFileReading.h"
#include "processor/HopAligner.h"
#include "processor/VoiceRenderer.h"
#include "support/LiveLatency.h"
#include "support/PrivateDisplay.h"
#include "support/TestData.h"
#include "support/VoiceAnalysis.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace vocalith;

namespace
{
constexpr int rate = 48000;
constexpr int blocks[] = {64, 128, 256, 512};
constexpr const char* qualityNames[] = {"Very Low", "Low", "Middle", "High", "Very High", "Ultimate"};

struct Recording
{
    std::string name;
    std::vector<float> samples;
    std::vector<float> track; // the input's F0, slips and stray edges undone
};

struct Converted
{
    std::vector<float> out; // as long as the input, the queue's hop included
    int reported = 0;       // the processor's latency to the host, samples
    int queue = 0;
};

// The processor as a host drives it, every output sample kept.
Converted convert(const std::vector<float>& voice, const RenderSettings& settings)
{
    VoiceRenderer renderer(rate, settings);
    auto& processor = renderer.getProcessor();
    Converted c;
    c.reported = processor.getLatencySamples();
    c.queue = processor.getQueueLatency();
    juce::AudioBuffer<float> buffer(2, settings.blockSize);
    juce::MidiBuffer midi;
    for (std::size_t start = 0; start < voice.size(); start += static_cast<std::size_t>(settings.blockSize))
    {
        const int n = static_cast<int>(std::min<std::size_t>(settings.blockSize, voice.size() - start));
        juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), 2, n);
        block.clear();
        block.copyFrom(0, 0, voice.data() + start, n);
        processor.processBlock(block, midi);
        c.out.insert(c.out.end(), block.getReadPointer(0), block.getReadPointer(0) + n);
    }
    return c;
}

struct Measured
{
    double loudnessMs = 0.0, f0Ms = 0.0, within2 = 0.0, within5 = 0.0;
};

Measured measure(const Recording& in, const std::vector<float>& out)
{
    // The F0 contour searched 12 ms either side of the loudness lag, as the live latency test searches it.
    voiceanalysis::Alignment alignment;
    alignment.pitchRadiusSeconds = 0.012;
    const auto compared = voiceanalysis::alignedComparison(in.samples, in.track, out, rate, 1.5, alignment);
    return {1000.0 * compared.loudnessLagSeconds, 1000.0 * compared.lagSeconds,
            compared.within2.fractionWithin, compared.within5.fractionWithin};
}

std::vector<Recording> recordings(const std::vector<std::string>& files)
{
    std::vector<Recording> result;
    for (const auto& file : files)
    {
        const auto read = readLeftChannel(juce::File::getCurrentWorkingDirectory().getChildFile(file));
        if (!read.has_value() || static_cast<int>(read->sampleRate) != rate)
        {
            std::fprintf(stderr, "latency-bench: %s: not a recording at %d Hz (resample it first)\n",
                         file.c_str(), rate);
            std::exit(2);
        }
        Recording r;
        r.name = juce::File(file).getFileNameWithoutExtension().toStdString();
        r.samples = read->samples;
        r.samples.resize(r.samples.size() + rate / 2, 0.0f); // the last syllable comes out too
        r.track = voiceanalysis::referenceF0Track(r.samples, rate);
        result.push_back(std::move(r));
    }
    return result;
}

double ms(int samples) { return 1000.0 * samples / rate; }

void offline(const std::vector<Recording>& voices)
{
    std::printf("Offline, %d Hz, pitch x1.5, through the processor as a host drives it; delays per recording "
                "(",
                rate);
    for (std::size_t k = 0; k < voices.size(); ++k)
        std::printf("%s%s", k ? " / " : "", voices[k].name.c_str());
    std::printf("), accuracy averaged over them.\nThe app's line for a JACK device: one period in, one out "
                "(synchronous) or two out (asynchronous, jackd's default).\n\n");
    std::printf("| latency | Quality | block | plug-in reports ms | app line ms sync / async | measured "
                "loudness ms | measured F0 ms | within 2 %% | within 5 %% "
                "|\n|---|---|---|---|---|---|---|---|---|\n");
    for (const bool low : {false, true})
        for (int quality = 0; quality <= 5; ++quality)
            for (const int block : blocks)
            {
                RenderSettings settings;
                settings.pitchRatio = 1.5f;
                settings.quality = static_cast<float>(quality);
                settings.refinedPitchTracking = true;
                settings.lowLatency = low;
                settings.blockSize = block;
                std::string loudness, f0;
                double within2 = 0.0, within5 = 0.0;
                int reported = 0, app = 0;
                for (const auto& voice : voices)
                {
                    const auto converted = convert(voice.samples, settings);
                    reported = converted.reported;
                    // The app's device blocks are steady: its queue is shorter than a plug-in's hop.
                    app = reported - converted.queue + HopAligner::leadFor(converted.queue, block);
                    const auto m = measure(voice, converted.out);
                    char cell[32];
                    std::snprintf(cell, sizeof cell, "%s%.1f", loudness.empty() ? "" : " / ", m.loudnessMs);
                    loudness += cell;
                    std::snprintf(cell, sizeof cell, "%s%.1f", f0.empty() ? "" : " / ", m.f0Ms);
                    f0 += cell;
                    within2 += m.within2 / static_cast<double>(voices.size());
                    within5 += m.within5 / static_cast<double>(voices.size());
                }
                std::printf("| %s | %s | %d | %.1f | %.1f / %.1f | %s | %s | %.1f | %.1f |\n",
                            low ? "low" : "standard", qualityNames[quality], block, ms(reported),
                            ms(app + 2 * block), ms(app + 3 * block), loudness.c_str(), f0.c_str(),
                            100.0 * within2, 100.0 * within5);
                std::fflush(stdout);
            }
}

void live(const Recording& voice)
{
    using namespace liveapp;
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getNonexistentChildFile("vocalith-latency-bench", "", false);
    folder.createDirectory();
    PrivateDisplay display(folder.getChildFile("xvfb.log").getFullPathName().toStdString());
    if (!display.started())
    {
        std::fprintf(stderr, "latency-bench: Xvfb did not start\n");
        return;
    }
    std::printf("\nThe app at Quality High, %s, pitch x1.5: its own delay measured (voice played in and "
                "recorded in the same cycles), plus the device ports' latency the server reports; takes "
                "that missed cycles taken again (up to 3).\n\n",
                voice.name.c_str());
    std::printf("| server | period | latency | app measured ms (loudness / F0) | device ports ms | end to "
                "end ms | app's line ms | within 2 %% | within 5 %% | xruns "
                "|\n|---|---|---|---|---|---|---|---|---|---|\n");
    const std::pair<Server, const char*> servers[] = {
        {Server::jack, "JACK dummy"}, {Server::jackSync, "JACK dummy -S"}, {Server::pipewire, "PipeWire"}};
    // Without its silent tail: the probe adds its own.
    const std::vector<float> played(voice.samples.begin(), voice.samples.end() - rate / 2);
    for (const auto& [server, name] : servers)
        for (const int period : blocks)
            for (const bool low : {false, true})
            {
                const LatencyRun run{server, period, 3.0f, low};
                const auto take = measureAppLatencyRobustly(
                    run, played,
                    folder
                        .getChildFile(juce::String(name).removeCharacters(" -") + juce::String(period) +
                                      (low ? "low" : "standard"))
                        .getFullPathName()
                        .toStdString(),
                    display.name(), 3);
                if (!take.complete)
                {
                    std::printf("| %s | %d | %s | (no take) | | | | | | |\n", name, period,
                                low ? "low" : "standard");
                    continue;
                }
                std::printf("| %s | %d | %s | %.1f / %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %d |\n", name,
                            period, low ? "low" : "standard", take.appMs, take.appF0Ms, take.deviceMs,
                            take.endToEndMs(), take.lineMs, 100.0 * take.within2, 100.0 * take.within5,
                            take.xruns);
                std::fflush(stdout);
            }
    folder.deleteRecursively();
}
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    bool liveToo = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--live")
            liveToo = true;
        else if (a == "--help" || (!a.empty() && a[0] == '-'))
        {
            std::fprintf(stderr, "usage: latency-bench [--live] [RECORDING.wav...]  (48 kHz recordings)\n");
            return a == "--help" ? 0 : 2;
        }
        else
            files.push_back(a);
    }
    if (files.empty())
        files = {testdata::path("en_male_ptdb_M01_sa1.wav"), testdata::path("en_female_ptdb_F01_sa1.wav")};
    const auto voices = recordings(files);
    offline(voices);
    if (liveToo)
        live(voices.front());
    return 0;
}

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// gap-bench [--quality N] [--latency low|standard] [--list] FILE|FOLDER...: converts
// each recording at pitch x0.75, x1, x1.5 and x2 (formant x1) and prints, per
// recording and ratio, the share of the input's sounding 10 ms frames (above
// -40 dBFS) in which the output holds a silent run (below -80 dBFS) of 1 ms
// or more, then the mean per ratio. The output is aligned by its measured
// delay. --list also prints each such run (input time and length).
#include "RecordingFiles.h"
#include "SilentRuns.h"
#include "processor/AudioFileReading.h"
#include "processor/VoiceRenderer.h"
#include "support/VoiceAnalysis.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace vocalith;

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    float quality = 3.0f;
    bool lowLatency = true;
    bool list = false;
    std::optional<float> noiseGate;
    std::vector<juce::File> files;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--quality" && i + 1 < argc)
            quality = std::stof(argv[++i]);
        else if (a == "--latency" && i + 1 < argc)
            lowLatency = std::string(argv[++i]) != "standard";
        else if (a == "--list")
            list = true;
        else if (a == "--noise-gate" && i + 1 < argc)
            noiseGate = std::stof(argv[++i]);
        else
            addRecordings(files, a);
    }
    if (files.empty())
    {
        std::fprintf(stderr,
                     "usage: gap-bench [--quality N] [--latency low|standard] [--list] FILE|FOLDER...\n");
        return 2;
    }
    constexpr float ratios[] = {0.75f, 1.0f, 1.5f, 2.0f};
    std::printf("Quality %d, %s latency: %% of the input's sounding frames with a silent run of 1 ms or "
                "more in the output\n\n| recording | x0.75 | x1 | x1.5 | x2 |\n|---|---|---|---|---|\n",
                static_cast<int>(quality), lowLatency ? "low" : "standard");
    std::map<float, double> sums;
    for (const auto& file : files)
    {
        const auto recording = readLeftChannel(file);
        if (!recording)
        {
            std::fprintf(stderr, "cannot read %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        std::printf("| %s |", file.getFileNameWithoutExtension().toRawUTF8());
        std::string listed;
        for (const float ratio : ratios)
        {
            RenderSettings settings;
            settings.pitchRatio = ratio;
            settings.quality = quality;
            settings.refinedPitchTracking = true;
            settings.lowLatency = lowLatency;
            settings.noiseGateDecibels = noiseGate;
            const auto out = renderVoice(recording->samples, recording->sampleRate, settings);
            const double lag =
                voiceanalysis::bestLagSeconds(recording->samples, out, recording->sampleRate, 0.2);
            const auto found = silentruns::silentRunsInSound(
                recording->samples, out, recording->sampleRate,
                static_cast<std::ptrdiff_t>(std::lround(lag * recording->sampleRate)));
            sums[ratio] += found.share;
            std::printf(" %.2f |", 100.0 * found.share);
            for (const auto& [start, length] : found.runs)
            {
                char line[96];
                std::snprintf(line, sizeof line, "  x%.2f: %.3f s, %.2f ms\n", ratio, start, 1000.0 * length);
                listed += line;
            }
            std::fflush(stdout);
        }
        std::printf("\n");
        if (list)
            std::printf("%s", listed.c_str());
    }
    std::printf("| mean |");
    for (const float ratio : ratios)
        std::printf(" %.2f |", 100.0 * sums[ratio] / static_cast<double>(files.size()));
    std::printf("\n");
    return 0;
}

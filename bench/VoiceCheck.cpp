// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// voice-check FILE|FOLDER...: converts each recording with every factory
// voice, as `vocalith-render --voice NAME` does, and measures the result with
// the independent voice analysis: the median output/input F0 ratio over the
// frames voiced in both, the share of those frames within 5 % of the voice's
// pitch ratio, and the spectral-envelope (formant) shift. Prints one
// Markdown row per recording and voice: the figures the README's voice
// table quotes and the voices were tuned by.
#include "RecordingFiles.h"
#include "processor/AudioFileReading.h"
#include "processor/FactoryVoices.h"
#include "processor/VoiceRenderer.h"
#include "support/VoiceAnalysis.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace vocalith;

namespace
{
struct VoiceMeasurement
{
    voiceanalysis::RatioStats f0;
    double envelope = 0.0;
};

VoiceMeasurement measure(const MonoRecording& in, const FactoryVoice& voice)
{
    RenderSettings settings;
    settings.voice = voice.name;
    const auto out = renderVoice(in.samples, in.sampleRate, settings);
    const int rate = static_cast<int>(in.sampleRate);
    const auto inTrack = voiceanalysis::referenceF0Track(in.samples, rate);
    return {voiceanalysis::alignedComparison(in.samples, inTrack, out, rate, voice.pitchRatio).within5,
            voiceanalysis::envelopeShift(in.samples, out, rate)};
}

std::vector<juce::File> recordingsIn(int argc, char** argv)
{
    std::vector<juce::File> files;
    for (int i = 1; i < argc; ++i)
        addRecordings(files, argv[i]);
    return files;
}
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto files = recordingsIn(argc, argv);
    if (files.empty())
    {
        std::fprintf(stderr, "usage: voice-check FILE|FOLDER...\n");
        return 2;
    }
    std::printf(
        "| recording | voice | pitch asked | F0 ratio | within 5 %% | formant asked | envelope shift | "
        "frames |\n|---|---|---|---|---|---|---|---|\n");
    for (const auto& file : files)
    {
        const auto recording = readLeftChannel(file);
        if (!recording)
        {
            std::fprintf(stderr, "cannot read %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        for (const auto& voice : factoryVoices())
        {
            const auto m = measure(*recording, voice);
            const auto formant =
                voice.formantAtLowF0 == voice.formantAtHighF0
                    ? juce::String(voice.formantAtLowF0, 2)
                    : juce::String(voice.formantAtLowF0, 2) + "-" + juce::String(voice.formantAtHighF0, 2);
            std::printf("| %s | %s | %.2f | %.3f | %.1f | %s | %.3f | %d |\n",
                        file.getFileNameWithoutExtension().toRawUTF8(), voice.name,
                        static_cast<double>(voice.pitchRatio), m.f0.median, 100.0 * m.f0.fractionWithin,
                        formant.toRawUTF8(), m.envelope, m.f0.frames);
            std::fflush(stdout);
        }
    }
    return 0;
}

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// conversion-check FILE...: converts each recording through the processor
// (pitch x1.5; formant x1.25) and measures the result with the independent
// voice analysis: the output/input F0 ratio on frames voiced in both, and the
// spectral-envelope shift. Prints one row per recording and setting.
#include "processor/AudioFileReading.h"
#include "processor/VoiceRenderer.h"
#include "support/VoiceAnalysis.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <optional>

namespace
{
struct Measurement
{
    voiceanalysis::RatioStats f0;
    double envelope = 0.0;
    double delayMs = 0.0;
};

Measurement measure(const MonoRecording& in, const std::vector<float>& out, double pitchRatio)
{
    constexpr double step = 0.01;
    Measurement m;
    const double lag = voiceanalysis::bestLagSeconds(in.samples, out, in.sampleRate, 0.2);
    m.delayMs = 1000.0 * lag;
    const auto skip = static_cast<std::size_t>(std::max(0.0, lag) * in.sampleRate);
    const std::vector<float> aligned(out.begin() + static_cast<std::ptrdiff_t>(std::min(skip, out.size())),
                                     out.end());
    // Above 65 Hz: two of the recordings carry mains hum below their voice.
    const auto inTrack = voiceanalysis::f0Track(in.samples, in.sampleRate, step, 65.0f, 1000.0f);
    const auto outTrack = voiceanalysis::f0Track(aligned, in.sampleRate, step, 65.0f, 1200.0f);
    m.f0 = voiceanalysis::compareF0(inTrack, outTrack, pitchRatio, 0.05, 0);
    m.envelope = voiceanalysis::envelopeShift(in.samples, out, in.sampleRate);
    return m;
}
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: conversion-check [--quality N] FILE...\n");
        return 2;
    }
    float quality = 0.0f;
    std::printf("%-50s %-22s %8s | %8s %10s %7s | %9s\n", "recording", "setting", "delay ms", "F0 ratio",
                "within 5%", "frames", "envelope");
    for (int i = 1; i < argc; ++i)
    {
        if (std::string(argv[i]) == "--quality" && i + 1 < argc)
        {
            quality = std::stof(argv[++i]);
            continue;
        }
        const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(argv[i]);
        const auto recording = readLeftChannel(file);
        if (!recording)
        {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        struct Setting
        {
            const char* name;
            float pitch, formant;
        };
        for (const Setting& s : {Setting{"pitch 1.5", 1.5f, 1.0f}, Setting{"formant 1.25", 1.0f, 1.25f}})
        {
            RenderSettings settings;
            settings.pitchRatio = s.pitch;
            settings.formantRatio = s.formant;
            settings.quality = quality;
            const auto out = renderVoice(recording->samples, recording->sampleRate, settings);
            const auto m = measure(*recording, out, s.pitch);
            std::printf("%-50s %-22s %8.1f | %8.3f %9.1f%% %7d | %9.3f\n", file.getFileName().toRawUTF8(),
                        (std::string(s.name) + " q" + std::to_string(static_cast<int>(quality))).c_str(),
                        m.delayMs, m.f0.median, 100.0 * m.f0.fractionWithin, m.f0.frames, m.envelope);
        }
    }
    return 0;
}

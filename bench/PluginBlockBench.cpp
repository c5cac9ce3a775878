// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// plugin-block-bench: CPU per second of audio at Quality High through the
// processor as a plug-in wrapper runs it, for host maximum blocks of 1, 64,
// 512, 4096 and 8192 samples, against the desktop app's processor with its
// block of 512, measured in the same run. Real speech at 48 kHz, pitch x1.5.
// Prints figures only: each is the best of several passes of thread CPU time.
#include "BenchTiming.h"
#include "processor/TransvoxAudioProcessor.h"
#include "support/TestData.h"

#include <juce_events/juce_events.h>

#include <cstdio>

using namespace vocalith;

namespace
{
constexpr double rate = 48000.0;
constexpr float qualityHigh = 3.0f;
constexpr int passes = 5;

std::unique_ptr<TransvoxAudioProcessor> makeProcessor(juce::AudioProcessor::WrapperType wrapper, int block)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
    auto p = std::make_unique<TransvoxAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    auto* quality = p->getValueTreeState().getParameter("new_quality");
    quality->setValueNotifyingHost(quality->convertTo0to1(qualityHigh));
    p->getValueTreeState().getParameter("pitch")->setValueNotifyingHost(0.75f);
    p->setPlayConfigDetails(2, 2, rate, block);
    p->prepareToPlay(rate, block);
    return p;
}

// Thread CPU seconds per second of audio, the voice played in whole blocks on both channels.
double cpuPerSecond(TransvoxAudioProcessor& p, const std::vector<float>& voice, int block)
{
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    const std::size_t blocks = voice.size() / static_cast<std::size_t>(block);
    const double start = benchtiming::threadCpuSeconds();
    for (std::size_t b = 0; b < blocks; ++b)
    {
        const float* in = voice.data() + b * static_cast<std::size_t>(block);
        buffer.copyFrom(0, 0, in, block);
        buffer.copyFrom(1, 0, in, block);
        p.processBlock(buffer, midi);
    }
    const double seconds = static_cast<double>(blocks * static_cast<std::size_t>(block)) / rate;
    return (benchtiming::threadCpuSeconds() - start) / seconds;
}

struct Setting
{
    const char* name;
    juce::AudioProcessor::WrapperType wrapper;
    int block;
};
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 0.0, 8.0);
    const Setting settings[] = {
        {"app, block 512", juce::AudioProcessor::wrapperType_Standalone, 512},
        {"plug-in, host maximum 1", juce::AudioProcessor::wrapperType_VST3, 1},
        {"plug-in, host maximum 64", juce::AudioProcessor::wrapperType_VST3, 64},
        {"plug-in, host maximum 512", juce::AudioProcessor::wrapperType_VST3, 512},
        {"plug-in, host maximum 4096", juce::AudioProcessor::wrapperType_VST3, 4096},
        {"plug-in, host maximum 8192", juce::AudioProcessor::wrapperType_VST3, 8192},
    };
    std::vector<std::unique_ptr<TransvoxAudioProcessor>> processors;
    for (const auto& s : settings)
        processors.push_back(makeProcessor(s.wrapper, s.block));

    // Passes interleave the settings, so that a busy moment of the machine
    // does not fall on one setting alone; each keeps its best pass.
    std::vector<double> best(std::size(settings), 1e9);
    for (int pass = 0; pass < passes; ++pass)
        for (std::size_t i = 0; i < std::size(settings); ++i)
            best[i] = std::min(best[i], cpuPerSecond(*processors[i], voice, settings[i].block));

    const double reference = benchtiming::referenceSeconds();
    std::printf("Quality High, 48 kHz, %.0f s of speech, best of %d passes; reference workload %.4f s\n",
                static_cast<double>(voice.size()) / rate, passes, reference);
    std::printf("%-28s %8s %14s %10s %10s\n", "setting", "latency", "CPU s per s", "vs app", "vs ref");
    for (std::size_t i = 0; i < std::size(settings); ++i)
        std::printf("%-28s %8d %14.5f %9.3fx %9.3fx\n", settings[i].name, processors[i]->getLatencySamples(),
                    best[i], best[i] / best[0], best[i] / reference);
    return 0;
}

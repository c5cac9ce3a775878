// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// block-change-bench: how the desktop app should meet a device whose block
// length changes at run time (a sound server moving its quantum every 0.7 s
// through 512, 256, 1024, 128 and 480 samples). Two ways, on real speech at
// pitch x1.5:
//   queue      - the processor's one-hop queue; the engine keeps running.
//   re-prepare - the engine rebuilt for each new block length on the message
//                thread; the first block of a new length arrives before the
//                rebuild and is lost, and the new engine starts empty.
// Prints the delay, the converted F0 against the input's, and the share of
// the input's voiced frames that come out voiced.
#include "engine/VoiceEngine.h"
#include "processor/TransvoxAudioProcessor.h"
#include "support/TestData.h"
#include "support/VoiceAnalysis.h"

#include <juce_events/juce_events.h>

#include <cstdio>

using namespace vocalith;

namespace
{
constexpr double rate = 48000.0;
constexpr float pitchRatio = 1.5f;
const int quanta[] = {512, 256, 1024, 128, 480};

std::vector<int> blockLengths(std::size_t total)
{
    std::vector<int> lengths;
    std::size_t used = 0, segmentStart = 0;
    std::size_t q = 0;
    while (used < total)
    {
        if (used - segmentStart >= static_cast<std::size_t>(0.7 * rate))
        {
            segmentStart = used;
            q = (q + 1) % std::size(quanta);
        }
        const int n =
            static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(quanta[q]), total - used));
        lengths.push_back(n);
        used += static_cast<std::size_t>(n);
    }
    return lengths;
}

std::vector<float> throughQueue(const std::vector<float>& voice, float quality, int& latency)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
    TransvoxAudioProcessor p;
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    auto* q = p.getValueTreeState().getParameter("new_quality");
    q->setValueNotifyingHost(q->convertTo0to1(quality));
    p.getValueTreeState().getParameter("pitch")->setValueNotifyingHost(0.75f);
    p.setPlayConfigDetails(2, 2, rate, quanta[0]);
    p.prepareToPlay(rate, quanta[0]);
    latency = p.getQueueLatency();

    std::vector<float> out(voice.size());
    juce::AudioBuffer<float> buffer(2, 4096);
    juce::MidiBuffer midi;
    std::size_t start = 0;
    for (const int n : blockLengths(voice.size()))
    {
        buffer.setSize(2, n, false, false, true);
        buffer.copyFrom(0, 0, voice.data() + start, n);
        buffer.copyFrom(1, 0, voice.data() + start, n);
        p.processBlock(buffer, midi);
        std::copy_n(buffer.getReadPointer(0), n, out.data() + start);
        start += static_cast<std::size_t>(n);
    }
    return out;
}

std::unique_ptr<VoiceEngine> engineFor(float quality, int block)
{
    EngineSettings settings;
    settings.quality = quality;
    settings.blockSize = block;
    settings.sampleRate = rate;
    settings.pitchRatio = pitchRatio;
    auto engine = std::make_unique<VoiceEngine>(makeEngineConfig(settings));
    engine->getDetector().setZeroCrossThreshold(10);
    return engine;
}

std::vector<float> throughRePrepare(const std::vector<float>& voice, float quality, int& lostSamples)
{
    std::vector<float> out(voice.size(), 0.0f);
    std::unique_ptr<VoiceEngine> engine;
    int preparedFor = 0;
    lostSamples = 0;
    std::size_t start = 0;
    for (const int n : blockLengths(voice.size()))
    {
        if (n != preparedFor && engine != nullptr && preparedFor != 0 && n != 0 && start + n < voice.size())
        {
            // The change is seen in this callback; the rebuild follows on the message thread.
            engine.reset();
            lostSamples += n;
            preparedFor = n;
            start += static_cast<std::size_t>(n);
            continue;
        }
        if (engine == nullptr)
        {
            engine = engineFor(quality, n);
            preparedFor = n;
        }
        engine->process(voice.data() + start, out.data() + start, n);
        start += static_cast<std::size_t>(n);
    }
    return out;
}

void report(const char* name, float quality, const std::vector<float>& voice, const std::vector<float>& out,
            double addedMs, int lostSamples)
{
    const auto inTrack = voiceanalysis::f0Track(voice, static_cast<int>(rate), 0.01, 65.0f, 1000.0f);
    const auto compared = voiceanalysis::alignedComparison(voice, inTrack, out, static_cast<int>(rate),
                                                           pitchRatio, voiceanalysis::loudnessAlignment());
    const double lag = compared.lagSeconds;
    const auto& f0 = compared.within5;
    int voicedIn = 0;
    for (const float f : inTrack)
        voicedIn += f > 0.0f ? 1 : 0;
    std::printf("%-11s %-7.0f %9.1f %10.1f %12d %10.3f %10.0f%% %13.0f%%\n", name, quality, lag * 1000.0,
                addedMs, lostSamples, f0.median, 100.0 * f0.fractionWithin,
                voicedIn > 0 ? 100.0 * f0.frames / voicedIn : 0.0);
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 0.0, 3.5);
    const auto female = testdata::speechSegment("en_female_ptdb_F01_sa1.wav", 0.0, 3.5);
    voice.insert(voice.end(), female.begin(), female.end());

    std::printf(
        "block lengths 512, 256, 1024, 128, 480, changing every 0.7 s; %.1f s of speech, pitch x%.1f\n",
        static_cast<double>(voice.size()) / rate, static_cast<double>(pitchRatio));
    std::printf("%-11s %-7s %9s %10s %12s %10s %11s %14s\n", "way", "quality", "delay ms", "queue ms",
                "lost samples", "F0 ratio", "within 5%", "voiced kept");
    for (const float quality : {0.0f, 3.0f})
    {
        int latency = 0, lost = 0;
        const auto queued = throughQueue(voice, quality, latency);
        report("queue", quality, voice, queued, 1000.0 * latency / rate, 0);
        const auto reprepared = throughRePrepare(voice, quality, lost);
        report("re-prepare", quality, voice, reprepared, 0.0, lost);
    }
    return 0;
}

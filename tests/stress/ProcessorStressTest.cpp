// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The whole processor under two threads, for a bounded number of message-
// thread actions. Its main purpose is to run under ThreadSanitizer (the test
// command builds it with -fsanitize=thread); the checks below hold in any build.
#include "support/ProcessorStress.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace
{
TEST(ProcessorStress, AudioThreadConvertsWhileTheMessageThreadChangesEverything)
{
    stress::Options options;
    options.messageActions = 240;
    const stress::Report report = stress::run(options);

    EXPECT_GT(report.blocks, 50);
    EXPECT_EQ(report.nonFiniteSamples, 0);
    EXPECT_GT(report.rebuilds, 0);
    EXPECT_GT(report.stateLoads, 0);
    EXPECT_GT(report.drags, 0);
    EXPECT_GT(report.snapshotsTaken, 0);
    // Pitch moves raced formant updates from the curve; one hop after the
    // last change the synthesizer must use the ratio both ask for.
    EXPECT_FLOAT_EQ(report.markRatio, report.expectedMarkRatio);

    // Figures only: timings in a sanitizer build say nothing about the real thing.
    std::printf("blocks %ld, longest processBlock %.0f us, 99th percentile %.0f us\n", report.blocks,
                stress::percentile(report.blockMicroseconds, 1.0),
                stress::percentile(report.blockMicroseconds, 0.99));
}

// Blocks much shorter than a hop, as hosts with tiny buffers send them: most
// only pass through the queue without the engine lock while the message
// thread rebuilds, so a rebuild must never free or reshape what they touch.
TEST(ProcessorStress, ShortBlocksBetweenHopsRaceNothingWhileTheEngineIsRebuilt)
{
    stress::Options options;
    options.messageActions = 120;
    options.blockLengths = {1, 5, 31, 64, 3, 17, 2, 100};
    const stress::Report report = stress::run(options);

    EXPECT_GT(report.blocks, 500);
    EXPECT_EQ(report.nonFiniteSamples, 0);
    EXPECT_GT(report.rebuilds, 0);
    EXPECT_GT(report.snapshotsTaken, 0);
    EXPECT_FLOAT_EQ(report.markRatio, report.expectedMarkRatio);
}

// Plays the voice on a thread of its own between a host's prepare and its
// next release, moving the Formant as a host's automation does, from the
// audio thread, so that the processor's timer shifts the curve meanwhile.
class HostAudio
{
public:
    HostAudio(TransvoxAudioProcessor& p, const std::vector<float>& v, int block)
        : processor(p), voice(v), worker([this, block] { play(block); })
    {
    }
    ~HostAudio()
    {
        running = false;
        worker.join();
    }
    long blocks() const { return played.load(); }
    long nonFinite() const { return nonFiniteSamples.load(); }

private:
    void play(int block)
    {
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        auto* formant = processor.getValueTreeState().getParameter(definitions::formant.id);
        std::size_t position = 0;
        for (long k = 0; running.load(); ++k)
        {
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < block; ++i)
                    buffer.setSample(channel, i,
                                     voice[(position + static_cast<std::size_t>(i)) % voice.size()]);
            position += static_cast<std::size_t>(block);
            if (k % 2 == 0)
                formant->setValueNotifyingHost(
                    0.5f + 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(k))));
            processor.processBlock(buffer, midi);
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < block; ++i)
                    if (!std::isfinite(buffer.getSample(channel, i)))
                        ++nonFiniteSamples;
            ++played;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    TransvoxAudioProcessor& processor;
    const std::vector<float>& voice;
    std::atomic<bool> running{true};
    std::atomic<long> played{0};
    std::atomic<long> nonFiniteSamples{0};
    std::thread worker;
};

// A host's own thread prepares, releases, resets, saves and restores the
// state and changes a rebuild setting, in a shuffled order, with audio
// playing between a prepare and the next release, while this (message)
// thread runs the processor's timers: the curve and the engine hand-over are
// never touched by two threads at once.
TEST(ProcessorStress, HostThreadCallsRaceNothingWhileTheTimersRun)
{
    const auto voice = testdata::speechSegment("en_female_ptdb_F01_sa1.wav", 3.0, 2.0);
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
    TransvoxAudioProcessor p;
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    p.setPlayConfigDetails(2, 2, 48000.0, 512);
    p.prepareToPlay(48000.0, 512);

    long prepares = 0, stateLoads = 0, blocks = 0, nonFinite = 0;
    std::atomic<bool> done{false};
    std::thread host(
        [&]
        {
            std::mt19937 rng(26);
            juce::MemoryBlock state;
            p.getStateInformation(state);
            int block = 512;
            auto audio = std::make_unique<HostAudio>(p, voice, block);
            const auto stopAudio = [&]
            {
                if (audio != nullptr)
                {
                    blocks += audio->blocks();
                    nonFinite += audio->nonFinite();
                    audio = nullptr;
                }
            };
            for (int step = 0; step < 80; ++step)
            {
                switch (rng() % 6)
                {
                case 0:
                {
                    stopAudio();
                    const double rate = rng() % 2 == 0 ? 48000.0 : 44100.0;
                    block = rng() % 2 == 0 ? 512 : 256;
                    p.setRateAndBufferSizeDetails(rate, block);
                    p.prepareToPlay(rate, block);
                    ++prepares;
                    audio = std::make_unique<HostAudio>(p, voice, block);
                    break;
                }
                case 1:
                    stopAudio();
                    p.releaseResources();
                    break;
                case 2:
                    p.reset();
                    break;
                case 3:
                    p.getStateInformation(state);
                    break;
                case 4:
                    p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
                    ++stateLoads;
                    break;
                case 5:
                    stress::setParameter(p, definitions::quality.id, static_cast<float>(rng() % 3));
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 15));
            }
            stopAudio();
            done = true;
        });
    while (!done)
        pumpMessagesFor(2);
    host.join();
    pumpMessagesFor(100);

    EXPECT_GT(prepares, 5);
    EXPECT_GT(stateLoads, 5);
    EXPECT_GT(blocks, 50);
    EXPECT_EQ(nonFinite, 0);
    // Still converting after it all: a prepared engine is in place.
    p.prepareToPlay(48000.0, 512);
    EXPECT_NE(p.getEngine(), nullptr);
}

struct RebuildCounter : TransvoxAudioProcessor::ProcessorListener
{
    void processorWillRebuild() override {}
    void processorDidRebuild() override { ++rebuilds; }
    std::atomic<int> rebuilds{0};
};

// A bounce on a host thread beside an editor's stand-in: each block hands
// the changes it sees (Formant moving, Quality stepping) to this (message)
// thread and waits for them, while the timers run here too.
TEST(ProcessorStress, OfflineBlocksHandTheirChangesToTheMessageThreadRacingNothing)
{
    const auto voice = testdata::speechSegment("en_female_ptdb_F01_sa1.wav", 3.0, 2.0);
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
    TransvoxAudioProcessor p;
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    p.setNonRealtime(true);
    p.setPlayConfigDetails(2, 2, 48000.0, 512);
    p.prepareToPlay(48000.0, 512);
    RebuildCounter counter;
    p.addListener(&counter);

    std::atomic<bool> done{false};
    long nonFinite = 0;
    std::thread render(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 512);
            juce::MidiBuffer midi;
            for (int k = 0; k < 200; ++k)
            {
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < 512; ++i)
                        buffer.setSample(channel, i,
                                         voice[(static_cast<std::size_t>(k) * 512 + i) % voice.size()]);
                stress::setParameter(p, definitions::formant.id, 0.4f + 0.001f * static_cast<float>(k));
                if (k % 50 == 25)
                    stress::setParameter(p, definitions::quality.id, static_cast<float>(k % 3));
                p.processBlock(buffer, midi);
                for (int i = 0; i < 512; ++i)
                    nonFinite += std::isfinite(buffer.getSample(0, i)) ? 0 : 1;
            }
            done = true;
        });
    while (!done)
        pumpMessagesFor(1);
    render.join();
    p.removeListener(&counter);
    EXPECT_EQ(nonFinite, 0);
    EXPECT_GE(counter.rebuilds.load(), 3);
}
} // namespace

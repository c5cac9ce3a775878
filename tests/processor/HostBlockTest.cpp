// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Hosts send blocks of any length up to the prepared size. Inside a plug-in
// the engine is fed whole hops through a one-hop queue: the output must be
// the direct conversion delayed by exactly one hop, sample for sample,
// whatever the block lengths, and that hop is the latency the host is told.
#include "engine/VoiceEngine.h"
#include "processor/HopAligner.h"
#include "processor/TransvoxAudioProcessor.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace
{
constexpr double rate = 48000.0;

std::vector<float> speech(double seconds = 1.5)
{
    return testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, seconds);
}

// Block lengths as hosts send them: single samples, odd sizes, the prepared
// maximum and everything between, changing from call to call.
std::vector<int> hostBlockLengths(std::size_t total, int maximum, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> any(1, maximum);
    const int favourites[] = {1, 2, 3, 7, 31, 100, 127, 255, maximum - 1, maximum};
    std::vector<int> lengths;
    std::size_t used = 0;
    for (std::size_t i = 0; used < total; ++i)
    {
        int n = i % 3 == 0 ? favourites[(i / 3) % std::size(favourites)] : any(random);
        n = std::clamp(n, 1, maximum);
        n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(n), total - used));
        lengths.push_back(n);
        used += static_cast<std::size_t>(n);
    }
    return lengths;
}

// The engine's own whole-hop output for the whole recording (its length a multiple of the hop).
std::vector<float> directConversion(const EngineConfig& config, std::vector<float> voice)
{
    voice.resize(voice.size() - voice.size() % static_cast<std::size_t>(config.hop));
    VoiceEngine engine(config);
    std::vector<float> out(voice.size());
    engine.process(voice.data(), out.data(), static_cast<int>(voice.size()));
    return out;
}

EngineConfig configFor(float quality, int block)
{
    EngineSettings settings;
    settings.quality = quality;
    settings.blockSize = block;
    settings.sampleRate = rate;
    settings.pitchRatio = 1.5f;
    settings.refinedPitch = true; // a new processor's choice
    return makeEngineConfig(settings);
}

// Expects out == reference delayed by `delay` samples, silence before.
void expectDelayedCopy(const std::vector<float>& out, const std::vector<float>& reference, int delay,
                       const std::string& what)
{
    ASSERT_GT(out.size(), static_cast<std::size_t>(delay));
    for (int i = 0; i < delay; ++i)
        ASSERT_EQ(out[static_cast<std::size_t>(i)], 0.0f) << what << ": sample " << i;
    const std::size_t compared = std::min(out.size() - static_cast<std::size_t>(delay), reference.size());
    ASSERT_GT(compared, reference.size() / 2) << what;
    for (std::size_t i = 0; i < compared; ++i)
        ASSERT_EQ(out[i + static_cast<std::size_t>(delay)], reference[i]) << what << ": sample " << i + delay;
}

struct PluginProcessor
{
    // Created as a plug-in wrapper creates it.
    PluginProcessor()
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
        processor = std::make_unique<TransvoxAudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    }
    std::unique_ptr<TransvoxAudioProcessor> processor;
};

void prepare(TransvoxAudioProcessor& p, float quality, int block, int channels = 2)
{
    auto* q = p.getValueTreeState().getParameter("new_quality");
    q->setValueNotifyingHost(q->convertTo0to1(quality));
    p.setPlayConfigDetails(channels, channels, rate, block);
    p.prepareToPlay(rate, block);
}

std::vector<float> runBlocks(TransvoxAudioProcessor& p, const std::vector<float>& voice,
                             const std::vector<int>& lengths, int channels)
{
    std::vector<float> out(voice.size());
    juce::AudioBuffer<float> buffer(channels, p.getBlockSize());
    juce::MidiBuffer midi;
    std::size_t start = 0;
    for (const int n : lengths)
    {
        buffer.setSize(channels, n, false, false, true);
        buffer.clear();
        buffer.copyFrom(0, 0, voice.data() + start, n);
        p.processBlock(buffer, midi);
        std::copy_n(buffer.getReadPointer(0), n, out.data() + start);
        start += static_cast<std::size_t>(n);
    }
    return out;
}
} // namespace

TEST(HopAligner, AnyBlockLengthsGiveTheDirectConversionOneHopLate)
{
    const auto voice = speech();
    for (const auto& [quality, block] : {std::pair{0.0f, 512}, {2.0f, 480}, {5.0f, 441}})
    {
        const auto config = configFor(quality, block);
        const auto reference = directConversion(config, voice);
        for (const bool inPlace : {false, true})
        {
            VoiceEngine engine(config);
            HopAligner aligner(config.hop);
            ASSERT_EQ(aligner.getLatency(), config.hop);
            std::vector<float> out(voice.size());
            std::size_t start = 0;
            for (const int n : hostBlockLengths(voice.size(), block, 7u))
            {
                float* destination = out.data() + start;
                if (inPlace)
                {
                    std::copy_n(voice.data() + start, n, destination);
                    aligner.process(engine, destination, destination, n);
                }
                else
                {
                    aligner.process(engine, voice.data() + start, destination, n);
                }
                start += static_cast<std::size_t>(n);
            }
            expectDelayedCopy(out, reference, config.hop,
                              "hop " + std::to_string(config.hop) + (inPlace ? " in place" : ""));
        }
    }
}

TEST(HostBlocks, PlugInReportsTheHopAsLatencyAndConvertsEverySample)
{
    const auto voice = speech();
    for (const auto& [quality, block] : {std::pair{0.0f, 512}, {3.0f, 1024}})
    {
        TransvoxAudioProcessor reference;
        prepare(reference, quality, block);
        EXPECT_FALSE(reference.alignsHostBlocks());
        EXPECT_EQ(reference.getLatencySamples(), 0) << "the desktop app reports no latency";
        const std::vector<int> whole(voice.size() / static_cast<std::size_t>(block), block);
        const auto direct = runBlocks(reference, voice, whole, 2);

        for (const int channels : {2, 1})
        {
            PluginProcessor plugin;
            auto& p = *plugin.processor;
            EXPECT_TRUE(p.alignsHostBlocks());
            prepare(p, quality, block, channels);
            const int hop = p.getEngine()->getHop();
            EXPECT_EQ(p.getLatencySamples(), hop);
            const auto out = runBlocks(p, voice, hostBlockLengths(voice.size(), block, 11u), channels);
            std::vector<float> wholeDirect(
                direct.begin(), direct.begin() + static_cast<std::ptrdiff_t>(whole.size()) * block);
            expectDelayedCopy(out, wholeDirect, hop,
                              "quality " + std::to_string(quality) + ", " + std::to_string(channels) +
                                  " channel(s)");
        }
    }
}

TEST(HostBlocks, BlockLongerThanPreparedIsConvertedWithoutHarm)
{
    PluginProcessor plugin;
    auto& p = *plugin.processor;
    prepare(p, 0.0f, 256);
    const auto voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.8, 0.5);
    const auto out = runBlocks(p, voice, {4096, 100, 9000, 256, 10548}, 2);
    for (const float sample : out)
        ASSERT_TRUE(std::isfinite(sample));
    EXPECT_GT(*std::max_element(out.begin() + 4196, out.end()), 0.01f)
        << "converted voice after the long blocks";
}

TEST(HostBlocks, StateWithAnotherQualityLoadedWhileRunningReportsTheNewHop)
{
    TransvoxAudioProcessor source;
    prepare(source, 3.0f, 512);
    juce::MemoryBlock state;
    source.getStateInformation(state);

    PluginProcessor plugin;
    auto& p = *plugin.processor;
    prepare(p, 0.0f, 512);
    EXPECT_EQ(p.getLatencySamples(), 512);
    p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_EQ(p.getEngine()->getHop(), 64);
    EXPECT_EQ(p.getLatencySamples(), 64);
}

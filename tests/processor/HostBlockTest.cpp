// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Hosts and sound servers send blocks of any length, changing from call to
// call and longer than prepared. The engine is fed whole hops through a
// one-hop queue: the output must be the direct conversion delayed by exactly
// one hop, sample for sample, whatever the block lengths. Inside plug-ins the
// hop follows Quality and the sample rate, never the host's maximum block.
#include "engine/VoiceEngine.h"
#include "processor/HopAligner.h"
#include "processor/TransvoxAudioProcessor.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

using namespace vocalith;

namespace
{
// Shared by configFor() and, as its default, prepare(), so a reference conversion and the
// processor compared with it run at the same rate.
constexpr double rate = 48000.0;

std::vector<float> speech(double seconds = 1.5)
{
    // The last argument is a length in seconds: 1.5 s at 48 kHz gives 72000 samples, which is no
    // whole number of 512-sample hops.
    return testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, seconds);
}

// Block lengths as hosts send them: single samples, odd sizes, the prepared
// maximum and everything between, changing from call to call.
std::vector<int> hostBlockLengths(std::size_t total, int maximum, unsigned seed)
{
    // A fixed seed repeats the same lengths on every run, so a failure at a given sample can be
    // reproduced.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> any(1, maximum);
    const int favourites[] = {1, 2, 3, 7, 31, 100, 127, 255, maximum - 1, maximum};
    std::vector<int> lengths;
    std::size_t used = 0;
    for (std::size_t i = 0; used < total; ++i)
    {
        // Blocks 0, 3, 6 and so on take the next favourite in order and the two after each are
        // random, so 30 blocks go once through the list.
        int n = i % 3 == 0 ? favourites[(i / 3) % std::size(favourites)] : any(random);
        // The fixed favourites can exceed a small maximum, and maximum - 1 is 0 when the maximum
        // is 1; both are brought back into 1..maximum.
        n = std::clamp(n, 1, maximum);
        // The last block is cut so that the lengths add up to exactly total. Callers advance
        // through the voice by these lengths without checking its end.
        n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(n), total - used));
        lengths.push_back(n);
        used += static_cast<std::size_t>(n);
    }
    return lengths;
}

// An engine set up as the processor sets up its own with default parameters.
std::unique_ptr<VoiceEngine> makeEngine(const EngineConfig& config)
{
    auto engine = std::make_unique<VoiceEngine>(config);
    engine->getDetector().setZeroCrossThreshold(10);
    return engine;
}

// The engine's own whole-hop output for the whole recording (its length a multiple of the hop).
std::vector<float> directConversion(const EngineConfig& config, std::vector<float> voice)
{
    // Drops the samples that do not fill a last hop: 72000 samples at hop 512 become 140 hops,
    // 71680 samples. The voice is taken by value, so the caller's recording keeps its length.
    voice.resize(voice.size() - voice.size() % static_cast<std::size_t>(config.hop));
    const auto engine = makeEngine(config);
    std::vector<float> out(voice.size());
    engine->process(voice.data(), out.data(), static_cast<int>(voice.size()));
    return out;
}

EngineConfig configFor(float quality, int block)
{
    EngineSettings settings;
    settings.quality = quality;
    settings.blockSize = block;
    settings.sampleRate = rate;
    settings.pitchRatio = 1.5f;
    settings.refinedPitch = true; // a new processor's choices
    settings.lowLatency = true;
    return makeEngineConfig(settings);
}

// Expects out == reference delayed by `delay` samples, silence before.
void expectDelayedCopy(const std::vector<float>& out, const std::vector<float>& reference, int delay,
                       const std::string& what)
{
    // A failed ASSERT here leaves only this helper; the calling test goes on to its next case.
    ASSERT_GT(out.size(), static_cast<std::size_t>(delay));
    for (int i = 0; i < delay; ++i)
        ASSERT_EQ(out[static_cast<std::size_t>(i)], 0.0f) << what << ": sample " << i;
    // The reference ends on a whole hop and the output begins with the delay, so only their
    // overlap is compared. With 72000 output samples, a reference of 71680 and a delay of 512,
    // that is 71488 samples.
    const std::size_t compared = std::min(out.size() - static_cast<std::size_t>(delay), reference.size());
    // Guards against a pass that compared next to nothing.
    ASSERT_GT(compared, reference.size() / 2) << what;
    // Exact equality is intended: queueing may move samples in time but must not change any of
    // them.
    for (std::size_t i = 0; i < compared; ++i)
        ASSERT_EQ(out[i + static_cast<std::size_t>(delay)], reference[i]) << what << ": sample " << i + delay;
}

// Created as the given wrapper (a plug-in format, the desktop app, or none
// for offline tools) creates it.
std::unique_ptr<TransvoxAudioProcessor> makeProcessor(juce::AudioProcessor::WrapperType wrapper)
{
    // JUCE hands this type to the next processor constructed, so it has to be set before the
    // constructor runs. It is put back afterwards so that a processor created directly later does
    // not inherit the wrapper.
    juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
    auto processor = std::make_unique<TransvoxAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

void prepare(TransvoxAudioProcessor& p, float quality, int block, int channels = 2, double sampleRate = rate)
{
    auto* q = p.getValueTreeState().getParameter("new_quality");
    // setValueNotifyingHost() takes a normalised 0..1 value, hence the conversion. The pitch value
    // below is already normalised.
    q->setValueNotifyingHost(q->convertTo0to1(quality));
    p.getValueTreeState().getParameter("pitch")->setValueNotifyingHost(0.75f); // ratio 1.5, as configFor()
    // Tells the processor its channels, rate and block size as a host would; runBlocks() later
    // reads the block size back through getBlockSize().
    p.setPlayConfigDetails(channels, channels, sampleRate, block);
    p.prepareToPlay(sampleRate, block);
}

// Device blocks as a sound server changing its quantum sends them: a few
// blocks of one length, then another, from 16 to 4096, most not whole hops.
std::vector<int> changingQuantum(std::size_t total)
{
    const int quanta[] = {512, 256, 1024, 128, 480, 16, 4096, 333, 64, 2000};
    std::vector<int> lengths;
    std::size_t used = 0;
    for (std::size_t i = 0; used < total; ++i)
    {
        // Each length is used for three blocks before the next. One round is 3 * 8909 = 26727
        // samples, so a 1.5 s voice passes through the list more than twice, and the 4096 blocks
        // exceed every size the tests using this list prepare.
        const int n =
            static_cast<int>(std::min<std::size_t>(quanta[(i / 3) % std::size(quanta)], total - used));
        lengths.push_back(n);
        used += static_cast<std::size_t>(n);
    }
    return lengths;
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
        // The last argument keeps the allocated memory when a block is shorter; a block longer
        // than the buffer makes it grow. The old output is then cleared, so a second channel goes
        // in silent and only the first carries the voice.
        buffer.setSize(channels, n, false, false, true);
        buffer.clear();
        buffer.copyFrom(0, 0, voice.data() + start, n);
        p.processBlock(buffer, midi);
        // Only the first channel is collected. Samples beyond the sum of the lengths stay zero.
        std::copy_n(buffer.getReadPointer(0), n, out.data() + start);
        start += static_cast<std::size_t>(n);
    }
    return out;
}
} // namespace

// Splits one recording into random blocks, through a separate input and in place, and compares
// each result with the single whole-recording conversion.
TEST(HopAligner, AnyBlockLengthsGiveTheDirectConversionOneHopLate)
{
    const auto voice = speech();
    for (const auto& [quality, block] : {std::pair{0.0f, 512}, {2.0f, 480}, {5.0f, 441}})
    {
        const auto config = configFor(quality, block);
        const auto reference = directConversion(config, voice);
        for (const bool inPlace : {false, true})
        {
            // The engine and the aligner both carry audio from call to call, so each pass starts
            // with new ones.
            const auto enginePointer = makeEngine(config);
            auto& engine = *enginePointer;
            HopAligner aligner(config.hop);
            ASSERT_EQ(aligner.getLatency(), config.hop);
            std::vector<float> out(voice.size());
            std::size_t start = 0;
            for (const int n : hostBlockLengths(voice.size(), block, 7u))
            {
                float* destination = out.data() + start;
                if (inPlace)
                {
                    // Input and output share memory here, so the aligner has to take in the input
                    // before it writes over it.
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

// Feeds `lengths` to an aligner restarted for steady blocks of `steady` samples.
std::vector<float> alignSteadily(const EngineConfig& config, const std::vector<float>& voice, int steady,
                                 const std::vector<int>& lengths)
{
    const auto engine = makeEngine(config);
    HopAligner aligner(config.hop);
    // A newly constructed aligner delays by a whole hop; restarting it with the steady block
    // length lets it use the shorter lead that leadFor() gives.
    aligner.restart(config.hop, steady);
    std::vector<float> out(voice.size());
    std::size_t start = 0;
    for (const int n : lengths)
    {
        // In place, as the processor converts.
        std::copy_n(voice.data() + start, n, out.data() + start);
        aligner.process(*engine, out.data() + start, out.data() + start, n);
        start += static_cast<std::size_t>(n);
    }
    return out;
}

TEST(HopAligner, SteadyBlocksPlayEachHopAsSoonAsItIsConverted)
{
    const auto voice = speech(1.0);
    struct Case
    {
        float quality; // hop 512 at Very Low, 64 at High, 16 at Ultimate
        int block;
        int lead;
    };
    // The leads equal the hop minus the greatest common divisor of hop and block, the most input
    // that can be waiting for a full hop after a block. For hop 512 and block 480 the remainders
    // go in steps of 32 up to 480; for hop 64 and block 96 they are 32 and 0; a block of whole
    // hops leaves none.
    const Case cases[] = {{3.0f, 128, 0},   {5.0f, 64, 0},    {3.0f, 64, 0},
                          {0.0f, 128, 384}, {0.0f, 480, 480}, {3.0f, 96, 32}};
    for (const auto& c : cases)
    {
        // The engine is configured with 512 in every case; the steady block length goes only to
        // the aligner.
        const auto config = configFor(c.quality, 512);
        const std::string what = "hop " + std::to_string(config.hop) + ", block " + std::to_string(c.block);
        EXPECT_EQ(HopAligner::leadFor(config.hop, c.block), c.lead) << what;
        const std::vector<int> lengths(voice.size() / static_cast<std::size_t>(c.block), c.block);
        const auto out = alignSteadily(config, voice, c.block, lengths);
        expectDelayedCopy(out, directConversion(config, voice), c.lead, what);
    }
}

// Checks three stretches: the steady output at the short lead, the single gap, and the output a
// whole hop late from there to the end.
TEST(HopAligner, ABrokenPromiseOfSteadyBlocksCostsSilenceOnceAndLosesNothing)
{
    // Blocks of 128 against a hop of 512, then one of 500: the queue would run
    // dry; it plays silence for what its lead lacks of a hop, then holds.
    const auto voice = speech(1.0);
    const auto config = configFor(0.0f, 512);
    // The sample positions below are worked out for this hop, so another hop would make them
    // meaningless.
    ASSERT_EQ(config.hop, 512);
    std::vector<int> lengths(20, 128);
    const int breakAt = 20 * 128;
    // The 20 blocks before are exactly 5 hops, so the queue holds just its lead of 384. These 500
    // samples complete no hop, yet 500 must be played: 128 zeros raise the queue to 512, and 12
    // samples remain after the block.
    lengths.push_back(500);
    // Adds blocks only while they fit in the voice: 3060 samples plus 351 blocks of 128 make 47988
    // of 48000, and the last 12 are never fed.
    while (std::accumulate(lengths.begin(), lengths.end(), std::size_t{0}) + 128 <= voice.size())
        lengths.push_back(128);
    const auto out = alignSteadily(config, voice, 128, lengths);
    const auto reference = directConversion(config, voice);
    const int steadyLead = 512 - 128;
    for (int t = steadyLead; t < breakAt; ++t)
        ASSERT_EQ(out[static_cast<std::size_t>(t)], reference[static_cast<std::size_t>(t - steadyLead)]) << t;
    // Silence where the lead fell short of a hop, then every converted sample in turn.
    for (int t = breakAt; t < breakAt + (512 - steadyLead); ++t)
        ASSERT_EQ(out[static_cast<std::size_t>(t)], 0.0f) << t;
    const std::size_t played = std::accumulate(lengths.begin(), lengths.end(), std::size_t{0});
    // At 2688 the output resumes with reference sample 2176, the very one due at 2560 before the
    // gap, so nothing was skipped. The end is limited to what was played, since the rest of the
    // output was never written.
    for (std::size_t t = static_cast<std::size_t>(breakAt) + 128;
         t < std::min(played, reference.size() + 512); ++t)
        ASSERT_EQ(out[t], reference[t - 512]) << t;
}

TEST(HostBlocks, AnAppsSteadyBlocksNeedNoQueueWhenTheyAreWholeHops)
{
    const std::pair<float, int> cases[] = {{3.0f, 128}, {3.0f, 512}, {0.0f, 256}};
    for (const auto& [quality, block] : cases)
    {
        auto voice = speech();
        // Cuts the voice to whole blocks, 72000 to 71936 for blocks of 128, so that equal blocks
        // cover all of it.
        voice.resize(voice.size() / static_cast<std::size_t>(block) * static_cast<std::size_t>(block));
        auto app = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
        // Made before prepareToPlay(). Without this promise the same wrapper keeps a queue of a
        // whole hop, as the next test expects.
        app->promiseSteadyBlocks();
        prepare(*app, quality, block);
        // Uses the block size the processor gave its engine instead of assuming it equals the
        // device block.
        const auto config = configFor(quality, app->getEngine()->getBlockSize());
        // Blocks of 128 and 512 are whole hops of 64 and need no lead; a block of 256 is half a
        // hop of 512 and needs 256.
        const int lead = HopAligner::leadFor(config.hop, block);
        const std::string what = "quality " + std::to_string(quality) + ", block " + std::to_string(block);
        EXPECT_EQ(app->getQueueLatency(), lead) << what;
        // The reported latency adds the engine's own delay to the queue's. The sample comparison
        // below uses the lead alone because the direct conversion already contains the engine's
        // delay.
        EXPECT_EQ(app->getLatencySamples(),
                  lead + TransvoxAudioProcessor::engineFixedDelay(*app->getEngine()))
            << what;
        EXPECT_EQ(app->latencyOfSettings(true), app->getLatencySamples()) << what;
        const std::vector<int> lengths(voice.size() / static_cast<std::size_t>(block), block);
        expectDelayedCopy(runBlocks(*app, voice, lengths, 2), directConversion(config, voice), lead, what);
    }
}

TEST(HostBlocks, EveryWrapperConvertsEverySampleOneHopLate)
{
    const auto voice = speech();
    using W = juce::AudioProcessor::WrapperType;
    struct Case
    {
        W wrapper;
        float quality;
        int preparedBlock;
        bool quantumChanges; // else random host splits up to the prepared block
    };
    const Case cases[] = {
        {W::wrapperType_Standalone, 0.0f, 512, true}, {W::wrapperType_Standalone, 3.0f, 480, true},
        {W::wrapperType_Undefined, 5.0f, 441, false}, {W::wrapperType_VST3, 0.0f, 512, false},
        {W::wrapperType_LV2, 3.0f, 1024, true},
    };
    for (const auto& c : cases)
        for (const int channels : {2, 1})
        {
            auto p = makeProcessor(c.wrapper);
            prepare(*p, c.quality, c.preparedBlock, channels);
            const auto config = configFor(c.quality, p->getEngine()->getBlockSize());
            // The reference is only comparable if the helper's configuration has the same hop as
            // the processor's engine, so a mismatch ends the test here.
            ASSERT_EQ(config.hop, p->getEngine()->getHop());
            const int hop = config.hop;
            EXPECT_EQ(p->getQueueLatency(), hop);
            EXPECT_EQ(p->getLatencySamples(),
                      hop + TransvoxAudioProcessor::engineFixedDelay(*p->getEngine()));

            const auto lengths = c.quantumChanges ? changingQuantum(voice.size())
                                                  : hostBlockLengths(voice.size(), c.preparedBlock, 11u);
            const auto out = runBlocks(*p, voice, lengths, channels);
            expectDelayedCopy(out, directConversion(config, voice), hop,
                              "wrapper " + std::to_string(c.wrapper) + ", quality " +
                                  std::to_string(c.quality) + ", " + std::to_string(channels) +
                                  " channel(s)");
        }
}

TEST(HostBlocks, PlugInHopFollowsQualityAndRateNotTheHostsMaximumBlock)
{
    for (const double sampleRate : {44100.0, 48000.0, 96000.0})
        for (const float quality : {0.0f, 3.0f})
        {
            // Above 50 kHz the expected hop doubles, which keeps its duration: 512 samples at 48
            // kHz and 1024 at 96 kHz both last about 10.7 ms.
            const int octave = sampleRate > 50000.0 ? 2 : 1;
            const int expectedHop = quality == 0.0f ? 512 * octave : 64 * octave;
            int firstLatency = -1;
            for (const int maximumBlock : {1, 64, 480, 512, 4096, 8192})
            {
                auto p = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
                prepare(*p, quality, maximumBlock, 2, sampleRate);
                EXPECT_EQ(p->getEngine()->getHop(), expectedHop)
                    << sampleRate << " Hz, maximum " << maximumBlock;
                // The first maximum block sets the latency for this rate and quality, and the
                // other five must report the same. -1 marks it as not yet set.
                if (firstLatency < 0)
                    firstLatency = p->getLatencySamples();
                EXPECT_EQ(p->getLatencySamples(), firstLatency)
                    << sampleRate << " Hz, maximum " << maximumBlock;
            }
        }
    // The desktop app's hop does not follow its device block either: a short
    // block converts as well as a long one.
    for (const int deviceBlock : {64, 128, 480, 2048})
    {
        auto app = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
        prepare(*app, 3.0f, deviceBlock);
        EXPECT_EQ(app->getEngine()->getHop(), 64) << "device block " << deviceBlock;
    }
}

TEST(HostBlocks, BlockLongerThanPreparedIsConvertedWithoutHarm)
{
    auto p = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    prepare(*p, 0.0f, 256);
    const auto voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.8, 0.5);
    // The lengths add up to 24000 samples, exactly the half second of voice. The longest is over
    // 35 times the prepared 256.
    const auto out = runBlocks(*p, voice, {4096, 100, 9000, 256, 10548}, 2);
    for (const float sample : out)
        ASSERT_TRUE(std::isfinite(sample));
    // 4196 is 4096 + 100, the start of the 9000-sample block, so the level is looked for from
    // there on.
    EXPECT_GT(*std::max_element(out.begin() + 4196, out.end()), 0.01f)
        << "converted voice after the long blocks";
}

TEST(HostBlocks, StateWithAnotherQualityLoadedWhileRunningReportsTheNewHop)
{
    TransvoxAudioProcessor source;
    // Both processors get the same pitch from prepare(), so the saved state differs from the
    // running one in quality: a hop of 64 against 512.
    prepare(source, 3.0f, 512);
    juce::MemoryBlock state;
    source.getStateInformation(state);

    auto p = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    prepare(*p, 0.0f, 512);
    // Taken before the state is loaded and used again after it: only the queue's share of the
    // latency is expected to change.
    const int fixedDelay = TransvoxAudioProcessor::engineFixedDelay(*p->getEngine());
    EXPECT_EQ(p->getLatencySamples(), 512 + fixedDelay);
    p->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    // There is no second prepareToPlay(): the new engine and its latency must be in place when
    // setStateInformation() returns.
    EXPECT_EQ(p->getEngine()->getHop(), 64);
    EXPECT_EQ(p->getLatencySamples(), 64 + fixedDelay);
}

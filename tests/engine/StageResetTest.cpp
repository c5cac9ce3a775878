// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// reset() returns a stage to the state it was built in: after any history,
// the next input gives exactly what a newly built stage gives.
#include "engine/EngineConfig.h"
#include "engine/GrainSynthesizer.h"
#include "engine/LevelMeter.h"
#include "engine/Oversampler.h"
#include "engine/PitchDetector.h"
#include "engine/VoiceEngine.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace vocalith;

namespace
{
// The static local loads the segment on the first call and keeps it for the rest of the run, so
// each case works on identical samples. Returning a reference keeps the raw pointers taken from
// data() valid after the call.
const std::vector<float>& speech()
{
    static const auto voice = testdata::speechSegment("en_female_ptdb_F01_sa1.wav", 3.0, 1.0);
    return voice;
}

// The first half of the speech is the history; the second half is what the
// reset stage and the new one must treat alike.
template <typename Stage>
void expectResetLikeNew(const std::function<std::unique_ptr<Stage>()>& make,
                        const std::function<std::vector<float>(Stage&, const float*, int)>& run)
{
    // Integer halving leaves the last sample of an odd-sized segment unused, so next + half never
    // runs past the end.
    const int half = static_cast<int>(speech().size() / 2);
    const float* history = speech().data();
    const float* next = history + half;

    // The reference result comes from a stage that has seen nothing but the second half.
    auto fresh = make();
    const auto expected = run(*fresh, next, half);

    // The output of the history run is dropped; only the state it leaves inside the stage matters.
    auto used = make();
    run(*used, history, half);
    auto withoutReset = make();
    run(*withoutReset, history, half);
    // A third stage gets the same history but no reset. If its output already equalled the new
    // stage's, the final comparison would pass even with a reset() that did nothing. A failure
    // here returns from this helper, so that comparison is skipped.
    ASSERT_NE(run(*withoutReset, next, half), expected)
        << "the history leaves no trace: the case proves nothing";

    // The comparison is exact, in length and in every sample, with no tolerance. It therefore
    // needs stages that give the same output for the same input and state, and a NaN in the output
    // would fail it.
    used->reset();
    EXPECT_EQ(run(*used, next, half), expected);
}

// Settings not assigned here keep the defaults of EngineSettings.
EngineConfig engineConfig(float quality)
{
    EngineSettings s;
    s.quality = quality;
    s.sampleRate = 48000.0;
    s.blockSize = 512;
    return makeEngineConfig(s);
}
} // namespace

TEST(StageReset, VoiceEngineConvertsAsANewEngine)
{
    for (const float quality : {0.0f, 3.0f})
    {
        SCOPED_TRACE(quality);
        // The stage type is spelled out because a lambda cannot be deduced as a std::function
        // template argument.
        expectResetLikeNew<VoiceEngine>(
            [quality]
            {
                auto engine = std::make_unique<VoiceEngine>(engineConfig(quality));
                engine->setPitchRatio(1.3f);
                // Polls for up to 5000 sleeps of at least 1 ms until the table is ready, so that
                // the engines being compared start from the same state. If time runs out, the
                // engine is returned as it is.
                for (int i = 0; i < 5000 && !engine->getCurve().getTable().isReady(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return engine;
            },
            [](VoiceEngine& engine, const float* input, int n)
            {
                std::vector<float> out(static_cast<std::size_t>(n));
                // The whole half goes in as one call instead of being cut into pieces of
                // blockSize.
                engine.process(input, out.data(), n);
                return out;
            });
    }
}

TEST(StageReset, EachStageForgetsItsHistory)
{
    static constexpr int hop = 256;
    {
        SCOPED_TRACE("GrainSynthesizer");
        expectResetLikeNew<GrainSynthesizer>(
            []
            {
                GrainSynthesizer::Parameters p;
                p.blockLength = hop;
                p.markDelay = 512;
                p.internalRate = 48000;
                p.synthesisRatioMax = 2.0f;
                p.f0Range = {50.0f, 800.0f};
                return std::make_unique<GrainSynthesizer>(p);
            },
            [](GrainSynthesizer& synth, const float* input, int n)
            {
                synth.setMarkRatio(1.25f);
                std::vector<float> out, block(static_cast<std::size_t>(synth.getOutputCapacity()));
                // Only whole hops are fed and the remainder is dropped: n = 1000 gives starts 0,
                // 256 and 512 and leaves 232 samples out.
                for (int start = 0; start + hop <= n; start += hop)
                {
                    // synthesize() reports through m how many samples it produced, and only that
                    // many are kept from the block. The hop lengths thus shape the compared result
                    // too.
                    int m = 0;
                    synth.synthesize(input + start, 220.0f, block.data(), m);
                    out.insert(out.end(), block.begin(), block.begin() + m);
                }
                return out;
            });
    }
    {
        SCOPED_TRACE("PitchDetector");
        expectResetLikeNew<PitchDetector>(
            [] {
                return std::make_unique<PitchDetector>(
                    PitchDetector::Parameters{10, 1, 48000, {50.0f, 800.0f}});
            },
            [](PitchDetector& detector, const float* input, int n)
            {
                std::vector<float> estimates;
                for (int start = 0; start + hop <= n; start += hop)
                {
                    // Estimate and level alternate in one vector, so history left behind in either
                    // of them breaks the comparison.
                    estimates.push_back(detector.analyse(input + start, hop));
                    estimates.push_back(detector.getLevel());
                }
                return estimates;
            });
    }
    {
        SCOPED_TRACE("Oversampler");
        expectResetLikeNew<Oversampler>(
            [] {
                return std::make_unique<Oversampler>(Oversampler::Parameters{hop, 2, 48000.0f});
            },
            [](Oversampler& oversampler, const float* input, int n)
            {
                // Evaluated left to right, n / hop * hop rounds down to whole hops: 1000 becomes
                // 768, which is then multiplied by the factor.
                std::vector<float> out(static_cast<std::size_t>(n / hop * hop * oversampler.getFactor()));
                for (int start = 0; start + hop <= n; start += hop)
                    oversampler.process(input + start, out.data() + start * oversampler.getFactor());
                return out;
            });
    }
    {
        SCOPED_TRACE("LevelMeter");
        expectResetLikeNew<LevelMeter>([]
                                       { return std::make_unique<LevelMeter>(LevelMeter::Parameters{2048}); },
                                       [](LevelMeter& meter, const float* input, int n)
                                       {
                                           std::vector<float> levels;
                                           // The meter spans 2048 samples, or 8 hops, so without a
                                           // reset the first 7 readings of the second half would
                                           // still include samples from the history.
                                           for (int start = 0; start + hop <= n; start += hop)
                                               levels.push_back(meter.measure(input + start, hop));
                                           return levels;
                                       });
    }
}

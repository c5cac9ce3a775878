// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// What a user hears, measured with an analysis that shares nothing with the
// engine: a pitch shift moves the F0 and leaves the formants, a formant shift
// moves the spectral envelope and leaves the F0.
#include "processor/VoiceRenderer.h"
#include "support/TestData.h"
#include "support/VoiceAnalysis.h"

#include <gtest/gtest.h>

using namespace vocalith;

namespace
{
struct Voice
{
    const char* name;
    double start;
    double seconds;
};

struct Result
{
    voiceanalysis::AlignedComparison f0; // within 2 % and 5 % of the ratio, at the input's F0
    double envelope;
};

Result convertAndMeasure(const Voice& voice, float pitch, float formant, RenderSettings settings = {})
{
    constexpr int rate = 48000;
    const auto input = testdata::speechSegment(voice.name, voice.start, voice.seconds);
    settings.pitchRatio = pitch;
    settings.formantRatio = formant;
    const auto output = renderVoice(input, rate, settings);

    // Loudness finds the delay to a few milliseconds, the F0 contours pin it
    // down: with low latency the pitch of a cycle is known only once it is
    // complete, and the contour follows the loudness a few milliseconds later.
    const auto inTrack = voiceanalysis::f0Track(input, rate, 0.01, 65.0f, 1000.0f);
    Result r{voiceanalysis::alignedComparison(input, inTrack, output, rate, pitch),
             voiceanalysis::envelopeShift(input, output, rate)};
    EXPECT_GT(r.f0.lagSeconds, 0.008) << "the conversion delays the voice by one grain at least";
    EXPECT_LT(r.f0.lagSeconds, 0.08);
    return r;
}

const Voice voices[] = {{"en_male_ptdb_M01_sa1.wav", 2.0, 5.0}, {"en_female_ptdb_F01_sa1.wav", 2.8, 4.2}};
} // namespace

TEST(Conversion, PitchRatioOneAndAHalfRaisesTheF0AndKeepsTheFormants)
{
    for (const auto& voice : voices)
    {
        const auto r = convertAndMeasure(voice, 1.5f, 1.0f);
        EXPECT_GT(r.f0.within5.frames, 100) << voice.name;
        EXPECT_NEAR(r.f0.within5.median, 1.5, 0.02) << voice.name;
        EXPECT_GT(r.f0.within5.fractionWithin, 0.75)
            << voice.name << ": share of voiced frames within 5% of x1.5";
        EXPECT_NEAR(r.envelope, 1.0, 0.07) << voice.name;
    }
}

TEST(Conversion, FormantRatioMovesTheEnvelopeAndKeepsTheF0)
{
    for (const auto& voice : voices)
    {
        const auto r = convertAndMeasure(voice, 1.0f, 1.25f);
        EXPECT_NEAR(r.f0.within5.median, 1.0, 0.02) << voice.name;
        EXPECT_GT(r.f0.within5.fractionWithin, 0.8)
            << voice.name << ": share of voiced frames within 5% of x1";
        EXPECT_NEAR(r.envelope, 1.25, 0.07) << voice.name;
    }
}

// Refined pitch tracking at Quality High: the asked ratio on most frames at a
// 2 % tolerance, almost none at the input's own F0, and the formant shift
// where the envelope estimator puts Classic's (within a few percent: the
// estimator samples the envelope at the output's harmonics, so it strays by
// a few percent at high pitch).
TEST(Conversion, RefinedTrackingHoldsTheRatioOnSpeech)
{
    RenderSettings classicHigh;
    classicHigh.quality = 3.0f;
    classicHigh.refinedPitchTracking = false;
    struct Case
    {
        float pitch;
        float formant;
    };
    for (const bool lowLatency : {false, true})
        for (const auto& voice : voices)
            for (const Case c : {Case{0.75f, 1.0f}, Case{1.5f, 1.0f}, Case{2.0f, 1.0f}, Case{1.0f, 1.25f}})
            {
                SCOPED_TRACE(testing::Message()
                             << voice.name << " pitch " << c.pitch << " formant " << c.formant
                             << (lowLatency ? " low latency" : " standard latency"));
                RenderSettings refinedHigh = classicHigh;
                refinedHigh.refinedPitchTracking = true;
                refinedHigh.lowLatency = lowLatency;
                const auto r = convertAndMeasure(voice, c.pitch, c.formant, refinedHigh);
                EXPECT_GT(r.f0.within2.frames, 100);
                EXPECT_GT(r.f0.within2.fractionWithin, 0.8);
                EXPECT_GT(r.f0.within5.fractionWithin, 0.9);
                if (c.pitch != 1.0f)
                {
                    EXPECT_LT(r.f0.atOwnF0.fractionWithin, 0.02);
                }
                const auto classic = convertAndMeasure(voice, c.pitch, c.formant, classicHigh);
                // A low voice's one-period grains read up to 5 % brighter than Classic's two-period ones.
                EXPECT_NEAR(r.envelope, classic.envelope, (lowLatency ? 0.06 : 0.04) * c.formant);
                EXPECT_NEAR(r.envelope, c.formant, 0.06 * c.formant);
            }
}

// A synthetic voice converted at a pitch and formant setting against the same
// voice synthesised at that setting: both have the same harmonic spacing, so
// the envelope estimator compares like with like and the figure is the
// conversion's own formant error. Measured at Quality High, 4 s: within 0.4 %
// for both algorithms, except refined at 110 Hz x1.5 formant x1.25, 0.67 %.
// With low latency a 110 Hz voice's grains hold one period instead of two,
// and its envelope comes out up to 1.6 % high.
TEST(Conversion, FormantShiftMatchesTheVoiceItShouldMake)
{
    constexpr int rate = 48000;
    struct Case
    {
        double baseF0;
        float pitch;
        float formant;
    };
    for (const Case c : {Case{110.0, 1.5f, 1.25f}, Case{110.0, 2.0f, 1.0f}, Case{220.0, 0.75f, 1.25f},
                         Case{220.0, 1.5f, 1.0f}})
    {
        // Four seconds: each vowel twice, and the F0's slow wander more than twice over.
        const auto input = testdata::syntheticVoice({c.baseF0, 1.0, 1.0}, rate, 4.0);
        const auto expected = testdata::syntheticVoice({c.baseF0, c.pitch, c.formant}, rate, 4.0);
        for (const auto& [refined, lowLatency] : {std::pair{false, false}, {true, false}, {true, true}})
        {
            SCOPED_TRACE(testing::Message()
                         << (refined ? "refined" : "classic") << (lowLatency ? " low latency" : "") << " F0 "
                         << c.baseF0 << " pitch " << c.pitch << " formant " << c.formant);
            RenderSettings settings;
            settings.quality = 3.0f;
            settings.refinedPitchTracking = refined;
            settings.lowLatency = lowLatency;
            settings.pitchRatio = c.pitch;
            settings.formantRatio = c.formant;
            const double tolerance = lowLatency && c.baseF0 < 200.0 ? 0.02 : 0.01;
            EXPECT_NEAR(voiceanalysis::envelopeShiftAgainstExpected(expected,
                                                                    renderVoice(input, rate, settings), rate),
                        1.0, tolerance);
        }
    }
}

// A caller may hand the renderer more than its block at once (a whole file):
// every sample is converted, exactly as block by block.
TEST(VoiceRenderer, ARunLongerThanTheBlockIsConvertedWhole)
{
    constexpr int rate = 48000;
    const auto input = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, 1.0);
    RenderSettings settings;
    settings.pitchRatio = 1.5f;
    const auto blockByBlock = renderVoice(input, rate, settings);

    VoiceRenderer renderer(rate, settings);
    std::vector<float> atOnce(input.size());
    const int ready =
        renderer.processBlock(input.data(), nullptr, atOnce.data(), static_cast<int>(input.size()));
    EXPECT_EQ(ready, static_cast<int>(input.size()) - renderer.getProcessor().getQueueLatency())
        << "all but the queued hop at once";
    const auto rest = renderer.finish();
    ASSERT_EQ(static_cast<std::size_t>(ready) + rest.size(), input.size());
    std::copy(rest.begin(), rest.end(), atOnce.begin() + ready);
    EXPECT_EQ(atOnce, blockByBlock);
}

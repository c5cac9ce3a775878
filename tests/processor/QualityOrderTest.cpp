// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/VoiceRenderer.h"
#include "support/TestData.h"
#include "support/VoiceAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vocalith;

namespace
{
constexpr int rate = 48000;

// Share of the voice's frames whose converted F0 lies within 2 % of the
// asked ratio, measured as conversion-check measures it.
double within2(const std::vector<float>& input, const std::vector<float>& inTrack, float pitch, float quality,
               bool lowLatency)
{
    RenderSettings settings;
    settings.pitchRatio = pitch;
    settings.quality = quality;
    settings.refinedPitchTracking = true;
    settings.lowLatency = lowLatency;
    return voiceanalysis::alignedComparison(input, inTrack, renderVoice(input, rate, settings), rate, pitch)
        .within2.fractionWithin;
}
} // namespace

// A higher Quality only shortens the hop and raises the oversampling: it must
// never convert worse. Short hops used to let the mark search run on a
// detector estimate held from a fricative, far above a low voice, before the
// window held the voice's cycle; the marks then kept that stale period through
// whole vowels: on the synthetic voice High kept 86.0 / 85.8 % within 2 % at
// x1.5 / x2 against Very Low's 97.6 / 97.1 % (low latency 89.0 / 88.0 against
// 94.0 / 93.5 %). The real voice runs at low latency, a new instance's
// setting. A stretch this short scatters by about a point from one start of
// the marks to another (sd 1.0 over 160 frames), hence two points' allowance.
TEST(QualityOrder, HighConvertsALowVoiceAtLeastAsWellAsVeryLow)
{
    struct Fixture
    {
        const char* name;
        double start, seconds;
        bool standardLatencyToo;
    };
    for (const Fixture& f : {Fixture{"synth_en_male_espeak.wav", 0.0, 3.0, true},
                             Fixture{"en_male_ptdb_M01_sa1.wav", 2.0, 3.0, false}})
    {
        const auto voice = testdata::speechSegment(f.name, f.start, f.seconds);
        const auto inTrack = voiceanalysis::referenceF0Track(voice, rate);
        for (const bool lowLatency : {false, true})
            for (const float pitch : {1.5f, 2.0f})
            {
                if (!lowLatency && !f.standardLatencyToo)
                    continue;
                SCOPED_TRACE(testing::Message()
                             << f.name << ", x" << pitch << (lowLatency ? ", low latency" : ", refined"));
                const double veryLow = within2(voice, inTrack, pitch, 0.0f, lowLatency);
                const double high = within2(voice, inTrack, pitch, 3.0f, lowLatency);
                EXPECT_GE(high, veryLow - 0.02) << "within 2 %: Very Low " << veryLow << ", High " << high;
            }
    }
}

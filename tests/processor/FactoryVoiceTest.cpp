// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The factory voices: what each one does to a real male and female voice,
// measured with the independent analysis, and that a voice is only settings
// a user could reach by hand, reached through the processor's state load.
#include "engine/ParameterRatio.h"
#include "processor/FactoryVoices.h"
#include "processor/ParameterDefinitions.h"
#include "processor/VoiceRenderer.h"
#include "support/ProcessorTestSupport.h"
#include "support/TestData.h"
#include "support/VoiceAnalysis.h"
#include "vkit-editor/CurveProperties.h"

#include <gtest/gtest.h>

namespace
{
struct Shift
{
    voiceanalysis::RatioStats f0;
    double envelope;
};

Shift convertWithVoice(const std::vector<float>& input, const char* voice)
{
    constexpr int rate = 48000;
    RenderSettings settings;
    settings.voice = voice;
    const auto output = renderVoice(input, rate, settings);
    // Measured as voice-check measures it.
    const float pitch = findFactoryVoice(voice)->pitchRatio;
    return {voiceanalysis::alignedComparison(input, voiceanalysis::referenceF0Track(input, rate), output,
                                             rate, pitch)
                .within5,
            voiceanalysis::envelopeShift(input, output, rate)};
}

// The F0 ratio and envelope shifts each voice promises: the README's voice
// table, as bench/voice-check measures them on the two recordings. The
// envelope estimator reads a higher voice's sparser harmonics a
// little high, the male voice more than the female one.
struct Promise
{
    const char* voice;
    double f0;
    double maleEnvelope;
    double femaleEnvelope;
};
const Promise promises[] = {
    {"Default", 1.0, 1.009, 1.011},
    {"Deeper", 0.85, 0.928, 0.926},
    {"Higher", 1.2, 1.049, 1.048},
    {"Giant", 0.75, 0.791, 0.786},
    {"Child", 1.9, 1.306, 1.299},
    {"Female from male", 1.8, 1.183, 1.179},
    {"Male from female", 0.75, 0.837, 0.850},
    {"Cartoon", 2.0, 1.488, 1.509},
    {"Brighter", 1.0, 1.147, 1.163},
};
} // namespace

TEST(FactoryVoices, EachMakesItsPromisedF0AndFormantShiftOnAMaleAndAFemaleVoice)
{
    ASSERT_EQ(std::size(promises), factoryVoices().size()) << "a promise for every voice";
    const std::vector<float> recordings[] = {testdata::readPcm16Wav("en_male_ptdb_M01_sa1.wav").samples,
                                             testdata::readPcm16Wav("en_female_ptdb_F01_sa1.wav").samples};
    for (const auto& promise : promises)
        for (std::size_t r = 0; r < std::size(recordings); ++r)
        {
            const auto shift = convertWithVoice(recordings[r], promise.voice);
            const auto what =
                std::string(promise.voice) + (r == 0 ? " on the male voice" : " on the female voice");
            EXPECT_GT(shift.f0.frames, 100) << what;
            EXPECT_NEAR(shift.f0.median, promise.f0, 0.01 * promise.f0) << what;
            EXPECT_GT(shift.f0.fractionWithin, 0.85) << what << ": share of frames within 5 % of the ratio";
            EXPECT_NEAR(shift.envelope, r == 0 ? promise.maleEnvelope : promise.femaleEnvelope, 0.02) << what;
        }
}

TEST(FactoryVoices, NamesAreFoundLooselyAndUnknownOnesRefused)
{
    EXPECT_EQ(findFactoryVoice("female-from-male"), findFactoryVoice("Female from male"));
    EXPECT_NE(findFactoryVoice("GIANT"), nullptr);
    EXPECT_EQ(findFactoryVoice("Gian"), nullptr);
    EXPECT_EQ(findFactoryVoice(""), nullptr);
    RenderSettings settings;
    settings.voice = "Robot";
    EXPECT_NE(settings.validate().find("no voice named \"Robot\""), std::string::npos);
    for (const auto& voice : factoryVoices())
    {
        settings.voice = voice.name;
        EXPECT_EQ(settings.validate(), "") << voice.name << ": every value within its parameter's range";
    }
}

// A voice sets Pitch, Formant, the curve, Quality and the F0 range as the
// controls would, and keeps what the user set elsewhere.
TEST(FactoryVoices, AProgramSetsTheVoicesValuesAndKeepsTheUsersOwn)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TransvoxAudioProcessor p;
    processortest::prepare(p);
    processortest::setValue(p, definitions::gain.id, 6.0f);
    processortest::setValue(p, definitions::noisegateThreshold.id, -45.0f);
    p.setRefinedPitchTracking(false);
    p.setLowLatency(false);

    ASSERT_EQ(p.getNumPrograms(), static_cast<int>(factoryVoices().size()));
    const int cartoon = 7;
    ASSERT_EQ(p.getProgramName(cartoon), "Cartoon");
    EXPECT_EQ(p.getProgramName(p.getNumPrograms()), "");
    p.setCurrentProgram(cartoon);
    EXPECT_EQ(p.getCurrentProgram(), cartoon);

    const auto& voice = factoryVoices()[cartoon];
    EXPECT_FLOAT_EQ(parameterToRatio(p.parameterValue(definitions::pitch.id)), voice.pitchRatio);
    EXPECT_FLOAT_EQ(parameterToRatio(p.parameterValue(definitions::formant.id)), voice.formantAtLowF0);
    EXPECT_EQ(p.parameterValue(definitions::quality.id), voice.quality);
    EXPECT_EQ(p.parameterValue(definitions::detectionHzLow.id), voice.f0Low);
    EXPECT_EQ(p.parameterValue(definitions::detectionHzHigh.id), voice.f0High);
    EXPECT_EQ(p.parameterValue(definitions::gain.id), 6.0f);
    EXPECT_EQ(p.parameterValue(definitions::noisegateThreshold.id), -45.0f);
    EXPECT_FALSE(p.usesRefinedPitchTracking());
    EXPECT_FALSE(p.usesLowLatency());

    // The running engine's curve is the voice's line, in force without waiting for a rebuild.
    const auto points = p.getEngine()->getCurve().getPoints();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_NEAR(parameterToRatio(1.0f - points.front().anchor.y), voice.formantAtLowF0, 1e-5);
    EXPECT_NEAR(parameterToRatio(1.0f - points.back().anchor.y), voice.formantAtHighF0, 1e-5);

    p.setCurrentProgram(-1);
    p.setCurrentProgram(p.getNumPrograms());
    EXPECT_EQ(p.getCurrentProgram(), cartoon) << "a program out of range changes nothing";
}

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/ParameterDefinitions.h"
#include "processor/TransvoxAudioProcessor.h"

#include <gtest/gtest.h>

using namespace vocalith;

namespace
{
// getParameter() returns null for an unknown ID and the result is dereferenced unchecked, so `id`
// must be one of the processor's own.
juce::RangedAudioParameter& parameter(TransvoxAudioProcessor& p, const char* id)
{
    return *p.getValueTreeState().getParameter(id);
}

// Takes the value in the parameter's own units, such as dB or Hz; getText() wants it normalised to
// 0..1, hence the conversion.
juce::String textOfValue(TransvoxAudioProcessor& p, const char* id, float realValue)
{
    auto& param = parameter(p, id);
    return param.getText(param.convertTo0to1(realValue), 32);
}
} // namespace

TEST(Parameters, ProcessorListsTheEightParametersInOrder)
{
    TransvoxAudioProcessor processor;
    // IDs and names are matched by position with the processor's list, so a new or moved parameter
    // must change both arrays alike.
    const char* ids[] = {"new_quality",
                         "detection_hz_low",
                         "detection_hz_high",
                         "noisegate_threshold",
                         "zerocross_threshold",
                         "gain",
                         "formant",
                         "pitch"};
    const char* names[] = {
        "Quality", "DetectionHzLow", "DetectionHzHigh", "NoisegateThreshold", "ZerocrossThreshold", "Gain",
        "Formant", "Pitch"};
    const auto& list = processor.getParameters();
    // The eight, then the bypass switch, which hosts find through getBypassParameter().
    ASSERT_EQ(list.size(), 9);
    EXPECT_EQ(list[8], processor.getBypassParameter());
    for (int i = 0; i < 8; ++i)
    {
        // The cast is needed to reach `range`, and it fails the test if a parameter is of another
        // type.
        auto* p = dynamic_cast<juce::AudioParameterFloat*>(list[i]);
        ASSERT_NE(p, nullptr) << i;
        EXPECT_EQ(p->getParameterID(), ids[i]);
        EXPECT_EQ(p->getName(64), names[i]);
        // The unit is already part of the text, as in "0.0dB", so the label stays empty and a host
        // showing both does not print it twice.
        EXPECT_EQ(p->getLabel(), "");
        EXPECT_EQ(p->range.interval, 0.0f) << "every parameter is continuous";
    }
}

TEST(Parameters, FreshProcessorShowsTheDefaultTexts)
{
    TransvoxAudioProcessor processor;
    const std::pair<const char*, const char*> expected[] = {
        {"new_quality", "Very Low"},   {"detection_hz_low", "50"},
        {"detection_hz_high", "800"},  {"noisegate_threshold", "-30.0dB"},
        {"zerocross_threshold", "10"}, {"gain", "0.0dB"},
        {"formant", "100%"},           {"pitch", "100%"}};
    for (const auto& [id, text] : expected)
        EXPECT_EQ(parameter(processor, id).getCurrentValueAsText(), text) << id;
}

TEST(Parameters, TextsAtRangeEndsAndTruncation)
{
    TransvoxAudioProcessor processor;
    struct Case
    {
        const char* id;
        // Position in the range from 0 to 1, not the real value: for gain, 0 is -6 dB and 1 is 30
        // dB.
        float normalised;
        const char* text;
    };
    // Percentages show the ratio cut to a whole number: pitch 0.25 gives a ratio of 0.875, or
    // 87.5%, shown as "87%".
    const Case cases[] = {
        {"gain", 0.0f, "-6.0dB"}, {"gain", 1.0f, "30.0dB"},          {"pitch", 0.0f, "75%"},
        {"pitch", 1.0f, "200%"},  {"new_quality", 0.0f, "Very Low"}, {"new_quality", 1.0f, "Ultimate"},
        {"pitch", 0.25f, "87%"},  {"formant", 0.75f, "150%"}};
    for (const auto& c : cases)
        EXPECT_EQ(parameter(processor, c.id).getText(c.normalised, 32), c.text)
            << c.id << " " << c.normalised;

    // Quality names change only at whole steps, so 4.99 still shows the name of step 4.
    EXPECT_EQ(textOfValue(processor, "new_quality", 4.99f), "Very High");
    EXPECT_EQ(textOfValue(processor, "new_quality", 2.9f), "Middle");
    EXPECT_EQ(textOfValue(processor, "detection_hz_high", 799.7f), "799");
    // Decibel texts are rounded to one decimal, and a small negative value keeps its minus sign.
    EXPECT_EQ(textOfValue(processor, "noisegate_threshold", -0.04f), "-0.0dB");
    EXPECT_EQ(textOfValue(processor, "gain", 12.5f), "12.5dB");
}

TEST(Parameters, ParameterToRatioIsPiecewiseLinearAndUnclamped)
{
    // Up to 0.5 the ratio is 0.75 + v / 2, above it 2v; both give 1.0 at the joint. The last two
    // cases lie outside 0..1 and follow the same lines: -0.5 gives 0.5 and 1.5 gives 3.0.
    const std::pair<float, float> cases[] = {{0.0f, 0.75f}, {0.25f, 0.875f}, {0.5f, 1.0f}, {0.75f, 1.5f},
                                             {1.0f, 2.0f},  {-0.5f, 0.5f},   {1.5f, 3.0f}};
    for (const auto& [v, ratio] : cases)
    {
        EXPECT_FLOAT_EQ(parameterToRatio(v), ratio) << v;
        // The inverse must lead back to the same value, also beyond the ends.
        EXPECT_NEAR(ratioToParameter(ratio), v, 1e-6f) << ratio;
    }
}

TEST(Parameters, BusLayoutsAcceptMonoAndStereoWithEqualInputAndOutput)
{
    TransvoxAudioProcessor processor;
    using Set = juce::AudioChannelSet;
    // Builds a layout of exactly one input bus and one output bus.
    auto layout = [](Set in, Set out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add(in);
        l.outputBuses.add(out);
        return l;
    };
    EXPECT_TRUE(processor.checkBusesLayoutSupported(layout(Set::stereo(), Set::stereo())));
    EXPECT_TRUE(processor.checkBusesLayoutSupported(layout(Set::mono(), Set::mono())));
    EXPECT_FALSE(processor.checkBusesLayoutSupported(layout(Set::mono(), Set::stereo())));
    EXPECT_FALSE(processor.checkBusesLayoutSupported(layout(Set::create5point1(), Set::create5point1())));
    // With no layout requested, a new processor starts out in stereo.
    EXPECT_EQ(processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ(processor.getTotalNumOutputChannels(), 2);
}

TEST(Parameters, EveryShownTextReadsBackAsAValueShowingTheSameText)
{
    TransvoxAudioProcessor processor;
    // How far a value may move through its text: the text's own resolution.
    const std::pair<const char*, float> resolution[] = {
        {"new_quality", 1.0f},         {"detection_hz_low", 1.0f},
        {"detection_hz_high", 1.0f},   {"noisegate_threshold", 0.051f},
        {"zerocross_threshold", 1.0f}, {"gain", 0.051f},
        {"formant", 0.021f},           {"pitch", 0.021f}};
    for (const auto& [id, tolerance] : resolution)
    {
        auto& param = parameter(processor, id);
        // 401 evenly spaced positions, both ends included.
        for (int i = 0; i <= 400; ++i)
        {
            const float normalised = static_cast<float>(i) / 400.0f;
            const auto text = param.getText(normalised, 32);
            const float back = param.getValueForText(text);
            // The value itself may shift, but its text must not, or a host that writes back what
            // it shows would make the display drift.
            ASSERT_EQ(param.getText(back, 32), text) << id << " at " << normalised;
            ASSERT_NEAR(param.convertFrom0to1(back), param.convertFrom0to1(normalised), tolerance)
                << id << " " << text;
        }
    }
}

TEST(Parameters, TypedTextSetsTheValueItNames)
{
    TransvoxAudioProcessor processor;
    struct Typed
    {
        const char* id;
        const char* text;
        float realValue;
    };
    // "87" gives (0.87 - 0.75) / 0.5 = 0.24, not the 0.25 that also shows as "87%". Units, spaces
    // and letter case do not matter, and a Quality can be typed by name or number.
    const Typed cases[] = {
        {"pitch", "150%", 0.75f},
        {"pitch", "100%", 0.5f},
        {"pitch", "87", 0.24f},
        {"formant", "200 %", 1.0f},
        {"formant", "75%", 0.0f},
        {"new_quality", "Middle", 2.0f},
        {"new_quality", "ultimate", 5.0f},
        {"new_quality", "3", 3.0f},
        {"gain", "12.5dB", 12.5f},
        {"gain", "-3 dB", -3.0f},
        {"noisegate_threshold", "-42.5", -42.5f},
        {"detection_hz_low", "120 Hz", 120.0f},
        {"zerocross_threshold", "55", 55.0f},
        {"gain", "loud", 0.0f},  // unreadable: the default
        {"pitch", "900%", 1.0f}, // beyond the range: its end
    };
    for (const auto& c : cases)
    {
        auto& param = parameter(processor, c.id);
        // getValueForText() returns a normalised value, so it is converted back to real units
        // before comparing.
        EXPECT_NEAR(param.convertFrom0to1(param.getValueForText(c.text)), c.realValue, 0.011f)
            << c.id << " \"" << c.text << "\"";
    }
}

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/ParameterFactory.h"

#include "processor/ParameterDefinitions.h"

#include <algorithm>
#include <cmath>

namespace vocalith
{
namespace
{
using TextToValue = float (*)(const juce::String& text);

// The leading number of a text ("12.5dB", "150 %", "-30"), or NaN when there is none.
float leadingNumber(const juce::String& text)
{
    const auto trimmed = text.trim();
    if (!trimmed.containsAnyOf("0123456789"))
        return std::numeric_limits<float>::quiet_NaN();
    return trimmed.initialSectionContainingOnly("+-.0123456789eE").getFloatValue();
}

// Integer texts are truncated values: a whole number read back sits a hair
// above it, so that the float round trip through 0..1 cannot land below it.
float wholeNumberFromText(const juce::String& text) { return leadingNumber(text) + 0.001f; }

float qualityFromText(const juce::String& text)
{
    for (int level = 0; level < static_cast<int>(std::size(definitions::qualityNames)); ++level)
        if (text.trim().equalsIgnoreCase(definitions::qualityNames[level]))
            return static_cast<float>(level) + 0.001f;
    return wholeNumberFromText(text);
}

float numberFromText(const juce::String& text) { return leadingNumber(text); }

// "150%" names a ratio of 1.5. The shown percentage is truncated, so when the
// exact position reads one lower (float rounding on the way back) the middle
// of the typed percentage's interval is taken instead.
float positionFromPercentText(const juce::String& text)
{
    const float percent = leadingNumber(text);
    if (!std::isfinite(percent))
        return percent;
    const float exact = ratioToParameter(percent / 100.0f);
    const auto shown = [](float position) { return std::floor(parameterToRatio(position) * 100.0f); };
    if (shown(exact) == std::floor(percent))
        return exact;
    return ratioToParameter((std::floor(percent) + 0.5f) / 100.0f);
}

TextToValue textToValueFor(ValueToText toText)
{
    if (toText == parameterText::qualityName)
        return qualityFromText;
    if (toText == parameterText::ratioPercent)
        return positionFromPercentText;
    if (toText == parameterText::integer)
        return wholeNumberFromText;
    return numberFromText;
}

juce::AudioParameterFloatAttributes attributesFor(ValueToText toText, float defaultValue)
{
    return juce::AudioParameterFloatAttributes()
        .withLabel({})
        .withCategory(juce::AudioProcessorParameter::genericParameter)
        .withStringFromValueFunction([toText](float value, int maximumLength)
                                     { return juce::String(toText(value, maximumLength)); })
        .withValueFromStringFunction(
            [fromText = textToValueFor(toText), defaultValue](const juce::String& text)
            {
                // Unreadable text keeps the parameter's default rather than an arbitrary end of the
                // range.
                const float value = fromText(text);
                return std::isfinite(value) ? value : defaultValue;
            });
}

juce::NormalisableRange<float> continuousRange(float minimum, float maximum)
{
    return {minimum, std::max(maximum, minimum), 0.0f, 1.0f, false};
}

std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter(const char* id, const char* name,
                                                              float defaultValue, float minimum,
                                                              float maximum, ValueToText toText)
{
    return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{id, 1}, name,
                                                       continuousRange(minimum, maximum), defaultValue,
                                                       attributesFor(toText, defaultValue));
}

// Reports its whole values as steps without snapping to them: the framework
// would round any value set through a stepped range.
class SteppedFloatParameter : public juce::AudioParameterFloat
{
public:
    SteppedFloatParameter(const ParameterDefinition<int>& d)
        : juce::AudioParameterFloat(
              juce::ParameterID{d.id, 1}, d.name,
              continuousRange(static_cast<float>(d.minimum), static_cast<float>(d.maximum)),
              static_cast<float>(d.defaultValue),
              attributesFor(d.toText, static_cast<float>(d.defaultValue))),
          steps(std::max(d.maximum - d.minimum, 0) + 1)
    {
    }
    int getNumSteps() const override { return steps; }
    bool isDiscrete() const override { return true; }

private:
    const int steps;
};
} // namespace

std::unique_ptr<juce::AudioParameterFloat> makeParameter(const ParameterDefinition<float>& d)
{
    return makeFloatParameter(d.id, d.name, d.defaultValue, d.minimum, d.maximum, d.toText);
}

std::unique_ptr<juce::AudioParameterFloat> makeParameter(const ParameterDefinition<int>& d)
{
    return makeFloatParameter(d.id, d.name, static_cast<float>(d.defaultValue), static_cast<float>(d.minimum),
                              static_cast<float>(d.maximum), d.toText);
}

std::unique_ptr<juce::AudioParameterFloat> makeSteppedParameter(const ParameterDefinition<int>& d)
{
    return std::make_unique<SteppedFloatParameter>(d);
}

juce::AudioProcessorValueTreeState::ParameterLayout makeParameterLayout(bool steppedQuality)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // LV2 hosts step through Quality's labelled levels from the plug-in's
    // description (lv2:integer and scale points); the framework's own
    // enumeration there would add scale points on the normalised scale.
    layout.add(steppedQuality ? makeSteppedParameter(definitions::quality)
                              : makeParameter(definitions::quality),
               makeParameter(definitions::detectionHzLow), makeParameter(definitions::detectionHzHigh),
               makeParameter(definitions::noisegateThreshold), makeParameter(definitions::zerocrossThreshold),
               makeParameter(definitions::gain), makeParameter(definitions::formant),
               makeParameter(definitions::pitch));
    return layout;
}
} // namespace vocalith

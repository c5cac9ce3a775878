// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/ParameterFactory.h"

#include <algorithm>

namespace
{
std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter(const char* id, const char* name,
                                                              float defaultValue, float minimum,
                                                              float maximum, ValueToText toText)
{
    const juce::NormalisableRange<float> range(minimum, std::max(maximum, minimum), 0.0f, 1.0f, false);
    const auto attributes =
        juce::AudioParameterFloatAttributes()
            .withLabel({})
            .withCategory(juce::AudioProcessorParameter::genericParameter)
            .withStringFromValueFunction([toText](float value, int maximumLength)
                                         { return juce::String(toText(value, maximumLength)); });
    return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{id, 1}, name, range, defaultValue,
                                                       attributes);
}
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

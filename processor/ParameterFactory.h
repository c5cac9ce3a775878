// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "processor/ParameterDefinitions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vocalith
{
// Every parameter is a float, the two integer ones included: nothing rounds
// a stored Quality or threshold.
std::unique_ptr<juce::AudioParameterFloat> makeParameter(const ParameterDefinition<float>& definition);
std::unique_ptr<juce::AudioParameterFloat> makeParameter(const ParameterDefinition<int>& definition);

// The same, shown to hosts as a choice of its whole values (a VST3 host steps
// through them); the value itself stays a float, so a stored one keeps its value.
std::unique_ptr<juce::AudioParameterFloat> makeSteppedParameter(const ParameterDefinition<int>& definition);

// The processor's eight parameters in the order saved states list them.
// Quality is stepped for every host but LV2 ones, which step through its
// labelled levels from the plug-in's description.
juce::AudioProcessorValueTreeState::ParameterLayout makeParameterLayout(bool steppedQuality);
} // namespace vocalith

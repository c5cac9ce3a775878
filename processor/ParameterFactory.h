// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "processor/ParameterDefinitions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vocalith
{
// Every parameter reaches the host as a continuous float, the two integer
// ones included: nothing rounds a stored Quality or threshold.
std::unique_ptr<juce::AudioParameterFloat> makeParameter(const ParameterDefinition<float>& definition);
std::unique_ptr<juce::AudioParameterFloat> makeParameter(const ParameterDefinition<int>& definition);
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The processor's programs: the factory voices, apart from the audio path.
#include "processor/FactoryVoices.h"
#include "processor/TransvoxAudioProcessor.h"

namespace vocalith
{
int TransvoxAudioProcessor::getNumPrograms() { return static_cast<int>(factoryVoices().size()); }

int TransvoxAudioProcessor::getCurrentProgram() { return currentProgram.load(); }

void TransvoxAudioProcessor::setCurrentProgram(int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;
    currentProgram.store(index);
    applyFactoryVoice(*this, factoryVoices()[static_cast<std::size_t>(index)]);
}

const juce::String TransvoxAudioProcessor::getProgramName(int index)
{
    if (index < 0 || index >= getNumPrograms())
        return {};
    return factoryVoices()[static_cast<std::size_t>(index)].name;
}
} // namespace vocalith

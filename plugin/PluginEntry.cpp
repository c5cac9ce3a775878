// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/TransvoxAudioProcessorEditor.h"
#include "processor/TransvoxAudioProcessor.h"

using namespace vocalith;

// The plug-in wrappers' entry point: a processor with its editor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new TransvoxAudioProcessor();
    provideEditorFor(*processor);
    return processor;
}

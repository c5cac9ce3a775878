// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "standalone/VirtualMicrophoneStatus.h"

namespace vocalith
{
class CustomStandalonePluginHolder;

// The audio settings dialog's content: the device selector and, when the
// processor could feed its output back into its input, the "Mute audio
// input" toggle bound to the holder's mute value in both directions; below
// them, the virtual microphone's status line; at the bottom, the latency the
// user gets with the running device, kept current (a JACK server may change
// its block length at any time).
// Thread rules: message thread.
class SettingsComponent : public juce::Component, private juce::Timer
{
public:
    SettingsComponent(CustomStandalonePluginHolder& pluginHolder,
                      juce::AudioDeviceManager& deviceManagerToUse, int minInputChannels,
                      int maxInputChannels, int minOutputChannels, int maxOutputChannels);

    void paint(juce::Graphics& g) override;
    void resized() override;

    const juce::Label& getLatencyLabel() const { return latencyLabel; }

private:
    void timerCallback() override { showLatency(); }
    void showLatency();

    CustomStandalonePluginHolder& owner;
    juce::AudioDeviceSelectorComponent deviceSelector;
    juce::Label shouldMuteLabel;
    juce::ToggleButton shouldMuteButton;
    VirtualMicrophoneStatus microphoneStatus;
    juce::Label latencyLabel{"latency"};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SettingsComponent)
};
} // namespace vocalith

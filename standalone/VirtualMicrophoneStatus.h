// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vocalith
{
class CustomStandalonePluginHolder;

// One line of the audio settings: whether the virtual microphone runs, at
// which rate, and how often its FIFO ran short or over; or why it does not
// run. Refreshed twice a second.
// Thread rules: message thread.
class VirtualMicrophoneStatus : public juce::Component, private juce::Timer
{
public:
    explicit VirtualMicrophoneStatus(CustomStandalonePluginHolder& pluginHolder);

    juce::String getText() const { return text.getText(); }
    void refresh();
    void resized() override;

private:
    void timerCallback() override { refresh(); }

    CustomStandalonePluginHolder& holder;
    juce::Label caption{"virtualMicrophoneCaption", "Virtual microphone:"};
    juce::Label text{"virtualMicrophoneStatus"};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VirtualMicrophoneStatus)
};
} // namespace vocalith

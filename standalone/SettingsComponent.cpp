// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "standalone/SettingsComponent.h"

#include "standalone/CustomStandalonePluginHolder.h"

namespace vocalith
{
// Lays out the device selector, the virtual microphone's status, a latency line and, if the holder
// reports a feedback risk, the mute switch. The switch shares the holder's mute value instead of
// copying it, and the latency text comes from the holder's device follower. The holder and the
// device manager are used by reference and must outlive the component.
SettingsComponent::SettingsComponent(CustomStandalonePluginHolder& pluginHolder,
                                     juce::AudioDeviceManager& deviceManagerToUse, int minInputChannels,
                                     int maxInputChannels, int minOutputChannels, int maxOutputChannels)
    : owner(pluginHolder),
      deviceSelector(
          deviceManagerToUse, minInputChannels, maxInputChannels, minOutputChannels, maxOutputChannels, false,
          pluginHolder.getProcessor() != nullptr && pluginHolder.getProcessor()->producesMidi(), true, true),
      shouldMuteLabel("Feedback Loop:", "Feedback Loop:"), shouldMuteButton("Mute audio input"),
      microphoneStatus(pluginHolder)
{
    setOpaque(true);

    shouldMuteButton.setClickingTogglesState(true);
    // Both now refer to one value, so a click here reaches the value's other listeners, and a
    // change made elsewhere shows on the button.
    shouldMuteButton.getToggleStateValue().referTo(owner.muteInputValue());

    addAndMakeVisible(deviceSelector);
    addAndMakeVisible(microphoneStatus);
    if (owner.hasFeedbackRisk())
    {
        addAndMakeVisible(shouldMuteLabel);
        addAndMakeVisible(shouldMuteButton);
        shouldMuteLabel.attachToComponent(&shouldMuteButton, true);
    }
    addAndMakeVisible(latencyLabel);
    // Fills the label at once; the timer's first tick is half a second away.
    showLatency();
    startTimer(500);
}

void SettingsComponent::showLatency()
{
    const auto latency = owner.getDeviceFollower().currentLatency();
    // The result is also empty when a device runs but the processor has no engine, and the same
    // text is shown then.
    latencyLabel.setText(latency ? latency->describe() : juce::String("Latency: no device running"),
                         juce::dontSendNotification);
}

void SettingsComponent::paint(juce::Graphics& g)
{
    g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
}

void SettingsComponent::resized()
{
    const int itemHeight = deviceSelector.getItemHeight();
    auto area = getLocalBounds();

    if (owner.hasFeedbackRisk())
    {
        const int width = getWidth();
        // Rows are cut from the top in turn. With items 24 high and a width of 500, the mute
        // button sits at x 175, y 12 and is 300 wide, leaving the left part to its attached label;
        // the microphone row then starts at y 42.
        area.removeFromTop(juce::jmin(itemHeight / 2, area.getHeight()));
        shouldMuteButton.setBounds(static_cast<int>(width * 0.35f), area.getY(),
                                   static_cast<int>(width * 0.6f), itemHeight);
        area.removeFromTop(juce::jmin(itemHeight, area.getHeight()));
    }
    area.removeFromTop(juce::jmin(itemHeight / 4, area.getHeight()));
    microphoneStatus.setBounds(area.removeFromTop(juce::jmin(itemHeight, area.getHeight())));
    // Taken before the selector gets the remainder, so in a low window the selector shrinks first
    // and the latency line keeps its row.
    latencyLabel.setBounds(area.removeFromBottom(juce::jmin(itemHeight, area.getHeight())));
    deviceSelector.setBounds(area);
}
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vocalith
{
// The bar above the editor that says the audio input is muted, with a
// "Settings..." button that opens the audio settings dialog.
// Thread rules: message thread.
class NotificationArea : public juce::Component
{
public:
    static constexpr int height = 30;

    explicit NotificationArea(juce::Button::Listener* settingsButtonListener);

    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::Button& getSettingsButton() { return settingsButton; }

private:
    juce::Label notification;
    juce::TextButton settingsButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NotificationArea)
};
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "standalone/NotificationArea.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace vocalith
{
class CustomStandaloneFilterWindow;

// The main window's content: the processor's editor and, while the audio
// input is muted, the notification bar above it. Its size follows the editor
// plus the bar, and the window follows its size.
// Thread rules: message thread.
class MainContentComponent : public juce::Component,
                             private juce::Value::Listener,
                             private juce::Button::Listener,
                             private juce::ComponentListener
{
public:
    explicit MainContentComponent(CustomStandaloneFilterWindow& filterWindow);
    ~MainContentComponent() override;

    void resized() override;

    juce::AudioProcessorEditor* getEditor() const { return editor.get(); }
    bool isNotificationShown() const { return shouldShowNotification; }

private:
    void valueChanged(juce::Value& value) override;
    void buttonClicked(juce::Button* button) override;
    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;
    void updateNotification(bool showNotification);
    int notificationHeight() const { return shouldShowNotification ? NotificationArea::height : 0; }

    CustomStandaloneFilterWindow& owner;
    NotificationArea notification;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool shouldShowNotification = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainContentComponent)
};
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "standalone/CustomStandalonePluginHolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace vocalith
{
// The main window: the framework's own title bar with an "Options" button,
// minimise and close; it owns the plug-in holder and shows the editor through
// a MainContentComponent. Its position is kept in the settings ("windowX",
// "windowY"; -100 stands for a missing key).
// Thread rules: message thread.
class CustomStandaloneFilterWindow : public juce::DocumentWindow, private juce::Button::Listener
{
public:
    enum MenuItem
    {
        audioSettingsItem = 1,
        saveStateItem = 2,
        loadStateItem = 3,
        resetItem = 4,
        virtualMicrophoneItem = 5,
        virtualMicrophoneReasonItem = 6
    };

    static constexpr const char* virtualMicrophoneText = "Offer as a microphone to other applications";

    CustomStandaloneFilterWindow(
        const juce::String& title, juce::Colour backgroundColour, juce::PropertySet* settingsToUse,
        bool takeOwnershipOfSettings, const juce::String& preferredDefaultDeviceName = {},
        const juce::AudioDeviceManager::AudioDeviceSetup* preferredSetupOptions = nullptr,
        const juce::Array<CustomStandalonePluginHolder::PluginInOuts>& constrainToConfiguration = {});
    ~CustomStandaloneFilterWindow() override;

    CustomStandalonePluginHolder& getPluginHolder() { return *pluginHolder; }

    void onOptionsMenuResult(int result);
    // The options menu as it would open now.
    juce::PopupMenu createOptionsMenu();
    void resetProcessor();
    void closeButtonPressed() override;
    void resized() override;

private:
    void buttonClicked(juce::Button* button) override;
    void toggleVirtualMicrophone();
    void setNewContent();

    juce::TextButton optionsButton{"Options"};
    std::unique_ptr<CustomStandalonePluginHolder> pluginHolder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CustomStandaloneFilterWindow)
};
} // namespace vocalith

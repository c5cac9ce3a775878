// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "standalone/CustomStandaloneFilterWindow.h"
#include "standalone/TerminationSignal.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace vocalith
{
// The desktop program: owns the user's settings file and the main window.
// The settings live in the user's configuration folder
// ($XDG_CONFIG_HOME or ~/.config)/Vocalith/Vocalith.settings, as XML, written
// 3 s after the last change and at shut-down.
// Thread rules: message thread.
class CustomStandaloneFilterApp : public juce::JUCEApplication
{
public:
    CustomStandaloneFilterApp();

    const juce::String getApplicationName() override { return "Vocalith"; }
    const juce::String getApplicationVersion() override { return VOCALITH_VERSION; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    virtual CustomStandaloneFilterWindow* createMainWindow();

    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

    static juce::PropertiesFile::Options settingsOptions();
    static juce::File userConfigurationFolder();
    // Tells the user on standard error that the app needs a display and
    // how to convert recordings without one.
    static void reportNoDisplay(const juce::String& reason);

private:
    static void useDefaultTypefaceIfInstalled(const juce::String& typefaceName);

    juce::ApplicationProperties appProperties;
    std::unique_ptr<CustomStandaloneFilterWindow> mainWindow;
    std::unique_ptr<TerminationSignal> terminationSignal;
};
} // namespace vocalith

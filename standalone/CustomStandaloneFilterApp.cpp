// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "standalone/CustomStandaloneFilterApp.h"

#include "standalone/AppCommandLine.h"

#include <iostream>

namespace vocalith
{
juce::File CustomStandaloneFilterApp::userConfigurationFolder()
{
    // $XDG_CONFIG_HOME when set to an absolute path, else ~/.config (the
    // framework's own lookup ignores the environment variable).
    const juce::String configHome = juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", {});
    if (juce::File::isAbsolutePath(configHome))
        return juce::File(configHome);
    return juce::File("~/.config");
}

juce::PropertiesFile::Options CustomStandaloneFilterApp::settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Vocalith";
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    // The framework would use ~/.Vocalith on Linux; an absolute folder name
    // puts the file where Linux programs keep their settings.
    options.folderName = userConfigurationFolder().getChildFile("Vocalith").getFullPathName();
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = 3000;
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    return options;
}

CustomStandaloneFilterApp::CustomStandaloneFilterApp()
{
    appProperties.setStorageParameters(settingsOptions());
    // A Japanese UI face where Windows has it; elsewhere the platform's default sans-serif.
    useDefaultTypefaceIfInstalled("Meiryo UI");
}

void CustomStandaloneFilterApp::useDefaultTypefaceIfInstalled(const juce::String& typefaceName)
{
    if (juce::Font::findAllTypefaceNames().contains(typefaceName))
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName(typefaceName);
}

void CustomStandaloneFilterApp::reportNoDisplay(const juce::String& reason)
{
    std::cerr << "vocalith: no display (" << reason << "). The desktop app needs an X11 display.\n"
              << "To convert a recording without a display, use vocalith-render, for example:\n"
              << "  vocalith-render --pitch 1.5 INPUT.wav OUTPUT.wav\n";
}

CustomStandaloneFilterWindow* CustomStandaloneFilterApp::createMainWindow()
{
    auto* settings = appProperties.getUserSettings();
    return new CustomStandaloneFilterWindow(
        "Vocalith",
        juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
        settings, false, {}, nullptr, {});
}

void CustomStandaloneFilterApp::initialise(const juce::String&)
{
    // Without a display a window cannot be placed; say so instead of crashing.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        reportNoDisplay("cannot open display " + juce::SystemStats::getEnvironmentVariable("DISPLAY", {}));
        setApplicationReturnValue(1);
        quit();
        return;
    }

    // The switch does what the Options menu entry does, remembered likewise.
    std::vector<std::string> arguments;
    for (const auto& argument : getCommandLineParameterArray())
        arguments.push_back(argument.toStdString());
    if (vocalith::parseAppCommandLine(arguments).virtualMicrophone)
        if (auto* settings = appProperties.getUserSettings())
            settings->setValue("virtualMicrophone", true);

    terminationSignal = std::make_unique<TerminationSignal>([this] { systemRequestedQuit(); });
    mainWindow.reset(createMainWindow());
    mainWindow->setVisible(true);
}

void CustomStandaloneFilterApp::shutdown()
{
    // The latency line of the audio settings, for whoever started us from a shell.
    if (mainWindow != nullptr)
        if (const auto latency = mainWindow->getPluginHolder().getDeviceFollower().currentLatency())
            std::cout << "vocalith: " << latency->describe() << std::endl;
    // The virtual microphone's account, for whoever started us from a shell.
    if (mainWindow != nullptr && mainWindow->getPluginHolder().isVirtualMicrophoneEnabled())
    {
        const auto& microphone = mainWindow->getPluginHolder().getVirtualMicrophone();
        std::cout << "vocalith: " << vocalith::VirtualMicrophone::nodeName << ": " << microphone.underruns()
                  << " underruns, " << microphone.overruns() << " overruns"
                  << (microphone.followsDeviceBlocks() ? " (in step with the device)" : "") << std::endl;
    }
    mainWindow = nullptr;
    terminationSignal = nullptr;
    appProperties.saveIfNeeded();
}

void CustomStandaloneFilterApp::systemRequestedQuit()
{
    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        juce::Timer::callAfterDelay(100,
                                    []
                                    {
                                        if (auto* app = juce::JUCEApplicationBase::getInstance())
                                            app->systemRequestedQuit();
                                    });
        return;
    }
    quit();
}
} // namespace vocalith

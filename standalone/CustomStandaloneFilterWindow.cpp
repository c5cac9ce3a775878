// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "standalone/CustomStandaloneFilterWindow.h"

#include "standalone/MainContentComponent.h"

namespace vocalith
{
namespace
{
// Joins the title bar, the Options menu and the content to the plugin holder, which runs the
// audio. A click builds a fresh menu, shows it without blocking, and passes the chosen id to
// onOptionsMenuResult(), which calls the holder or resets the processor. Closing down and
// resetting share one order: processing stops, the content goes, and only then is the holder or
// its processor given up. The window position travels between runs in the holder's settings.
const char* const windowXKey = "windowX";
const char* const windowYKey = "windowY";
// Marks a coordinate that was never stored; if either one has this value, the window is centred.
constexpr int missingPosition = -100;
} // namespace

CustomStandaloneFilterWindow::CustomStandaloneFilterWindow(
    const juce::String& title, juce::Colour backgroundColour, juce::PropertySet* settingsToUse,
    bool takeOwnershipOfSettings, const juce::String& preferredDefaultDeviceName,
    const juce::AudioDeviceManager::AudioDeviceSetup* preferredSetupOptions,
    const juce::Array<CustomStandalonePluginHolder::PluginInOuts>& constrainToConfiguration)
    : juce::DocumentWindow(title, backgroundColour,
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton)
{
    setTitleBarButtonsRequired(juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                               false);
    setUsingNativeTitleBar(false);
    setResizable(false, false);

    // The button lives in the title bar, outside the content.
    juce::Component::addAndMakeVisible(optionsButton);
    optionsButton.addListener(this);
    optionsButton.setTriggeredOnMouseDown(true);

    // Must exist before setNewContent(), whose component is handed this window and can reach the
    // holder through it.
    pluginHolder = std::make_unique<CustomStandalonePluginHolder>(
        settingsToUse, takeOwnershipOfSettings, preferredDefaultDeviceName, preferredSetupOptions,
        constrainToConfiguration);
    // Also sizes the window to its content, so the width and height used for placing it below are
    // the real ones.
    setNewContent();
    // While the device is away the title says so, and that audio comes back by itself.
    pluginHolder->onDeviceStatusChanged = [this, title](const juce::String& status)
    { setName(status.isEmpty() ? title : title + " - " + status); };

    auto* settings = pluginHolder->getSettings();
    const int x = settings != nullptr ? settings->getIntValue(windowXKey, missingPosition) : missingPosition;
    const int y = settings != nullptr ? settings->getIntValue(windowYKey, missingPosition) : missingPosition;
    // The size comes from the content and only the position from the settings; the constrained
    // call lets the window's constrainer correct a stored position that no longer suits the
    // screen.
    if (x != missingPosition && y != missingPosition)
        setBoundsConstrained({x, y, getWidth(), getHeight()});
    else
        centreWithSize(getWidth(), getHeight());
}

CustomStandaloneFilterWindow::~CustomStandaloneFilterWindow()
{
    // Has to come before the holder is released, since the settings are reached through it. The
    // app saves its properties after destroying the window, so the position still gets into the
    // file.
    if (auto* settings = pluginHolder->getSettings())
    {
        settings->setValue(windowXKey, getX());
        settings->setValue(windowYKey, getY());
    }
    // Audio stops first, then the content is deleted while the holder it can reach is still alive,
    // and the holder goes last.
    pluginHolder->stopProcessing();
    clearContentComponent();
    pluginHolder = nullptr;
}

// The window owns the new component and deletes it in clearContentComponent(); true makes the
// window follow the content's size.
void CustomStandaloneFilterWindow::setNewContent() { setContentOwned(new MainContentComponent(*this), true); }

juce::PopupMenu CustomStandaloneFilterWindow::createOptionsMenu()
{
    juce::PopupMenu menu;
    menu.addItem(audioSettingsItem, "Audio Settings...");

    // Without a PipeWire server there is nobody to offer the voice to; the
    // entry stays usable while switched on, so that it can be switched off.
    const bool wanted = pluginHolder->isVirtualMicrophoneEnabled();
    // A running microphone is proof enough, so availability is asked only when it is not running.
    const bool running = pluginHolder->getVirtualMicrophone().isRunning();
    const juce::String unavailable =
        running ? juce::String() : juce::String(vocalith::VirtualMicrophone::availability());
    // The last two arguments are enabled and ticked. Switched on but unavailable, the entry is
    // ticked and usable with the reason below it; switched off and unavailable, it is greyed out.
    menu.addItem(virtualMicrophoneItem, virtualMicrophoneText, unavailable.isEmpty() || wanted, wanted);
    if (unavailable.isNotEmpty())
        menu.addItem(virtualMicrophoneReasonItem, "    (" + unavailable + ")", false, false);
    menu.addSeparator();
    menu.addItem(saveStateItem, "Save current state...");
    menu.addItem(loadStateItem, "Load a saved state...");
    menu.addSeparator();
    menu.addItem(resetItem, "Reset to default state");
    return menu;
}

void CustomStandaloneFilterWindow::buttonClicked(juce::Button*)
{
    // Returns before the user has chosen, and the window may be gone by then; the SafePointer
    // turns null in that case. A result of 0 means the menu was dismissed, so no item may have
    // that id.
    createOptionsMenu().showMenuAsync(
        juce::PopupMenu::Options(),
        [window = juce::Component::SafePointer<CustomStandaloneFilterWindow>(this)](int result)
        {
            if (window != nullptr && result != 0)
                window->onOptionsMenuResult(result);
        });
}

void CustomStandaloneFilterWindow::onOptionsMenuResult(int result)
{
    switch (result)
    {
    case audioSettingsItem:
        pluginHolder->openAudioSettings();
        break;
    case saveStateItem:
        pluginHolder->saveStateToFile();
        break;
    case loadStateItem:
        pluginHolder->loadStateFromFile();
        break;
    case resetItem:
        resetProcessor();
        break;
    case virtualMicrophoneItem:
        toggleVirtualMicrophone();
        break;
    default:
        break;
    }
}

void CustomStandaloneFilterWindow::toggleVirtualMicrophone()
{
    // The holder answers with a message on failure and an empty string on success. The tick needs
    // no update here, as the menu is rebuilt on the next click.
    const auto problem =
        pluginHolder->setVirtualMicrophoneEnabled(!pluginHolder->isVirtualMicrophoneEnabled());
    if (problem.isNotEmpty())
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Virtual microphone",
                                               "The microphone cannot be offered: " + problem);
}

void CustomStandaloneFilterWindow::resetProcessor()
{
    // The old content must go before its processor is replaced, and the new content is made only
    // afterwards, so that it meets the new processor. Processing resumes once both are in place.
    pluginHolder->stopProcessing();
    clearContentComponent();
    pluginHolder->replaceWithDefaultProcessor();
    setNewContent();
    pluginHolder->startProcessing();
}

void CustomStandaloneFilterWindow::closeButtonPressed()
{
    // The processor's state is saved here, while the holder still has it; the destructor stores
    // only the position.
    pluginHolder->saveProcessorState();
    juce::JUCEApplicationBase::quit();
}

void CustomStandaloneFilterWindow::resized()
{
    juce::DocumentWindow::resized();
    // A title bar 26 high gives a button 18 high, 6 below the top edge. The second limit keeps the
    // button inside a very low window.
    const int barHeight = juce::jmin(getTitleBarHeight(), getHeight() - 4);
    optionsButton.setBounds(8, 6, 60, barHeight - 8);
}
} // namespace vocalith

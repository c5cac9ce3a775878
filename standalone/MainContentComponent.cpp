// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "standalone/MainContentComponent.h"

#include "editor/TransvoxAudioProcessorEditor.h"
#include "standalone/CustomStandaloneFilterWindow.h"

namespace vocalith
{
// Stacks the notification bar above the editor and passes sizes both ways. An editor that changes
// its own size makes this component as high as editor plus bar; a resize from outside gives the
// editor what the bar leaves. Both ways agree on the same sizes, so the calls settle instead of
// looping. The mute value shows and hides the bar, and a click on its button opens the audio
// settings.
MainContentComponent::MainContentComponent(CustomStandaloneFilterWindow& filterWindow)
    : owner(filterWindow), notification(this)
{
    auto& holder = owner.getPluginHolder();
    if (auto* processor = holder.getProcessor())
        editor.reset(processor->createEditorIfNeeded());

    // The app shows the voice chosen last, kept in its settings file with
    // the state that voice left (the holder restores that state).
    if (auto* voiceEditor = dynamic_cast<TransvoxAudioProcessorEditor*>(editor.get()))
        voiceEditor->getVoiceMenu().rememberIn(holder.getSettings());

    if (editor != nullptr)
    {
        editor->addComponentListener(this);
        setSize(editor->getWidth(), editor->getHeight());
        addAndMakeVisible(editor.get());
    }
    addChildComponent(notification);

    if (holder.hasFeedbackRisk())
    {
        auto& mute = holder.muteInputValue();
        mute.addListener(this);
        // Adding a listener does not report the present value, so it is read once here.
        shouldShowNotification = static_cast<bool>(mute.getValue());
    }
    updateNotification(shouldShowNotification);
}

MainContentComponent::~MainContentComponent()
{
    // Removing a listener that was never added does nothing, so the feedback risk need not be
    // checked again.
    owner.getPluginHolder().muteInputValue().removeListener(this);
    if (editor != nullptr)
        editor->removeComponentListener(this);
    // The editor's destructor unregisters it from the processor.
    editor = nullptr;
}

void MainContentComponent::resized()
{
    auto area = getLocalBounds();
    if (shouldShowNotification)
        notification.setBounds(area.removeFromTop(NotificationArea::height));
    if (editor != nullptr)
        editor->setBounds(area);
}

void MainContentComponent::valueChanged(juce::Value& value)
{
    updateNotification(static_cast<bool>(value.getValue()));
}

void MainContentComponent::buttonClicked(juce::Button*) { owner.getPluginHolder().openAudioSettings(); }

void MainContentComponent::componentMovedOrResized(juce::Component&, bool, bool wasResized)
{
    // A move alone, as when the bar pushes the editor down, changes no size and is ignored.
    if (wasResized && editor != nullptr)
        setSize(editor->getWidth(), editor->getHeight() + notificationHeight());
}

void MainContentComponent::updateNotification(bool showNotification)
{
    // Set before setSize(), because notificationHeight() and resized() both read it.
    shouldShowNotification = showNotification;
    notification.setVisible(showNotification);
    if (editor != nullptr)
        setSize(editor->getWidth(), editor->getHeight() + notificationHeight());
    // setSize() lays out only when the size changes; this call covers an unchanged size or no
    // editor.
    resized();
}
} // namespace vocalith

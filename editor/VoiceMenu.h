// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "processor/TransvoxAudioProcessor.h"
#include "processor/UserVoices.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vocalith
{
// The editor's voice button: it shows the current voice's name and opens a
// menu of the factory voices and the user's own (broken ones marked, and
// offered for deletion instead), with "Save as", "Rename" and "Delete" for
// the user's voices. Reachable by keyboard: it takes focus (Return or Space
// opens the menu, the arrow keys walk it) and Alt+V opens it from anywhere
// in the editor.
// Choosing a factory voice sets the processor's program (the voice's values
// only); choosing a user voice loads its state block whole. The name shown
// is the voice chosen last, or the one remembered in the settings given to
// rememberIn() (the app's), else the factory voice the current settings
// match, else "Custom".
// Thread rules: message thread only.
class VoiceMenu : public juce::TextButton
{
public:
    VoiceMenu(TransvoxAudioProcessor& processor, UserVoiceLibrary library = UserVoiceLibrary());

    // Keeps the chosen voice's name in the settings (key "voice") from now
    // on, and shows the name they hold.
    void rememberIn(juce::PropertySet* settings);

    const juce::String& getVoiceName() const { return voiceName; }
    UserVoiceLibrary& getLibrary() { return library; }

    // The menu as it opens; its item IDs are those handled by handleMenuResult.
    juce::PopupMenu buildMenu();
    void handleMenuResult(int itemId);

    // What the menu's items do, without their dialogs. Each returns an empty
    // string or a message for the user.
    void chooseFactoryVoice(int index);
    juce::String chooseUserVoice(const juce::String& name);
    juce::String saveCurrentAs(const juce::String& name, bool replace);
    juce::String renameCurrent(const juce::String& newName);
    juce::String deleteUserVoice(const juce::String& name);

    // Item IDs: factory voice i is factoryBase + i, user voice i userBase + i.
    static constexpr int factoryBase = 1;
    static constexpr int userBase = 1000;
    static constexpr int saveAsId = 900;
    static constexpr int renameId = 901;
    static constexpr int deleteId = 902;

private:
    void clicked() override;
    void setVoiceName(const juce::String& name);
    juce::String initialName() const;
    bool currentIsUserVoice() const;
    void askForName(const juce::String& title, const juce::String& initial,
                    std::function<juce::String(const juce::String&)> apply);
    void confirm(const juce::String& title, const juce::String& message, std::function<void()> action);
    static void tell(const juce::String& problem);

    TransvoxAudioProcessor& processor;
    UserVoiceLibrary library;
    std::vector<UserVoice> listed; // the user voices as the menu last showed them
    juce::PropertySet* remembered = nullptr;
    juce::String voiceName;
    std::unique_ptr<juce::AlertWindow> dialog;

    JUCE_DECLARE_WEAK_REFERENCEABLE(VoiceMenu)
};
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/VoiceMenu.h"

#include "engine/ParameterRatio.h"
#include "processor/FactoryVoices.h"
#include "processor/ParameterDefinitions.h"
#include "vkit-editor/CurveProperties.h"

#include <cmath>
#include <utility>

namespace vocalith
{
namespace
{
// Offers the ready-made voices and the user's saved ones in a popup menu and carries out what is
// picked. A click builds the menu, and handleMenuResult turns the chosen item ID back into a voice
// or a command, which then works on the processor and the library. The actions on user voices
// return a problem text, empty on success, which is passed to tell. Menus and dialogs run
// asynchronously, so their callbacks check a weak reference before they touch this component.
// setVoiceName keeps the name, the button text and the remembered setting together.
constexpr const char* voiceKey = "voice";
constexpr const char* customName = "Custom";

// The tolerance is absolute: 0.5 and 0.50005 match, 0.5 and 0.5002 do not.
bool near(float a, float b) { return std::abs(a - b) < 1e-4f; }

// Whether the processor's values are the voice's own, curve included.
bool holdsVoice(TransvoxAudioProcessor& p, const FactoryVoice& voice)
{
    // Gain is not among the values compared, so a voice is recognised at whatever gain is set.
    if (!near(p.parameterValue(definitions::pitch.id), ratioToParameter(voice.pitchRatio)) ||
        !near(p.parameterValue(definitions::quality.id), static_cast<float>(voice.quality)) ||
        !near(p.parameterValue(definitions::detectionHzLow.id), voice.f0Low) ||
        !near(p.parameterValue(definitions::detectionHzHigh.id), voice.f0High))
        return false;
    auto* engine = p.getEngine();
    // The running engine's curve counts; before there is an engine, the curve stored in the state
    // tree is read instead.
    const auto points =
        engine != nullptr ? engine->getCurve().getPoints()
                          : vkit::readCurveProperties(p.getValueTreeState().state, definitions::waveShaperId);
    // No points count as no formant shift, which fits only a voice whose two formant ratios are
    // both 1.0.
    if (points.empty())
        return near(voice.formantAtLowF0, 1.0f) && near(voice.formantAtHighF0, 1.0f);
    // A voice's curve is exactly two points, the low F0 end first, and a third point already
    // breaks the match. y runs against the parameter: the ratio 1.0 is the parameter 0.5 and so y
    // = 0.5.
    return points.size() == 2 &&
           near(points.front().anchor.y, 1.0f - ratioToParameter(voice.formantAtLowF0)) &&
           near(points.back().anchor.y, 1.0f - ratioToParameter(voice.formantAtHighF0));
}
} // namespace

VoiceMenu::VoiceMenu(TransvoxAudioProcessor& p, UserVoiceLibrary voices)
    : processor(p), library(std::move(voices))
{
    setWantsKeyboardFocus(true);
    addShortcut(juce::KeyPress('v', juce::ModifierKeys::altModifier, 0));
    setTooltip("Ready-made voices and your own (Alt+V)");
    setVoiceName(initialName());
}

juce::String VoiceMenu::initialName() const
{
    const auto& voices = factoryVoices();
    const int program = processor.getCurrentProgram();
    // The current program is tried first, so that of two voices with equal values the selected one
    // is named. Program 0 is left to the loop below, which starts with it.
    if (program > 0 && program < static_cast<int>(voices.size()) && holdsVoice(processor, voices[program]))
        return voices[program].name;
    for (const auto& voice : voices)
        if (holdsVoice(processor, voice))
            return voice.name;
    return customName;
}

void VoiceMenu::rememberIn(juce::PropertySet* settings)
{
    // The settings are kept by pointer and not owned, so they must stay valid until another call
    // replaces them. A stored name is taken as it stands, without the comparison of values that
    // initialName makes.
    remembered = settings;
    if (settings != nullptr && settings->containsKey(voiceKey))
        setVoiceName(settings->getValue(voiceKey));
}

void VoiceMenu::setVoiceName(const juce::String& name)
{
    voiceName = name;
    setButtonText("Voice: " + name);
    if (remembered != nullptr)
        remembered->setValue(voiceKey, name);
}

bool VoiceMenu::currentIsUserVoice() const
{
    // A ready-made name takes precedence over a library entry of the same name, so Rename and
    // Delete stay disabled for it.
    return findFactoryVoice(voiceName.toStdString()) == nullptr && library.contains(voiceName);
}

juce::PopupMenu VoiceMenu::buildMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader("Voices");
    const auto& voices = factoryVoices();
    for (std::size_t i = 0; i < voices.size(); ++i)
        menu.addItem(factoryBase + static_cast<int>(i), voices[i].name, true, voiceName == voices[i].name);

    // Item IDs are indices into this snapshot. handleMenuResult reads the same snapshot and not a
    // fresh listing, so a pick means the entry that was shown even if the files change while the
    // menu is open.
    listed = library.list();
    menu.addSectionHeader("Your voices");
    if (listed.empty())
        menu.addItem(-1, "(none saved yet)", false);
    for (std::size_t i = 0; i < listed.size(); ++i)
    {
        const auto& voice = listed[i];
        // A broken voice stays selectable, to offer its deletion; it never loads.
        menu.addItem(userBase + static_cast<int>(i), voice.name + (voice.broken ? " (broken)" : ""), true,
                     !voice.broken && voiceName == voice.name);
    }
    menu.addSeparator();
    menu.addItem(saveAsId, "Save current settings as a voice...");
    const bool own = currentIsUserVoice();
    menu.addItem(renameId, "Rename \"" + voiceName + "\"...", own);
    menu.addItem(deleteId, "Delete \"" + voiceName + "\"...", own);
    return menu;
}

void VoiceMenu::clicked()
{
    // The menu returns at once and the editor may be closed while it is open, hence the weak
    // reference. A dismissed menu yields 0, which must not be the ID of an item.
    buildMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this),
                              [weak = juce::WeakReference<VoiceMenu>(this)](int result)
                              {
                                  if (weak != nullptr)
                                      weak->handleMenuResult(result);
                              });
}

void VoiceMenu::handleMenuResult(int itemId)
{
    // For an ID below userBase the cast wraps to a huge number; the index is used only after the
    // test against userBase. An ID beyond the listed voices falls through to the commands.
    const auto userIndex = static_cast<std::size_t>(itemId - userBase);
    if (itemId >= factoryBase && itemId < factoryBase + static_cast<int>(factoryVoices().size()))
        chooseFactoryVoice(itemId - factoryBase);
    else if (itemId >= userBase && userIndex < listed.size())
    {
        // A copy, as the next buildMenu replaces listed; the deletion callback likewise captures
        // the name by value.
        const auto voice = listed[userIndex];
        if (!voice.broken)
            tell(chooseUserVoice(voice.name));
        else
            confirm("Broken voice",
                    "The file " + voice.file.getFullPathName() +
                        " is not a whole voice and cannot be loaded. Delete it?",
                    [this, name = voice.name] { tell(deleteUserVoice(name)); });
    }
    else if (itemId == saveAsId)
        askForName("Save current settings as a voice", currentIsUserVoice() ? voiceName : juce::String(),
                   [this](const juce::String& name)
                   {
                       // A free name is saved directly, and a problem goes back to askForName for
                       // display. A taken name needs a second question, so the empty text returned
                       // then only means that there is nothing to report yet.
                       if (!library.contains(name))
                           return saveCurrentAs(name, false);
                       confirm("Replace voice",
                               "Replace your voice \"" + name + "\" with the current settings?",
                               [this, name] { tell(saveCurrentAs(name, true)); });
                       return juce::String();
                   });
    else if (itemId == renameId)
        askForName("Rename \"" + voiceName + "\"", voiceName,
                   [this](const juce::String& name) { return renameCurrent(name); });
    else if (itemId == deleteId)
        confirm("Delete voice", "Delete your voice \"" + voiceName + "\"?",
                [this] { tell(deleteUserVoice(voiceName)); });
}

void VoiceMenu::chooseFactoryVoice(int index)
{
    if (index < 0 || index >= static_cast<int>(factoryVoices().size()))
        return;
    // The index serves as program number and as position in factoryVoices, so the two must keep
    // the same order.
    processor.setCurrentProgram(index);
    processor.updateHostDisplay(juce::AudioProcessorListener::ChangeDetails().withProgramChanged(true));
    setVoiceName(factoryVoices()[static_cast<std::size_t>(index)].name);
}

juce::String VoiceMenu::chooseUserVoice(const juce::String& name)
{
    // Loading comes before any change: if it fails, the processor's state and the voice name both
    // stay as they were.
    const auto block = library.load(name);
    if (!block)
        return "Your voice \"" + name + "\" cannot be loaded: its file is missing or broken.";
    processor.setStateInformation(block->getData(), static_cast<int>(block->getSize()));
    setVoiceName(name);
    return {};
}

juce::String VoiceMenu::saveCurrentAs(const juce::String& name, bool replace)
{
    // Ready-made names are refused, because currentIsUserVoice would never treat a voice saved
    // under one as the user's own.
    if (findFactoryVoice(name.toStdString()) != nullptr)
        return "\"" + name + "\" is the name of a ready-made voice: choose another.";
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    if (auto problem = library.save(name, state, replace); problem.isNotEmpty())
        return problem;
    setVoiceName(name);
    return {};
}

juce::String VoiceMenu::renameCurrent(const juce::String& newName)
{
    if (findFactoryVoice(newName.toStdString()) != nullptr)
        return "\"" + newName + "\" is the name of a ready-made voice: choose another.";
    // The shown name changes only after the library has renamed the voice, so a failure leaves
    // both on the old name.
    if (auto problem = library.rename(voiceName, newName); problem.isNotEmpty())
        return problem;
    setVoiceName(newName);
    return {};
}

juce::String VoiceMenu::deleteUserVoice(const juce::String& name)
{
    if (auto problem = library.remove(name); problem.isNotEmpty())
        return problem;
    // The settings stay as they are; they just have no name any more.
    if (name == voiceName)
        setVoiceName(customName);
    return {};
}

void VoiceMenu::askForName(const juce::String& title, const juce::String& initial,
                           std::function<juce::String(const juce::String&)> apply)
{
    dialog = std::make_unique<juce::AlertWindow>(title, "Name:", juce::MessageBoxIconType::NoIcon, this);
    dialog->addTextEditor("name", initial);
    dialog->addButton("OK", 1, juce::KeyPress(juce::KeyPress::returnKey));
    dialog->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    // The final false keeps JUCE from deleting the window on dismissal, since the dialog member
    // owns it.
    dialog->enterModalState(
        true,
        juce::ModalCallbackFunction::create(
            [weak = juce::WeakReference<VoiceMenu>(this), apply = std::move(apply)](int result)
            {
                if (weak == nullptr || weak->dialog == nullptr)
                    return;
                const auto name = weak->dialog->getTextEditorContents("name").trim();
                // The name is read before this reset destroys the editor field. The reset in turn
                // precedes apply, which may open a further dialog.
                weak->dialog.reset();
                if (result == 1)
                    tell(apply(name));
            }),
        false);
}

// The action runs only on OK and only while this component exists, which is what lets callers
// capture this in it.
void VoiceMenu::confirm(const juce::String& title, const juce::String& message, std::function<void()> action)
{
    juce::AlertWindow::showOkCancelBox(
        juce::MessageBoxIconType::QuestionIcon, title, message, "OK", "Cancel", this,
        juce::ModalCallbackFunction::create(
            [weak = juce::WeakReference<VoiceMenu>(this), action = std::move(action)](int result)
            {
                if (result == 1 && weak != nullptr)
                    action();
            }));
}

void VoiceMenu::tell(const juce::String& problem)
{
    // An empty text means success and shows nothing, so callers can pass a result on unchecked.
    if (problem.isNotEmpty())
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Voices", problem);
}
} // namespace vocalith

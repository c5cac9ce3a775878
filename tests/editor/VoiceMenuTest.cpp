// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The editor's voice menu: what it lists, what its items do to the
// processor and the user's voice files, and that the keyboard reaches it.
#include "editor/VoiceMenu.h"
#include "editor/EditorTestSupport.h"
#include "engine/ParameterRatio.h"
#include "processor/FactoryVoices.h"
#include "processor/ParameterDefinitions.h"

#include <gtest/gtest.h>

namespace
{
// Drives the voice menu without a popup on screen, except in the keyboard test, which opens a real
// window. Menus made by makeMenu() share one processor and one temporary voice folder, so a second
// menu stands for an editor opened later. Tests act through the menu's methods or item IDs, then
// judge the result from state() snapshots, the files in the folder and the map that itemsOf()
// makes of a freshly built menu.
class VoiceMenuTest : public testing::Test
{
protected:
    juce::TemporaryFile folderName;
    // Declared after folderName because its initializer reads it. This is only a path: the fixture
    // doesn't create the directory.
    juce::File folder = folderName.getFile().getChildFile("voices");
    TransvoxAudioProcessor processor;

    void SetUp() override { processortest::prepare(processor); }
    // Recursive because TemporaryFile's own destructor can't remove a directory that still holds
    // voice files.
    void TearDown() override { folderName.getFile().deleteRecursively(); }

    std::unique_ptr<VoiceMenu> makeMenu()
    {
        return std::make_unique<VoiceMenu>(processor, UserVoiceLibrary(folder));
    }

    // MemoryBlock's == compares size and bytes, so two equal snapshots mean that the whole saved
    // state is identical, not just the parameters a test touched.
    juce::MemoryBlock state()
    {
        juce::MemoryBlock block;
        processor.getStateInformation(block);
        return block;
    }

    // The menu's items: text, whether enabled and ticked, by ID.
    struct Item
    {
        juce::String text;
        bool enabled;
        bool ticked;
    };
    static std::map<int, Item> itemsOf(const juce::PopupMenu& menu)
    {
        std::map<int, Item> items;
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        {
            const auto& item = it.getItem();
            // Separators and section headers carry ID 0 and would overwrite each other in the map.
            // The iterator doesn't enter submenus, so an item moved into one would vanish from the
            // result.
            if (item.itemID != 0)
                items[item.itemID] = {item.text, item.isEnabled, item.isTicked};
        }
        return items;
    }
};
} // namespace

TEST_F(VoiceMenuTest, ListsTheFactoryVoicesAndTheUsersOwnWithBrokenOnesMarked)
{
    UserVoiceLibrary library(folder);
    // Saved from the untouched processor, so "Radio" holds the same values as the Default voice;
    // the button is still expected to name the factory voice.
    ASSERT_EQ(library.save("Radio", state()), "");
    ASSERT_TRUE(folder.getChildFile("Damaged.vocalith").replaceWithText("not a voice"));

    auto menu = makeMenu();
    EXPECT_EQ(menu->getButtonText(), "Voice: Default") << "a new instance holds the Default voice's values";
    const auto items = itemsOf(menu->buildMenu());
    const auto& voices = factoryVoices();
    for (std::size_t i = 0; i < voices.size(); ++i)
    {
        // at() throws on a missing ID, so an unlisted voice fails the test instead of yielding an
        // empty item.
        const auto& item = items.at(VoiceMenu::factoryBase + static_cast<int>(i));
        EXPECT_EQ(item.text, voices[i].name);
        EXPECT_EQ(item.ticked, i == 0) << item.text;
    }
    // User IDs follow the names' order, not the order of saving: "Damaged" was written last but
    // comes first, and a broken file still takes up an ID.
    EXPECT_EQ(items.at(VoiceMenu::userBase).text, "Damaged (broken)");
    EXPECT_EQ(items.at(VoiceMenu::userBase + 1).text, "Radio");
    EXPECT_TRUE(items.at(VoiceMenu::saveAsId).enabled);
    EXPECT_FALSE(items.at(VoiceMenu::renameId).enabled) << "a factory voice cannot be renamed";
    EXPECT_FALSE(items.at(VoiceMenu::deleteId).enabled);
}

TEST_F(VoiceMenuTest, AFactoryVoiceSetsTheProgramAndItsValuesAndShowsItsName)
{
    auto menu = makeMenu();
    menu->handleMenuResult(VoiceMenu::factoryBase + 5);
    const auto& voice = factoryVoices()[5];
    EXPECT_EQ(processor.getCurrentProgram(), 5);
    EXPECT_EQ(menu->getButtonText(), juce::String("Voice: ") + voice.name);
    EXPECT_FLOAT_EQ(parameterToRatio(processor.parameterValue(definitions::pitch.id)), voice.pitchRatio);
    EXPECT_EQ(processor.parameterValue(definitions::detectionHzHigh.id), voice.f0High);
    // No settings are attached to this menu, so it can only derive the name from the processor's
    // values.
    EXPECT_EQ(makeMenu()->getVoiceName(), voice.name) << "a new editor finds the voice the values hold";

    processortest::setValue(processor, definitions::pitch.id, 0.95f);
    EXPECT_EQ(makeMenu()->getVoiceName(), "Custom") << "values set by hand are no factory voice";
}

TEST_F(VoiceMenuTest, SaveRenameAndDeleteTheCurrentVoiceAndLoadItBack)
{
    auto menu = makeMenu();
    processortest::setValue(processor, definitions::pitch.id, 0.7f);
    const auto saved = state();
    // The save, rename and delete calls return an error text, empty on success.
    EXPECT_NE(menu->saveCurrentAs("Giant", false), "") << "a factory voice's name is taken";
    ASSERT_EQ(menu->saveCurrentAs("Late show", false), "");
    EXPECT_EQ(menu->getVoiceName(), "Late show");
    // Enabled flags, ticks and the quoted name are read from a newly built menu, since the earlier
    // save changed the current voice.
    auto items = itemsOf(menu->buildMenu());
    EXPECT_TRUE(items.at(VoiceMenu::renameId).enabled);
    EXPECT_EQ(items.at(VoiceMenu::deleteId).text, "Delete \"Late show\"...");
    EXPECT_TRUE(items.at(VoiceMenu::userBase).ticked);

    ASSERT_EQ(menu->renameCurrent("Night show"), "");
    EXPECT_EQ(menu->getVoiceName(), "Night show");
    EXPECT_TRUE(folder.getChildFile("Night show.vocalith").existsAsFile());
    EXPECT_FALSE(folder.getChildFile("Late show.vocalith").exists());

    menu->chooseFactoryVoice(3);
    // Shows that the factory voice really changed the state; otherwise the comparison after
    // loading would pass without a load.
    EXPECT_FALSE(state() == saved);
    menu->buildMenu(); // as the menu opens: its first user voice is "Night show"
    menu->handleMenuResult(VoiceMenu::userBase);
    EXPECT_EQ(menu->getVoiceName(), "Night show");
    EXPECT_TRUE(state() == saved) << "a user voice loads whole";

    ASSERT_EQ(menu->deleteUserVoice("Night show"), "");
    EXPECT_EQ(menu->getVoiceName(), "Custom");
    EXPECT_TRUE(state() == saved) << "deleting a voice keeps the settings";
    EXPECT_TRUE(UserVoiceLibrary(folder).list().empty());
}

TEST_F(VoiceMenuTest, ABrokenVoiceIsNeverLoaded)
{
    auto menu = makeMenu();
    ASSERT_EQ(menu->saveCurrentAs("Whole", false), "");
    juce::MemoryBlock bytes;
    ASSERT_TRUE(folder.getChildFile("Whole.vocalith").loadFileAsData(bytes));
    // Half of a valid file begins like a real voice, so it tests a later stage of reading than
    // plain text would.
    ASSERT_TRUE(folder.getChildFile("Half.vocalith").replaceWithData(bytes.getData(), bytes.getSize() / 2));
    menu->chooseFactoryVoice(2);
    const auto before = state();
    EXPECT_NE(menu->chooseUserVoice("Half"), "");
    // The file must be rejected before anything is applied: a partial load would already change
    // the snapshot.
    EXPECT_TRUE(state() == before);
    EXPECT_EQ(menu->getVoiceName(), factoryVoices()[2].name);
}

TEST_F(VoiceMenuTest, TheAppsSettingsKeepTheVoiceChosenLast)
{
    // Outlives both menus, which are given only its address.
    juce::PropertySet settings;
    {
        auto menu = makeMenu();
        menu->rememberIn(&settings);
        menu->chooseFactoryVoice(4);
    }
    EXPECT_EQ(settings.getValue("voice"), factoryVoices()[4].name);
    processortest::setValue(processor, definitions::gain.id, 3.0f); // a later tweak keeps the name
    auto restarted = makeMenu();
    restarted->rememberIn(&settings);
    EXPECT_EQ(restarted->getButtonText(), juce::String("Voice: ") + factoryVoices()[4].name);
}

TEST_F(VoiceMenuTest, TheKeyboardOpensTheMenu)
{
    TransvoxAudioProcessorEditor editor(processor);
    editor.addToDesktop(0);
    editor.setVisible(true);
    editor.toFront(true);
    pumpMessagesFor(100);
    auto& menu = editor.getVoiceMenu();
    EXPECT_TRUE(menu.getWantsKeyboardFocus());
    EXPECT_TRUE(menu.isRegisteredForShortcut(juce::KeyPress('v', juce::ModifierKeys::altModifier, 0)));
    menu.grabKeyboardFocus();
    pumpMessagesFor(50);
    ASSERT_TRUE(menu.hasKeyboardFocus(false));
    // Through the window, as the windowing system delivers a key to the focused component.
    ASSERT_NE(editor.getPeer(), nullptr);
    EXPECT_TRUE(editor.getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey)));
    // The popup opens through the message loop, so it needs time before the check.
    // dismissAllActiveMenus() returns true only if a menu was open, and closes it as well.
    pumpMessagesFor(200);
    EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus()) << "Return on the focused button opens the menu";
    pumpMessagesFor(50);
    editor.removeFromDesktop();
}

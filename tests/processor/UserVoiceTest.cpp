// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The voices a user saves: state-block files in a folder of their own.
#include "processor/ParameterDefinitions.h"
#include "processor/StateBlock.h"
#include "processor/UserVoices.h"
#include "support/LiveApp.h"
#include "support/ProcessorTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Gives each test a library in a folder of its own under a unique temporary name. Members are
// built in the order declared: JUCE is started first, and folder must stand before library, which
// is constructed from it.
class UserVoices : public testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    juce::TemporaryFile folderName;
    // Only a path at this point. Neither this folder nor its parent exists until something is
    // saved.
    juce::File folder = folderName.getFile().getChildFile("Vocalith/voices");
    UserVoiceLibrary library{folder};

    // TemporaryFile would delete a single file of that name, not a folder with contents, so the
    // tree is removed here.
    void TearDown() override { folderName.getFile().deleteRecursively(); }

    static juce::MemoryBlock stateOf(TransvoxAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation(block);
        return block;
    }

    // Keeps the library's own order, so comparing with a list checks the sorting as well. The
    // suffix lets one comparison cover the broken mark too.
    juce::StringArray names() const
    {
        juce::StringArray result;
        for (const auto& voice : library.list())
            result.add(voice.name + (voice.broken ? " (broken)" : ""));
        return result;
    }
};
} // namespace

TEST_F(UserVoices, AVoiceRoundTripsThroughItsFileWithEverySetting)
{
    // Prepared first because the curve below needs an engine. The tracking choice is set away from
    // its default, so a voice file that lost it would not match by luck.
    TransvoxAudioProcessor saved;
    processortest::prepare(saved);
    processortest::setValue(saved, definitions::pitch.id, 0.62f);
    processortest::setValue(saved, definitions::gain.id, 4.5f);
    processortest::setValue(saved, definitions::quality.id, 3.0f);
    saved.setRefinedPitchTracking(false);
    {
        // A curve of three points, as one drawn by hand.
        auto points = vkit::defaultCurvePoints();
        // The default curve has two points; the new one goes between them, as the points run from
        // left to right, and borrows the first point's control.
        points.insert(points.begin() + 1, {{false, true, true, 0.4f, 0.3f}, points.front().control});
        const std::lock_guard<std::mutex> lock(saved.getEngineLock());
        saved.getEngine()->getCurve().setPoints(points);
    }
    const auto block = stateOf(saved);
    // save() answers with a message, and an empty one means success. The same holds for rename()
    // and remove().
    ASSERT_EQ(library.save("Evening voice", block), "");
    EXPECT_TRUE(folder.getChildFile("Evening voice.vocalith").existsAsFile())
        << "the folder is made on the first save";

    const auto loaded = library.load("Evening voice");
    ASSERT_TRUE(loaded.has_value());
    TransvoxAudioProcessor restored;
    processortest::prepare(restored);
    restored.setStateInformation(loaded->getData(), static_cast<int>(loaded->getSize()));
    // The restored processor was already running with its defaults, so equal blocks mean that
    // every one of them was replaced.
    EXPECT_TRUE(stateOf(restored) == block) << "parameters, curve and choices as saved";
    EXPECT_EQ(restored.getEngine()->getCurve().getPoints().size(), 3u);
}

TEST_F(UserVoices, SaveRenameAndDeleteKeepOneFilePerVoice)
{
    // Not prepared, so the state has no curve. The library must accept it as a whole voice all the
    // same.
    TransvoxAudioProcessor p;
    const auto block = stateOf(p);
    ASSERT_EQ(library.save("b low", block), "");
    ASSERT_EQ(library.save("A high", block), "");
    EXPECT_EQ(names(), juce::StringArray({"A high", "b low"})) << "sorted, ignoring case";

    EXPECT_NE(library.save("A high", block), "") << "an existing voice is replaced only when asked";
    EXPECT_EQ(library.save("A high", block, true), "");

    EXPECT_EQ(library.rename("b low", "Below"), "");
    EXPECT_NE(library.rename("Below", "A high"), "") << "no rename onto another voice";
    EXPECT_NE(library.rename("Nobody", "Somebody"), "");
    // On a file system that ignores case the new name already exists, as the voice itself, and
    // must not count as another voice in the way.
    EXPECT_EQ(library.rename("Below", "below"), "") << "a change of case alone";
    EXPECT_EQ(names(), juce::StringArray({"A high", "below"}));

    EXPECT_EQ(library.remove("A high"), "");
    EXPECT_NE(library.remove("A high"), "");
    EXPECT_EQ(names(), juce::StringArray({"below"}));
    // Counts everything in the folder, not just voice files: after the saves, the replacement and
    // the renames, one entry is left for the one voice.
    EXPECT_EQ(folder.findChildFiles(juce::File::findFilesAndDirectories, false).size(), 1)
        << "no temporary files left";

    // Names become file names, so a separator, a leading dot, a control character or outer spaces
    // are refused before anything is written.
    for (const char* bad : {"", " padded", "a/b", ".hidden", "tab\there", "what?"})
        EXPECT_NE(library.save(bad, block), "") << bad;
    EXPECT_NE(library.save(juce::String::repeatedString("x", 101), block), "");
    // Four bytes of magic with no length or text: the library checks the whole block, not only how
    // it begins.
    EXPECT_NE(library.save("Not a state", juce::MemoryBlock("VC2!", 4)), "");
}

TEST_F(UserVoices, ABrokenFileIsListedAsBrokenAndNeverLoaded)
{
    TransvoxAudioProcessor p;
    // Without an engine the saved block would have no curve, and the cut below would not fall
    // inside one.
    processortest::prepare(p);
    processortest::setValue(p, definitions::pitch.id, 0.8f);
    const auto block = stateOf(p);
    ASSERT_EQ(library.save("Whole", block), "");
    // Cut inside the curve's attributes: the XML parser alone would accept the rest.
    ASSERT_TRUE(folder.getChildFile("Cut.vocalith").replaceWithData(block.getData(), block.getSize() / 2));
    // Each file fails in its own way: Cut has a good header but half its text, Notes has no
    // header, and Empty has no bytes at all. The processor's own loader shortens a length that is
    // too large; the library must not, or Cut would pass as whole.
    ASSERT_TRUE(folder.getChildFile("Notes.vocalith").replaceWithText("not a voice"));
    ASSERT_TRUE(folder.getChildFile("Empty.vocalith").create());

    EXPECT_EQ(names(), juce::StringArray({"Cut (broken)", "Empty (broken)", "Notes (broken)", "Whole"}));
    // Missing has no file behind it. It gives the same empty result as a broken one, so callers
    // have one case to handle.
    for (const char* name : {"Cut", "Notes", "Empty", "Missing"})
        EXPECT_FALSE(library.load(name).has_value()) << name;
    EXPECT_TRUE(library.load("Whole").has_value());
    EXPECT_EQ(library.remove("Cut"), "") << "a broken voice can be deleted";
}

TEST_F(UserVoices, TheFolderFollowsXdgDataHome)
{
    // An empty value: unset.
    for (const auto& [dataHome, folderThere] :
         {std::pair{"/tmp/vocalith-data", "/tmp/vocalith-data/Vocalith/voices"},
          {"relative/ignored", "~/.local/share/Vocalith/voices"},
          {"", "~/.local/share/Vocalith/voices"}})
    {
        // Stands for one pass of the loop, and the folder has to be asked for while it does. A
        // relative path is not valid for this variable, so it falls back to the home folder as an
        // unset one does; juce::File expands the ~ in the expected path.
        const liveapp::ScopedEnvironment environment(liveapp::Environment{{"XDG_DATA_HOME", dataHome}});
        EXPECT_EQ(UserVoiceLibrary::defaultFolder(), juce::File(folderThere)) << "XDG_DATA_HOME " << dataHome;
    }
}

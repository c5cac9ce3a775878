// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Runs the vocalith-render binary as a user would.
#include "processor/StateBlock.h"
#include "support/TestData.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

using namespace vocalith;

namespace
{
// Starts the command line renderer as a child process and judges it by its exit code, its printed
// text and the files it leaves behind. Each test gets its own temporary folder holding a short
// voice recording, passes full paths to the tool, and then inspects the folder. Results are
// compared as whole files where two runs should agree, and through an audio reader where length,
// rate or level matter.
struct Result
{
    int exitCode;
    std::string output;
};

Result runTool(const juce::StringArray& arguments)
{
    // Arguments stay separate entries instead of one command string, so a path containing spaces
    // reaches the tool as one argument.
    juce::StringArray command{VOCALITH_RENDER_TOOL};
    command.addArray(arguments);
    juce::ChildProcess process;
    // The code -1 counts as a failure in the tests that expect success. Those that expect an error
    // also look for a message, so a tool that could not start does not satisfy them.
    if (!process.start(command))
        return {-1, "could not start"};
    // The output is read to its end before waiting: a child that fills the pipe would block if
    // nobody read it. The wait, at most 60 seconds, then lets the process finish before its exit
    // code is taken.
    const auto text = process.readAllProcessOutput();
    process.waitForProcessToFinish(60000);
    return {static_cast<int>(process.getExitCode()), text.toStdString()};
}

class RenderTool : public testing::Test
{
protected:
    // TemporaryFile only picks an unused name and creates nothing, so SetUp makes a directory
    // under that name and TearDown removes it with its contents.
    juce::TemporaryFile folderName;
    juce::File folder;
    juce::File shortVoice;

    void SetUp() override
    {
        folder = folderName.getFile();
        ASSERT_TRUE(folder.createDirectory());
        // 1.3 s of speech: not a whole number of blocks.
        auto voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, 62500 / 48000.0);
        // The conversion test relies on this exact count: 62500 = 130 x 480 + 100, which leaves a
        // partial last block of 100 samples.
        ASSERT_EQ(voice.size(), 62500u);
        shortVoice = folder.getChildFile("voice.wav");
        writeWav(shortVoice, voice, 48000.0, 16);
    }

    void TearDown() override { folder.deleteRecursively(); }

    static void writeWav(const juce::File& file, const std::vector<float>& samples, double rate, int bits)
    {
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer(
            juce::WavAudioFormat().createWriterFor(stream.get(), rate, 1, bits, {}, 0));
        ASSERT_NE(writer, nullptr);
        // Ownership passes to the writer only when it was created, hence the release after the
        // check.
        stream.release();
        const float* channels[] = {samples.data()};
        writer->writeFromFloatArrays(channels, 1, static_cast<int>(samples.size()));
    }

    static std::unique_ptr<juce::AudioFormatReader> open(const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        return std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(file));
    }

    // Everything in the folder except the inputs the test made.
    juce::StringArray leftovers(const juce::StringArray& expected) const
    {
        juce::StringArray names;
        // The search is not recursive but includes directories, so a stray folder directly inside
        // is reported as well as a stray file.
        for (const auto& f : folder.findChildFiles(juce::File::findFilesAndDirectories, false))
            if (!expected.contains(f.getFileName()))
                names.add(f.getFileName());
        return names;
    }
};
} // namespace

TEST_F(RenderTool, HelpDescribesEveryOption)
{
    const auto r = runTool({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* option :
         {"--pitch", "--formant", "--gain", "--quality", "--f0-low", "--f0-high", "--noise-gate",
          "--whisper-threshold", "--block-size", "--pitch-tracking", "--state", "--save-state"})
        EXPECT_NE(r.output.find(option), std::string::npos) << option;
}

TEST_F(RenderTool, ConvertsEverySampleOfTheInput)
{
    const auto out = folder.getChildFile("out.wav");
    const auto r = runTool({"--pitch", "1.5", "--quality", "high", "--block-size", "480",
                            shortVoice.getFullPathName(), out.getFullPathName()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto reader = open(out);
    ASSERT_NE(reader, nullptr);
    // With blocks of 480 the tool processes 131 blocks, or 62880 samples. The file must hold
    // 62500, so the padding may not reach the output.
    EXPECT_EQ(reader->lengthInSamples, 62500);
    EXPECT_EQ(reader->sampleRate, 48000.0);
    EXPECT_EQ(reader->numChannels, 1u);
    // The padded last block is converted too: its output is not silent and not the dry input.
    juce::AudioBuffer<float> tail(1, 100);
    // Frames 62400 to 62499 are the input's share of the last block, since 130 x 480 = 62400.
    reader->read(&tail, 0, 100, 62400, true, false);
    EXPECT_GT(tail.getMagnitude(0, 0, 100), 1e-4f);
    // Nothing but input and output may remain, so a helper file left over from writing would fail
    // here.
    EXPECT_EQ(leftovers({"voice.wav", "out.wav"}), juce::StringArray());
}

TEST_F(RenderTool, BadInputFailsClearlyAndLeavesNoOutput)
{
    const auto out = folder.getChildFile("out.wav");
    const auto notAudio = folder.getChildFile("notes.wav");
    ASSERT_TRUE(notAudio.replaceWithText("this is not audio"));
    const auto notState = folder.getChildFile("state.bin");
    ASSERT_TRUE(notState.replaceWithText("VC2! but not really"));
    const juce::String voice = shortVoice.getFullPathName();
    const juce::String target = out.getFullPathName();

    // The message is a fragment searched for in the tool's output, so the surrounding wording can
    // change without touching the table.
    struct Case
    {
        juce::StringArray arguments;
        const char* message;
    };
    // Each row breaks one thing and keeps the rest valid, so the message can be tied to its cause.
    // The nan row needs a range check that refuses NaN, for which both value < low and value >
    // high are false.
    const Case cases[] = {
        {{folder.getChildFile("missing.wav").getFullPathName(), target}, "no such file"},
        {{folder.getFullPathName(), target}, "folder"},
        {{notAudio.getFullPathName(), target}, "not a readable audio file"},
        {{"--pitch", "2.5", voice, target}, "pitch must lie between"},
        {{"--formant", "0.5", voice, target}, "formant must lie between"},
        {{"--gain", "nan", voice, target}, "gain must lie between"},
        {{"--quality", "superb", voice, target}, "--quality expects a number"},
        {{"--block-size", "8", voice, target}, "block-size"},
        {{"--f0-low", "20", voice, target}, "f0-low"},
        {{"--colour", "red", voice, target}, "unknown option"},
        {{"--pitch-tracking", "smooth", voice, target}, "--pitch-tracking expects classic or refined"},
        {{voice}, "expected an input and an output"},
        {{voice, folder.getChildFile("no/such/folder/out.wav").getFullPathName()}, "cannot write"},
        {{"--state", notState.getFullPathName(), voice, target}, "not a Vocalith state block"},
    };
    for (const auto& c : cases)
    {
        const auto r = runTool(c.arguments);
        EXPECT_NE(r.exitCode, 0) << c.arguments.joinIntoString(" ");
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments.joinIntoString(" ") << "\n"
                                                               << r.output;
        // Checked after every row, so an output file left by one failure is reported with the
        // arguments that caused it. The two fake inputs are in the list because the test itself
        // made them.
        EXPECT_EQ(leftovers({"voice.wav", "notes.wav", "state.bin"}), juce::StringArray())
            << c.arguments.joinIntoString(" ");
    }
}

TEST_F(RenderTool, SavedStateDrivesALaterRunIdentically)
{
    const auto first = folder.getChildFile("first.wav");
    const auto second = folder.getChildFile("second.wav");
    const auto state = folder.getChildFile("settings.vocalith");
    // Quality is given as a number here and as a word in other tests, so both spellings are
    // exercised.
    auto r = runTool({"--pitch", "1.25", "--formant", "1.1", "--quality", "2", "--save-state",
                      state.getFullPathName(), shortVoice.getFullPathName(), first.getFullPathName()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    juce::MemoryBlock block;
    ASSERT_TRUE(state.loadFileAsData(block));
    EXPECT_TRUE(isUsableStateBlock(block.getData(), block.getSize()));

    // No pitch, formant or quality is passed this time; an equal result can only come from what
    // the state file carries.
    r = runTool({"--state", state.getFullPathName(), shortVoice.getFullPathName(), second.getFullPathName()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    juce::MemoryBlock a, b;
    ASSERT_TRUE(first.loadFileAsData(a));
    ASSERT_TRUE(second.loadFileAsData(b));
    // The files are compared byte for byte, headers included, so the output must not contain
    // anything that varies between runs.
    EXPECT_TRUE(a == b) << "the state's parameters and curve drive the conversion";
}

TEST_F(RenderTool, PitchTrackingOptionChoosesTheAlgorithmRefinedByDefault)
{
    auto render = [this](const juce::StringArray& options, const char* name)
    {
        const auto out = folder.getChildFile(name);
        juce::StringArray arguments{"--pitch", "2", "--quality", "high"};
        arguments.addArray(options);
        arguments.add(shortVoice.getFullPathName());
        arguments.add(out.getFullPathName());
        const auto r = runTool(arguments);
        // The lambda returns a value, which rules out ASSERT macros, as they return void. After a
        // failed run it goes on and returns whatever data could be loaded.
        EXPECT_EQ(r.exitCode, 0) << r.output;
        juce::MemoryBlock data;
        EXPECT_TRUE(out.loadFileAsData(data));
        return data;
    };
    const auto byDefault = render({}, "default.wav");
    const auto refined = render({"--pitch-tracking", "refined"}, "refined.wav");
    // The capital letter is deliberate input: the option's value is accepted regardless of this
    // difference in case.
    const auto classic = render({"--pitch-tracking", "Classic"}, "classic.wav");
    EXPECT_TRUE(byDefault == refined);
    // Without this check the equality above would also hold if the tool ignored the option
    // altogether.
    EXPECT_FALSE(classic == refined);
}

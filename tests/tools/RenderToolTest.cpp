// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Runs the vocalith-render binary as a user would.
#include "processor/AudioFileReading.h"
#include "processor/FactoryVoices.h"
#include "processor/StateBlock.h"
#include "support/TestData.h"
#include "support/VoiceAnalysis.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

using namespace vocalith;

namespace
{
// An exit code of -1 with "could not start" stands for a command that never ran, so a missing
// program shows up as a failed check with its reason.
struct Result
{
    int exitCode;
    std::string output;
};

// The output is read to its end before the wait: a child that fills the pipe would otherwise block
// while this side waits for it to exit. JUCE captures both standard output and standard error by
// default, so the tests find error messages in the same text.
Result runCommand(const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (!process.start(command))
        return {-1, "could not start"};
    const auto text = process.readAllProcessOutput();
    process.waitForProcessToFinish(60000);
    return {static_cast<int>(process.getExitCode()), text.toStdString()};
}

// Arguments travel as a list and not as one command line, so paths with spaces need no quoting.
Result runTool(const juce::StringArray& arguments)
{
    juce::StringArray command{VOCALITH_RENDER_TOOL};
    command.addArray(arguments);
    return runCommand(command);
}

// Gives each test a folder of its own holding one short recording, voice.wav. Tests put their
// outputs in the same folder, which lets them check that a run left nothing else behind.
class RenderTool : public testing::Test
{
protected:
    // Supplies only an unused name; SetUp makes a folder at that path, and TearDown removes it
    // with its contents before this member is destroyed.
    juce::TemporaryFile folderName;
    juce::File folder;
    juce::File shortVoice;

    void SetUp() override
    {
        folder = folderName.getFile();
        // A fatal failure here or below skips the test body, but TearDown still runs and cleans
        // up.
        ASSERT_TRUE(folder.createDirectory());
        // 1.3 s of speech: not a whole number of blocks.
        auto voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, 62500 / 48000.0);
        // Later tests compare output lengths with exactly 62500, so the length in seconds must
        // round to that count.
        ASSERT_EQ(voice.size(), 62500u);
        shortVoice = folder.getChildFile("voice.wav");
        writeWav(shortVoice, voice, 48000.0, 16);
    }

    void TearDown() override { folder.deleteRecursively(); }

    // The writer finishes the file when it is destroyed on return, so the tool can read it
    // straight after the call.
    static void writeWav(const juce::File& file, const std::vector<float>& samples, double rate, int bits)
    {
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer(
            juce::WavAudioFormat().createWriterFor(stream.get(), rate, 1, bits, {}, 0));
        ASSERT_NE(writer, nullptr);
        // The writer owns the stream from here on. Letting go only after the null check means that
        // a failed creation still frees it.
        stream.release();
        const float* channels[] = {samples.data()};
        writer->writeFromFloatArrays(channels, 1, static_cast<int>(samples.size()));
    }

    // Gives null when no registered format can open the file, so callers assert before using a
    // reader that might be missing.
    static std::unique_ptr<juce::AudioFormatReader> open(const juce::File& file)
    {
        juce::AudioFormatManager formats;
        registerReadableFormats(formats);
        return std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(file));
    }

    // The test voice encoded by Debian's own tools (install-deps brings them).
    juce::File encoded(const juce::String& extension, const juce::String& name = "voice") const
    {
        const auto file = folder.getChildFile(name + extension);
        const auto from = shortVoice.getFullPathName();
        const auto to = file.getFullPathName();
        // sox chooses the output format from the target's extension; ".mp3" goes to lame instead.
        // The comparison is exact, so the extension must be passed in lower case.
        const auto command = extension == ".mp3" ? juce::StringArray("lame", "--quiet", "-b", "96", from, to)
                                                 : juce::StringArray("sox", from, to);
        const auto r = runCommand(command);
        // A function that returns a value cannot use ASSERT, so after a failed encoding the file
        // is returned all the same and the caller's own checks fail next.
        EXPECT_EQ(r.exitCode, 0) << command.joinIntoString(" ") << ": " << r.output
                                 << " (tools/install-deps.sh installs sox and lame)";
        return file;
    }

    // The median F0 ratio of a conversion over the voice it was made from.
    static double f0Ratio(const juce::File& from, const juce::File& to)
    {
        const auto in = readLeftChannel(from);
        const auto out = readLeftChannel(to);
        // Zero lies far from the ratios the tests expect, so an unreadable file fails their
        // comparison.
        if (!in || !out)
            return 0.0;
        // The input's rate serves both tracks, so the ratio holds only for an output at the same
        // rate.
        const int rate = static_cast<int>(in->sampleRate);
        const auto inTrack = voiceanalysis::f0Track(in->samples, rate, 0.01, 65.0f, 1000.0f);
        const auto outTrack = voiceanalysis::f0Track(out->samples, rate, 0.01, 65.0f, 1200.0f);
        // The conversion delays the voice, so the contours are lined up first; otherwise frames
        // from different moments of the speech would be compared.
        const int lag = voiceanalysis::bestLagFrames(inTrack, outTrack, 10);
        return voiceanalysis::compareF0(inTrack, outTrack, 1.0, 0.05, lag).median;
    }

    // Everything in the folder except the inputs the test made.
    juce::StringArray leftovers(const juce::StringArray& expected) const
    {
        // Looks at the top level only but counts folders as well as files. The names are returned,
        // not a count, so a failed comparison shows what was left. Outputs that are due go in the
        // expected list too.
        juce::StringArray names;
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
    // Each entry is searched for as plain text in the help, so a new option is covered only once
    // it is added here.
    for (const char* option :
         {"--pitch", "--formant", "--gain", "--quality", "--f0-low", "--f0-high", "--noise-gate",
          "--whisper-threshold", "--block-size", "--pitch-tracking", "--state", "--save-state",
          "--output-dir", "--output-format", "FLAC", "--voice", "--list-voices"})
        EXPECT_NE(r.output.find(option), std::string::npos) << option;
}

TEST_F(RenderTool, ConvertsEverySampleOfTheInput)
{
    const auto out = folder.getChildFile("out.wav");
    // 62500 samples in blocks of 480 make 130 full blocks, 62400 samples, and a last one holding
    // just 100.
    const auto r = runTool({"--pitch", "1.5", "--quality", "high", "--block-size", "480",
                            shortVoice.getFullPathName(), out.getFullPathName()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto reader = open(out);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->lengthInSamples, 62500);
    EXPECT_EQ(reader->sampleRate, 48000.0);
    EXPECT_EQ(reader->numChannels, 1u);
    // The padded last block is converted too: its output is not silent and not the dry input.
    juce::AudioBuffer<float> tail(1, 100);
    // Starts at 62400 = 130 x 480, so these 100 samples are exactly the part that came from the
    // incomplete block.
    reader->read(&tail, 0, 100, 62400, true, false);
    EXPECT_GT(tail.getMagnitude(0, 0, 100), 1e-4f);
    // Also shows that no temporary file stays beside the output.
    EXPECT_EQ(leftovers({"voice.wav", "out.wav"}), juce::StringArray());
}

TEST_F(RenderTool, EveryInputFormatConvertsToWavOrFlac)
{
    struct Case
    {
        const char* input;
        const char* output;
    };
    // The last row checks that an upper-case extension is accepted for the output.
    const Case cases[] = {{".wav", ".flac"}, {".aiff", ".wav"}, {".flac", ".wav"},
                          {".ogg", ".wav"},  {".mp3", ".wav"},  {".flac", ".FLAC"}};
    for (const auto& c : cases)
    {
        const auto input = juce::String(c.input) == ".wav" ? shortVoice : encoded(c.input);
        // Both extensions go into the name, as in "out.flac.wav", so no row writes over another
        // row's output.
        const auto out = folder.getChildFile(juce::String("out") + c.input + c.output);
        const auto r =
            runTool({"--pitch", "1.5", "--quality", "high", input.getFullPathName(), out.getFullPathName()});
        ASSERT_EQ(r.exitCode, 0) << c.input << " -> " << c.output << ": " << r.output;
        const auto inReader = open(input);
        const auto outReader = open(out);
        ASSERT_NE(outReader, nullptr) << c.input << " -> " << c.output;
        EXPECT_EQ(outReader->getFormatName(),
                  juce::String(c.output).equalsIgnoreCase(".flac") ? "FLAC file" : "WAV file");
        // Compared with the length the reader reports for the input, not with 62500, because MP3
        // encoding can add padding samples.
        EXPECT_EQ(outReader->lengthInSamples, inReader->lengthInSamples) << c.input;
        // The output depth does not follow the input: voice.wav has 16 bits.
        EXPECT_EQ(outReader->bitsPerSample, 24u);
        EXPECT_NEAR(f0Ratio(input, out), 1.5, 0.04) << c.input << " -> " << c.output;
    }
}

TEST_F(RenderTool, BatchConvertsTheRestAndReportsTheFilesThatFailed)
{
    // "one" and "two" keep these outputs clear of voice.flac. The AIFF keeps the default name on
    // purpose, to collide with voice.wav; the whole MP3 only supplies the bytes for cut.mp3 and is
    // not converted itself.
    const auto flac = encoded(".flac", "one");
    const auto ogg = encoded(".ogg", "two");
    const auto aiff = encoded(".aiff");
    // An MP3 cut in half opens, then fails part-way through its conversion.
    const auto whole = encoded(".mp3");
    juce::MemoryBlock bytes;
    ASSERT_TRUE(whole.loadFileAsData(bytes));
    const auto cut = folder.getChildFile("cut.mp3");
    ASSERT_TRUE(cut.replaceWithData(bytes.getData(), bytes.getSize() / 2));
    const auto notAudio = folder.getChildFile("notes.flac");
    ASSERT_TRUE(notAudio.replaceWithText("this is not audio"));
    const auto outputs = folder.getChildFile("converted");

    // Six inputs, three of which can succeed: one.flac, two.ogg and voice.wav. The broken files
    // come second and third, so the run has to carry on past them to reach the count of 3, and it
    // must still exit with 1.
    const auto r =
        runTool({"--pitch", "0.8", flac.getFullPathName(), cut.getFullPathName(), notAudio.getFullPathName(),
                 ogg.getFullPathName(), shortVoice.getFullPathName(), aiff.getFullPathName(), "--output-dir",
                 outputs.getFullPathName(), "--output-format", "flac"});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("converted 3 of 6 files"), std::string::npos) << r.output;
    // Wants the input's full path directly followed by the start of the reason, so a message about
    // one file cannot count for another.
    const auto reported = [&](const juce::File& input, const std::string& reason)
    { return r.output.find(input.getFullPathName().toStdString() + ": " + reason) != std::string::npos; };
    EXPECT_TRUE(reported(cut, "reading")) << r.output;
    EXPECT_TRUE(reported(notAudio, "cannot read")) << r.output;
    // voice.wav and voice.aiff both make voice.flac: the second is refused, not written over the first.
    EXPECT_TRUE(reported(aiff, "not converting")) << r.output;

    juce::StringArray written;
    for (const auto& f : outputs.findChildFiles(juce::File::findFilesAndDirectories, false))
        written.add(f.getFileName());
    // The order of a folder listing is not fixed, and the comparison below depends on order.
    written.sort(false);
    EXPECT_EQ(written, juce::StringArray({"one.flac", "two.flac", "voice.flac"}))
        << "and no partial cut.flac";
    EXPECT_NEAR(f0Ratio(flac, outputs.getChildFile("one.flac")), 0.8, 0.03);
    EXPECT_NEAR(f0Ratio(shortVoice, outputs.getChildFile("voice.flac")), 0.8, 0.03);
}

TEST_F(RenderTool, VoiceOptionStartsFromAFactoryVoiceThatOtherOptionsChange)
{
    const auto list = runTool({"--list-voices"});
    ASSERT_EQ(list.exitCode, 0);
    // The expected names come from the factoryVoices() linked into this test, so a voice added
    // there is checked without a change here.
    for (const auto& voice : factoryVoices())
        EXPECT_NE(list.output.find(voice.name), std::string::npos) << voice.name;

    const auto giant = folder.getChildFile("giant.wav");
    const auto higherGiant = folder.getChildFile("higher-giant.wav");
    // The voice is written "giant" here and "Giant" in the next run, so the name has to be matched
    // in either case.
    ASSERT_EQ(runTool({"--voice", "giant", shortVoice.getFullPathName(), giant.getFullPathName()}).exitCode,
              0);
    ASSERT_EQ(runTool({"--voice", "Giant", "--pitch", "1.25", shortVoice.getFullPathName(),
                       higherGiant.getFullPathName()})
                  .exitCode,
              0);
    EXPECT_NEAR(f0Ratio(shortVoice, giant), 0.75, 0.02);
    // An option replaces the voice's value and does not multiply it: 0.75 x 1.25 would give about
    // 0.94, well outside the tolerance.
    EXPECT_NEAR(f0Ratio(shortVoice, higherGiant), 1.25, 0.03);
}

TEST_F(RenderTool, RefusesToWriteOverItsInput)
{
    const auto r = runTool({shortVoice.getFullPathName(), shortVoice.getFullPathName()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("the output would replace the input"), std::string::npos) << r.output;
    // The refusal must come before the file is opened for writing; the input still has its full
    // length.
    EXPECT_EQ(open(shortVoice)->lengthInSamples, 62500);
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

    // The message is a fragment of the expected output, enough to tell which check refused the run
    // without fixing its whole wording.
    struct Case
    {
        juce::StringArray arguments;
        const char* message;
    };
    // The rows with an option keep the rest of the call valid where they can, so the message can
    // be traced to the one bad argument.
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
        {{voice, folder.getChildFile("out.mp3").getFullPathName()}, "must end in .wav or .flac"},
        {{"--output-format", "mp3", voice, "--output-dir", folder.getFullPathName()},
         "--output-format expects"},
        {{"--output-dir", folder.getFullPathName()}, "at least one input"},
        {{"--voice", "Robot", voice, target}, "no voice named \"Robot\""},
        {{"--state", notState.getFullPathName(), voice, target}, "not a Vocalith state block"},
    };
    for (const auto& c : cases)
    {
        const auto r = runTool(c.arguments);
        EXPECT_NE(r.exitCode, 0) << c.arguments.joinIntoString(" ");
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments.joinIntoString(" ") << "\n"
                                                               << r.output;
        // Checked after each row in the one shared folder, so a file left by one row also fails
        // the rows after it. Since folders count, the "no/such/folder" row also shows that the
        // tool does not create missing parents.
        EXPECT_EQ(leftovers({"voice.wav", "notes.wav", "state.bin"}), juce::StringArray())
            << c.arguments.joinIntoString(" ");
    }
}

TEST_F(RenderTool, SavedStateDrivesALaterRunIdentically)
{
    const auto first = folder.getChildFile("first.wav");
    const auto second = folder.getChildFile("second.wav");
    const auto state = folder.getChildFile("settings.vocalith");
    // Quality is given here as the number 2, where other tests use a name such as "high".
    auto r = runTool({"--pitch", "1.25", "--formant", "1.1", "--quality", "2", "--save-state",
                      state.getFullPathName(), shortVoice.getFullPathName(), first.getFullPathName()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    juce::MemoryBlock block;
    ASSERT_TRUE(state.loadFileAsData(block));
    EXPECT_TRUE(isUsableStateBlock(block.getData(), block.getSize()));

    // Repeats none of the first run's options, so the settings can come only from the state file.
    r = runTool({"--state", state.getFullPathName(), shortVoice.getFullPathName(), second.getFullPathName()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    juce::MemoryBlock a, b;
    ASSERT_TRUE(first.loadFileAsData(a));
    ASSERT_TRUE(second.loadFileAsData(b));
    // Compares the files byte for byte, header included, so the same settings must give the same
    // samples on each run.
    EXPECT_TRUE(a == b) << "the state's parameters and curve drive the conversion";
}

TEST_F(RenderTool, PitchTrackingOptionChoosesTheAlgorithmRefinedByDefault)
{
    // Renders with the given options added to a fixed pitch and quality, and returns the whole
    // output file. The lambda returns a value, so its checks are EXPECTs: a failed run is reported
    // here, even if two empty results would then compare equal below.
    auto render = [this](const juce::StringArray& options, const char* name)
    {
        const auto out = folder.getChildFile(name);
        juce::StringArray arguments{"--pitch", "2", "--quality", "high"};
        arguments.addArray(options);
        arguments.add(shortVoice.getFullPathName());
        arguments.add(out.getFullPathName());
        const auto r = runTool(arguments);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        juce::MemoryBlock data;
        EXPECT_TRUE(out.loadFileAsData(data));
        return data;
    };
    const auto byDefault = render({}, "default.wav");
    const auto refined = render({"--pitch-tracking", "refined"}, "refined.wav");
    const auto classic = render({"--pitch-tracking", "Classic"}, "classic.wav");
    // The two comparisons need each other: equality alone would also hold if the option were
    // ignored, and the difference from classic rules that out.
    EXPECT_TRUE(byDefault == refined);
    EXPECT_FALSE(classic == refined);
}

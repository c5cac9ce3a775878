// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The plug-in holder without a display or a sound card: settings, state
// files, reset and the mute switch, driven as the window and the audio
// device drive them.
#include "processor/HopAligner.h"
#include "processor/ParameterDefinitions.h"
#include "standalone/CustomStandalonePluginHolder.h"
#include "standalone/StateFile.h"
#include "support/LiveApp.h"
#include "support/MessagePump.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <sys/stat.h>

using namespace vocalith;

namespace
{
// FakeDevice announces this rate and block length, and processors prepared by hand for comparison
// use the same pair, so states can be compared byte for byte.
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// Records the warning boxes instead of showing them.
class TestHolder : public CustomStandalonePluginHolder
{
public:
    using CustomStandalonePluginHolder::CustomStandalonePluginHolder;

    // Titles in the order they were shown. Tests compare the whole list with a single title, so it
    // has to be cleared before each new attempt.
    juce::StringArray warnings;

protected:
    // The message text is dropped; tests tell the boxes apart by title alone.
    void showWarning(const juce::String& title, const juce::String&) override { warnings.add(title); }
};

// A running stereo device, as far as the holder and the player look at it.
class FakeDevice : public juce::AudioIODevice
{
public:
    FakeDevice() : juce::AudioIODevice("fake", "fake") {}
    juce::StringArray getOutputChannelNames() override { return {"L", "R"}; }
    juce::StringArray getInputChannelNames() override { return {"L", "R"}; }
    juce::Array<double> getAvailableSampleRates() override { return {rate}; }
    juce::Array<int> getAvailableBufferSizes() override { return {blockSize}; }
    int getDefaultBufferSize() override { return blockSize; }
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start(juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return currentBlock; }
    double getCurrentSampleRate() override { return currentRate; }
    int getCurrentBitDepth() override { return 32; }
    // A count becomes a mask of that many low bits: 2 gives binary 11, 1 gives 1, and 0 gives an
    // empty mask, a device with no connected outputs.
    juce::BigInteger getActiveOutputChannels() const override { return (1 << outputs) - 1; }
    juce::BigInteger getActiveInputChannels() const override { return (1 << inputs) - 1; }
    int getOutputLatencyInSamples() override { return outputLatency; }
    int getInputLatencyInSamples() override { return inputLatency; }

    // What a JACK server may change under a running client.
    double currentRate = rate;
    // Only the current size follows this field. The default and available sizes stay at blockSize,
    // so a test can move the running block away from what the device first offered.
    int currentBlock = blockSize;
    // The connected channels (a JACK client's ports connect one by one).
    int inputs = 2, outputs = 2;
    // In samples, as JUCE's latency getters expect. At zero the device adds nothing to a displayed
    // total.
    int inputLatency = 0, outputLatency = 0;
};

// The processor's whole saved state as one block. MemoryBlock compares by size and bytes, so one
// equality check covers everything the processor saves.
juce::MemoryBlock stateOf(TransvoxAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

// Takes the value in the parameter's own units. The host call expects the 0 to 1 range, hence the
// conversion. The id must name an existing parameter, because the pointer is used unchecked.
void setParameter(TransvoxAudioProcessor& processor, const char* id, float realValue)
{
    auto* parameter = processor.getValueTreeState().getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(realValue));
}

// Builds the state in a throwaway processor that is never prepared, so a saved pitch can be made
// without a device. The ratio is converted to the parameter's unit first; tests turn it back with
// parameterToRatio.
juce::MemoryBlock blockWithPitch(float ratio)
{
    TransvoxAudioProcessor processor;
    setParameter(processor, definitions::pitch.id, ratioToParameter(ratio));
    return stateOf(processor);
}

// Set on the engine's curve, so tests that use it call startDevice first to have the processor
// prepared.
const std::vector<vkit::CurvePointData> userCurve = {
    {{true, false, true, 0.0f, 0.3f}, {false, true, true, 0.5f, 0.5f}},
    {{false, true, true, 0.4f, 0.7f}, {false, true, true, 0.25f, 0.75f}},
    {{true, false, true, 1.0f, 0.45f}, {false, true, true, 0.5f, 0.5f}},
};

// Notes the loudest sample of each input channel that reaches processBlock,
// the longest block and the samples in all.
class ProbeProcessor : public TransvoxAudioProcessor
{
public:
    // A running maximum per channel that processBlock only ever raises. A test that wants the peak
    // of one stretch must set it back to zero before that stretch.
    std::array<float, 2> peakIn{};
    int longestBlock = 0;
    long samples = 0;

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        longestBlock = std::max(longestBlock, buffer.getNumSamples());
        samples += buffer.getNumSamples();
        // The bound keeps the index inside the two-element array, and skips the second channel
        // when the processor has only one input.
        for (int channel = 0; channel < std::min(2, getTotalNumInputChannels()); ++channel)
            peakIn[static_cast<std::size_t>(channel)] =
                std::max(peakIn[static_cast<std::size_t>(channel)],
                         buffer.getMagnitude(channel, 0, buffer.getNumSamples()));
        // Comes after the measuring because the buffer is both input and output: once the base
        // class has run, it no longer holds what the device delivered.
        TransvoxAudioProcessor::processBlock(buffer, midi);
    }
};

class ProbeHolder : public TestHolder
{
public:
    explicit ProbeHolder(juce::PropertySet* settingsToUse)
        : TestHolder(settingsToUse, false, {}, nullptr, {}, [] { return std::make_unique<ProbeProcessor>(); })
    {
    }

    // The cast holds because the constructor hands the base class a factory that makes a
    // ProbeProcessor.
    ProbeProcessor& probe() { return *static_cast<ProbeProcessor*>(getProcessor()); }
};

class PluginHolder : public testing::Test
{
protected:
    // Never reach a JACK server that happens to run on this machine.
    static void SetUpTestSuite()
    {
        noServer = std::make_unique<liveapp::ScopedEnvironment>(
            liveapp::Environment{{"JACK_DEFAULT_SERVER", "vocalith-tests-no-server"}});
    }

    // The override lives in a static pointer from before the first test until after the last, so
    // it covers each holder the suite creates, not just one test's.
    static void TearDownTestSuite() { noServer = nullptr; }

    void SetUp() override
    {
        // A new folder for each test, so that a test may count the files in it and find exactly
        // those it made or left behind.
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getNonexistentChildFile("vocalith-holder", "", false);
        ASSERT_TRUE(folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // False keeps the settings in the fixture's ownership. The object is a member and must not be
    // deleted by the holder, and a second holder in the same test can read what the first one
    // wrote.
    std::unique_ptr<TestHolder> makeHolder() { return std::make_unique<TestHolder>(&settings, false); }

    // The holder as a device starts it: the player prepares the processor.
    void startDevice(TestHolder& holder) { holder.audioDeviceAboutToStart(&device); }

    static inline std::unique_ptr<liveapp::ScopedEnvironment> noServer;
    juce::File folder;
    // Must outlive the holders, which write their keys into it when destroyed. Holders are locals
    // of the test bodies, so they are gone before the fixture's members are.
    juce::PropertySet settings;
    FakeDevice device;
};
} // namespace

TEST_F(PluginHolder, FirstStartHasDefaultsAndUnmutedInputAndWritesItsKeysOnDestruction)
{
    auto holder = makeHolder();
    EXPECT_FALSE(static_cast<bool>(holder->muteInputValue().getValue()));
    EXPECT_TRUE(holder->hasFeedbackRisk());
    TransvoxAudioProcessor fresh;
    // The fresh processor is not prepared either, so both sides are compared in the same
    // condition.
    EXPECT_EQ(stateOf(*holder->getProcessor()), stateOf(fresh));
    EXPECT_EQ(holder->getProcessor()->getTotalNumInputChannels(), 2);
    EXPECT_EQ(holder->getProcessor()->getTotalNumOutputChannels(), 2);
    juce::StringArray types;
    for (auto* type : holder->getDeviceManager().getAvailableDeviceTypes())
        types.add(type->getTypeName());
    EXPECT_TRUE(types.contains("ALSA")) << types.joinIntoString(", ");
    EXPECT_TRUE(types.contains("JACK")) << types.joinIntoString(", ");

    // Destroying the holder is what writes the keys, so the checks on the settings can only come
    // after this.
    holder = nullptr;
    EXPECT_TRUE(settings.containsKey("audioSetup"));
    EXPECT_TRUE(settings.containsKey("shouldMuteInput"));
    // The fallback is true, the opposite of what is expected, so a value that could not be read
    // would fail the check instead of passing by default.
    EXPECT_FALSE(settings.getBoolValue("shouldMuteInput", true));
    EXPECT_FALSE(settings.containsKey("filterState")) << "only the close button saves the processor state";
}

TEST_F(PluginHolder, SettingsRestoreMuteAndStateAndKeepThemAcrossARestart)
{
    const auto block = blockWithPitch(1.5f);
    // The state is kept as base64 text in the settings. Both values must be there before the
    // holder is made, since it is the constructor that restores them.
    settings.setValue("filterState", block.toBase64Encoding());
    settings.setValue("shouldMuteInput", true);

    auto holder = makeHolder();
    EXPECT_TRUE(static_cast<bool>(holder->muteInputValue().getValue()));
    EXPECT_FLOAT_EQ(parameterToRatio(holder->getProcessor()->parameterValue(definitions::pitch.id)), 1.5f);

    // The destructor writes the mute setting but not the processor state, so the state needs this
    // call of its own before the restart.
    holder->saveProcessorState();
    holder = nullptr;
    auto restarted = makeHolder();
    EXPECT_TRUE(static_cast<bool>(restarted->muteInputValue().getValue()));
    EXPECT_FLOAT_EQ(parameterToRatio(restarted->getProcessor()->parameterValue(definitions::pitch.id)), 1.5f);
}

TEST_F(PluginHolder, UndecodableFilterStateLeavesTheDefaults)
{
    // JUCE's own base64 form is a byte count, a dot, then the encoded characters. The cases
    // include text without that shape and text that has it but carries no usable state.
    for (const char* text : {"not base64 at all", "12.garbage", "", "3.AAA"})
    {
        // The holder reads the state when it is constructed, so each text gets a new holder.
        settings.setValue("filterState", text);
        auto holder = makeHolder();
        TransvoxAudioProcessor fresh;
        EXPECT_EQ(stateOf(*holder->getProcessor()), stateOf(fresh)) << text;
    }
}

TEST_F(PluginHolder, SavedStateFileIsTheProcessorsBlockByteForByte)
{
    auto holder = makeHolder();
    startDevice(*holder);
    setParameter(*holder->getProcessor(), definitions::pitch.id, 0.8f);
    holder->getProcessor()->getEngine()->getCurve().setPoints(userCurve);

    const auto target = folder.getChildFile("voice.state");
    // Starts from an existing file with other contents, so the save has to replace it and not
    // merely create or append.
    ASSERT_TRUE(target.replaceWithText("an older file"));
    ASSERT_TRUE(holder->saveStateTo(target));

    juce::MemoryBlock written;
    ASSERT_TRUE(target.loadFileAsData(written));
    EXPECT_EQ(written, stateOf(*holder->getProcessor()));
    EXPECT_TRUE(holder->warnings.isEmpty());
    EXPECT_EQ(folder.getNumberOfChildFiles(
                  juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
              1);
    // The count above leaves out hidden files; this one includes them, so a leftover temporary
    // file is found even if its name starts with a dot.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1)
        << "the temporary file is renamed over the target";

    // The same file loads into a fresh processor with the same parameters and curve.
    TransvoxAudioProcessor other;
    other.setPlayConfigDetails(2, 2, rate, blockSize);
    juce::MemoryBlock loaded;
    ASSERT_TRUE(statefile::readWholeFile(target, loaded));
    // Loaded before prepareToPlay on purpose: a curve that arrives while the processor is not yet
    // prepared must still be there once it is, or the comparison below fails.
    other.setStateInformation(loaded.getData(), static_cast<int>(loaded.getSize()));
    other.prepareToPlay(rate, blockSize);
    EXPECT_EQ(stateOf(other), written);
}

TEST_F(PluginHolder, SaveThatCannotWriteWarnsAndLeavesWhatWasThere)
{
    auto holder = makeHolder();
    const auto aFolder = folder.getChildFile("a folder");
    ASSERT_TRUE(aFolder.createDirectory());
    // With something inside the folder, a failed save that removed or replaced it would be
    // noticed.
    ASSERT_TRUE(aFolder.getChildFile("inside").replaceWithText("kept"));

    // Two ways to fail: the target is a directory, which a file cannot take the place of, and the
    // target's parent folder does not exist.
    for (const auto& target : {aFolder, folder.getChildFile("missing folder/voice.state")})
    {
        holder->warnings.clear();
        EXPECT_FALSE(holder->saveStateTo(target)) << target.getFullPathName();
        EXPECT_EQ(holder->warnings, juce::StringArray("Error whilst saving"));
    }
    EXPECT_TRUE(aFolder.isDirectory());
    EXPECT_EQ(aFolder.getChildFile("inside").loadFileAsString(), "kept");
    // The search does not go into subfolders, so the file kept inside "a folder" is not counted
    // and the expected number is zero.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"), 0) << "no temporary file left behind";
}

TEST_F(PluginHolder, LoadThatCannotReadTheWholeFileWarnsAndChangesNothing)
{
    auto holder = makeHolder();
    startDevice(*holder);
    // Pitch and curve are moved away from their defaults, so a failed load that reset the
    // processor would show up as well as one that applied part of a file.
    setParameter(*holder->getProcessor(), definitions::pitch.id, 0.8f);
    holder->getProcessor()->getEngine()->getCurve().setPoints(userCurve);
    const auto before = stateOf(*holder->getProcessor());

    const auto aFolder = folder.getChildFile("a folder");
    ASSERT_TRUE(aFolder.createDirectory());
    // A FIFO has no writer: opening it would block the message thread for good.
    const auto fifo = folder.getChildFile("fifo");
    // Mode 0600 gives the owner read and write access, so the load has to be refused because of
    // the kind of file, not for lack of permission.
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);

    for (const auto& file : {aFolder, folder.getChildFile("missing.state"), fifo, juce::File()})
    {
        holder->warnings.clear();
        EXPECT_FALSE(holder->loadStateFrom(file)) << file.getFullPathName();
        EXPECT_EQ(holder->warnings, juce::StringArray("Error whilst loading")) << file.getFullPathName();
        EXPECT_EQ(stateOf(*holder->getProcessor()), before) << file.getFullPathName();
    }
}

TEST(StateFile, AReadSucceedsOnlyWithExactlyTheAnnouncedSize)
{
    const juce::String text("0123456789abcdef");
    struct Case
    {
        juce::int64 announced;
        bool succeeds;
        const char* what;
    };
    // The stream always holds 16 bytes. Announcing 20 runs out 4 bytes early, announcing 12 leaves
    // 4 unread, and announcing 0 leaves all 16; only 16 matches exactly.
    for (const auto& c : {Case{16, true, "whole"}, Case{20, false, "the file shrank while read"},
                          Case{12, false, "the file grew while read"}, Case{0, false, "grew from empty"}})
    {
        // False means the stream reads straight from the string's memory without a copy, so the
        // string has to outlive it.
        juce::MemoryInputStream stream(text.toRawUTF8(), 16, false);
        // Nine letters without a terminator. A failed read must leave the caller's block as it
        // was, so the old contents are expected back.
        juce::MemoryBlock contents("untouched", 9);
        EXPECT_EQ(statefile::readExactly(stream, c.announced, contents), c.succeeds) << c.what;
        if (c.succeeds)
            EXPECT_EQ(contents.toString(), text);
        else
            EXPECT_EQ(contents.toString(), "untouched") << c.what;
    }
}

TEST_F(PluginHolder, NonStateFileReadsWithoutWarningAndChangesNothing)
{
    auto holder = makeHolder();
    setParameter(*holder->getProcessor(), definitions::gain.id, 12.0f);
    const auto before = stateOf(*holder->getProcessor());

    const auto wav = juce::File(testdata::path("en_male_ptdb_M01_sa1.wav"));
    const auto empty = folder.getChildFile("empty");
    ASSERT_TRUE(empty.create());
    const auto otherXml = folder.getChildFile("other.xml");
    // Begins with the marker JUCE puts before XML state data, but plain text follows where the
    // length belongs, so recognising the marker alone is not enough to accept it.
    ASSERT_TRUE(otherXml.replaceWithText("VC2!<Transvox/> but not a block"));
    for (const auto& file : {wav, empty, otherXml})
    {
        // The result tells whether the file could be read, not whether it held a state, so these
        // files give true although nothing is applied.
        EXPECT_TRUE(holder->loadStateFrom(file)) << file.getFileName();
        EXPECT_EQ(stateOf(*holder->getProcessor()), before) << file.getFileName();
    }
    EXPECT_TRUE(holder->warnings.isEmpty());

    // The same holder then takes a real state, which shows that the rejected files did not leave
    // it unable to load.
    const auto good = folder.getChildFile("good.state");
    const auto block = blockWithPitch(1.25f);
    ASSERT_TRUE(good.replaceWithData(block.getData(), block.getSize()));
    EXPECT_TRUE(holder->loadStateFrom(good));
    EXPECT_FLOAT_EQ(parameterToRatio(holder->getProcessor()->parameterValue(definitions::pitch.id)), 1.25f);
}

TEST_F(PluginHolder, ResetGivesDefaultParametersAndCurveAndForgetsTheSavedState)
{
    // Saved before the holder is made, so there is both a restored pitch and a stored key for the
    // reset to remove.
    settings.setValue("filterState", blockWithPitch(1.5f).toBase64Encoding());
    auto holder = makeHolder();
    startDevice(*holder);
    holder->getProcessor()->getEngine()->getCurve().setPoints(userCurve);
    setParameter(*holder->getProcessor(), definitions::gain.id, 12.0f);

    // The order matters: processing stops before the processor is exchanged, so the audio callback
    // is not using the old one, and starting again hands the new one to the player.
    holder->stopProcessing();
    holder->replaceWithDefaultProcessor();
    holder->startProcessing();

    EXPECT_FALSE(settings.containsKey("filterState"));
    ASSERT_NE(holder->getProcessor()->getEngine(), nullptr)
        << "the running device prepares the new processor";
    TransvoxAudioProcessor fresh;
    fresh.setPlayConfigDetails(2, 2, rate, blockSize);
    // Prepared with the device's rate and block, because the holder's new processor has been
    // prepared as well and the two states should differ in nothing.
    fresh.prepareToPlay(rate, blockSize);
    EXPECT_EQ(stateOf(*holder->getProcessor()), stateOf(fresh));
}

TEST_F(PluginHolder, MutingGivesTheProcessorSilenceOnEveryInputChannel)
{
    ProbeHolder holder(&settings);
    startDevice(holder);
    auto& probe = holder.probe();

    const auto voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.5, 1.0);
    juce::AudioBuffer<float> input(2, blockSize), output(2, blockSize);
    // Each call plays the voice again from its start with the probe's peaks cleared, and returns
    // the loudest output of either channel. Forty blocks take 40 x 512 = 20480 samples of the
    // voice.
    const auto runBlocks = [&](int count)
    {
        float peakOut = 0.0f;
        probe.peakIn = {0.0f, 0.0f};
        for (int b = 0; b < count; ++b)
        {
            for (int channel = 0; channel < 2; ++channel)
                input.copyFrom(channel, 0, voice.data() + b * blockSize, blockSize);
            holder.audioDeviceIOCallbackWithContext(input.getArrayOfReadPointers(), 2,
                                                    output.getArrayOfWritePointers(), 2, blockSize, {});
            peakOut = std::max(peakOut, output.getMagnitude(0, blockSize));
        }
        return peakOut;
    };

    // As the settings dialog's toggle sets it: the very next callback is silent.
    holder.muteInputValue().setValue(true);
    runBlocks(40);
    EXPECT_EQ(probe.peakIn[0], 0.0f);
    EXPECT_EQ(probe.peakIn[1], 0.0f);
    EXPECT_EQ(runBlocks(20), 0.0f) << "silence in gives silence out";
    // The input buffer still holds speech after a muted callback, so muting must give the
    // processor other data rather than clear the device's memory.
    EXPECT_GT(input.getMagnitude(0, blockSize), 0.0f) << "the device's own buffers are left alone";

    holder.muteInputValue().setValue(false);
    // Unmuting on the same running holder must let the voice through again, on both inputs and at
    // the output.
    EXPECT_GT(runBlocks(40), 0.01f);
    EXPECT_GT(probe.peakIn[0], 0.01f);
    EXPECT_GT(probe.peakIn[1], 0.01f);

    // A callback larger than the device announced cannot use the silent
    // buffer; it must still give silence.
    holder.muteInputValue().setValue(true);
    constexpr int large = 2 * blockSize;
    juce::AudioBuffer<float> largeIn(2, large), largeOut(2, large);
    // A constant level on both channels, so any sample that slipped past the mute would show as a
    // peak of 0.5.
    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::fill(largeIn.getWritePointer(channel), 0.5f, large);
    probe.peakIn = {0.0f, 0.0f};
    holder.audioDeviceIOCallbackWithContext(largeIn.getArrayOfReadPointers(), 2,
                                            largeOut.getArrayOfWritePointers(), 2, large, {});
    EXPECT_EQ(probe.peakIn[0], 0.0f);
    EXPECT_EQ(probe.peakIn[1], 0.0f);
}

// The app promises the processor blocks of the prepared length, so its queue
// adds nothing at Quality High; a block of another length makes the queue one
// hop long, and the latency the processor reports (which the bypass follows)
// catches up within the follower's next poll.
TEST_F(PluginHolder, ABlockOfAnotherLengthLengthensTheQueueAndTheReportedLatencyFollows)
{
    auto holder = makeHolder();
    startDevice(*holder);
    auto* processor = holder->getProcessor();
    const int hop = processor->getEngine()->getHop();
    const int engine = TransvoxAudioProcessor::engineFixedDelay(*processor->getEngine());
    ASSERT_EQ(processor->getQueueLatency(), 0);
    ASSERT_EQ(processor->getLatencySamples(), engine);

    juce::AudioBuffer<float> input(2, blockSize), output(2, blockSize);
    // n may not exceed blockSize, the length of the two buffers; a smaller n uses just their
    // beginning.
    const auto play = [&](int n)
    {
        input.clear();
        holder->audioDeviceIOCallbackWithContext(input.getArrayOfReadPointers(), 2,
                                                 output.getArrayOfWritePointers(), 2, n, {});
    };
    for (int k = 0; k < 8; ++k)
        play(blockSize);
    EXPECT_EQ(processor->getQueueLatency(), 0) << "steady blocks keep the queue empty";
    play(blockSize / 2 + 1); // not a whole number of hops: the queue would run dry
    // The queue's own latency changes within the callback, so it can be checked at once. The
    // latency reported to the host is only updated from the message thread, which is why messages
    // are pumped before the next check.
    EXPECT_EQ(processor->getQueueLatency(), hop);
    pumpMessagesFor(400);
    EXPECT_EQ(processor->getLatencySamples(), hop + engine);
}

// PipeWire's JACK layer may send a first cycle (and any later one) longer
// than the buffer size it announced; the player's buffers hold only that
// size. Also while only some ports are connected: with fewer outputs than
// inputs the player copies inputs into buffers of its own.
TEST_F(PluginHolder, CallbacksLongerThanTheDeviceAnnouncedAreConvertedWhole)
{
    const auto voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, 1.0);
    // 2048, 4096 and 1536 are whole multiples of 512, 1543 leaves a remainder of 7, and 100 is
    // shorter than one block, so both even and uneven splits occur.
    const int lengths[] = {2048, 512, 1543, 100, 4096, 3 * blockSize};
    const struct
    {
        int inputs, outputs;
    } layouts[] = {{2, 2}, {2, 1}, {1, 0}, {2, 0}};

    for (const auto& layout : layouts)
    {
        SCOPED_TRACE(std::to_string(layout.inputs) + " in, " + std::to_string(layout.outputs) + " out");
        device.inputs = layout.inputs;
        device.outputs = layout.outputs;
        // One holder takes the long callbacks, the other the same voice in
        // blocks of the announced size.
        ProbeHolder holder(&settings), reference(&settings);
        startDevice(holder);
        startDevice(reference);
        ASSERT_EQ(holder.getPreparedBlockSize(), blockSize);

        std::vector<float> out, expected;
        const auto run = [&](ProbeHolder& h, int start, int n, std::vector<float>& into)
        {
            // At least one channel is allocated even when none is connected, so channel 0 can
            // still be read below; the callback is told the real counts.
            juce::AudioBuffer<float> input(std::max(layout.inputs, 1), n),
                output(std::max(layout.outputs, 1), n);
            for (int channel = 0; channel < layout.inputs; ++channel)
                input.copyFrom(channel, 0, voice.data() + start, n);
            // A new AudioBuffer's samples are not initialised. Clearing them means a channel the
            // callback leaves unwritten reads as silence and not as stray values.
            output.clear();
            h.audioDeviceIOCallbackWithContext(input.getArrayOfReadPointers(), layout.inputs,
                                               output.getArrayOfWritePointers(), layout.outputs, n, {});
            into.insert(into.end(), output.getReadPointer(0), output.getReadPointer(0) + n);
        };
        int start = 0;
        for (std::size_t k = 0; start + lengths[k % std::size(lengths)] <= static_cast<int>(voice.size());
             ++k)
        {
            const int n = lengths[k % std::size(lengths)];
            run(holder, start, n, out);
            // Cuts the same stretch into blocks of at most 512: a callback of 1543 becomes 512,
            // 512, 512 and 7. Short pieces are passed on as they are and not joined with the next
            // callback, so both holders see the same cuts.
            for (int done = 0; done < n; done += blockSize)
                run(reference, start + done, std::min(blockSize, n - done), expected);
            start += n;
        }

        EXPECT_EQ(holder.probe().samples, start) << "every sample reaches the processor";
        EXPECT_LE(holder.probe().longestBlock, blockSize) << "the player gets what it was prepared for";
        if (layout.outputs > 0)
        {
            ASSERT_EQ(out.size(), expected.size());
            EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.01f) << "converted voice";
            // Exact equality, without a tolerance: splitting a long callback must leave no trace
            // in the output. Layouts without outputs have nothing to compare and rely on the
            // sample count and block length above.
            EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.begin()))
                << "the same output as in blocks of the announced size";
        }
    }
}

// A JACK server (PipeWire's included) changes its block length and rate
// without re-preparing its clients.
TEST_F(PluginHolder, FollowsTheRunningDevicesRateAndShowsTheLatencyItReports)
{
    auto holder = makeHolder();
    startDevice(*holder);
    auto& follower = holder->getDeviceFollower();
    EXPECT_FALSE(follower.followSampleRate(device)) << "nothing changed";

    device.currentBlock = 256;
    EXPECT_FALSE(follower.followSampleRate(device)) << "a new block length needs no new engine";
    // Reads the device as it is now, so the new block of 256 appears although the processor is
    // still prepared for 512.
    const auto latency = follower.latencyWith(device);
    ASSERT_TRUE(latency.has_value());
    EXPECT_EQ(latency->deviceBlock, 256);
    EXPECT_EQ(latency->queue, holder->getProcessor()->getQueueLatency());
    EXPECT_EQ(latency->engine,
              TransvoxAudioProcessor::engineFixedDelay(*holder->getProcessor()->getEngine()));
    // The queue as the device's steady blocks of the prepared length need it.
    EXPECT_EQ(latency->queue, HopAligner::leadFor(holder->getProcessor()->getEngine()->getHop(), blockSize));
    EXPECT_NEAR(latency->totalMilliseconds(), 1000.0 * (latency->queue + latency->engine) / rate, 1e-9)
        << "a device that reports no latency of its own adds none";
    EXPECT_TRUE(latency->describe().startsWith("Latency: ")) << latency->describe();

    // A JACK server reports its periods: one in, two out when it runs asynchronously.
    device.inputLatency = 256;
    // At 48000 Hz, 256 samples are 5.33 ms and 512 are 10.67 ms, which the text rounds to 5.3 and
    // 10.7. Together they are the 768 samples added to queue and engine in the expected total.
    device.outputLatency = 512;
    const auto reported = follower.latencyWith(device);
    ASSERT_TRUE(reported.has_value());
    EXPECT_NEAR(reported->totalMilliseconds(), 1000.0 * (768 + reported->queue + reported->engine) / rate,
                1e-9);
    EXPECT_TRUE(reported->describe().contains("device in 5.3 + out 10.7")) << reported->describe();

    device.currentRate = 96000.0;
    // A changed rate, unlike a changed block length, prepares the processor again. That also picks
    // up the block of 256 set earlier, which had been left alone until now.
    EXPECT_TRUE(follower.followSampleRate(device));
    EXPECT_EQ(holder->getProcessor()->getSampleRate(), 96000.0);
    EXPECT_EQ(holder->getPreparedBlockSize(), 256) << "the holder's pieces follow the player's new block";
    ASSERT_NE(holder->getProcessor()->getEngine(), nullptr);
    EXPECT_EQ(holder->getProcessor()->getEngine()->getSampleRate(), 96000.0f)
        << "an engine built for the new rate";
    // The new rate has been taken over, so asking again with the same device finds nothing to do
    // and does not build another engine.
    EXPECT_FALSE(follower.followSampleRate(device));
}

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/StateBlock.h"
#include "processor/TransvoxAudioProcessor.h"
#include "support/ProcessorTestSupport.h"
#include "support/TestData.h"
#include "vkit-editor/CurveProperties.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace vocalith;

namespace
{
using processortest::prepare;
using processortest::setValue;

// Reads through the processor's own accessor by parameter id, so a test sees the value the
// processor works with and not the text of a saved state.
float value(TransvoxAudioProcessor& p, const char* id) { return p.parameterValue(id); }

// Takes the state by the call a host makes to store a session. Comparing two of these blocks with
// == compares them byte for byte, which is how the tests below detect any drift in parameters,
// choices or curve.
juce::MemoryBlock save(TransvoxAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

// Restores by the call a host makes. The call returns nothing, so a refused block shows only in
// what the processor holds afterwards.
void load(TransvoxAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

// Skips the 4 bytes of magic and 4 of length in front, and leaves out the final zero: 9 bytes
// around the text. The block must hold at least those 9, or the length passed here goes negative.
juce::String xmlText(const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8(static_cast<const char*>(block.getData()) + 8,
                                  static_cast<int>(block.getSize()) - 9);
}

// Builds a block by hand in the layout save() yields, so tests can load text the processor would
// not write itself. For "<Other/>" that is magic, the length 8, eight bytes of text and a zero, 17
// bytes in all. Passing another magic gives a block that is well formed in every other respect.
juce::MemoryBlock blockFromXml(const juce::String& xml, juce::uint32 magic = stateBlockMagic)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    out.writeInt(static_cast<int>(magic));
    // The length counts UTF-8 bytes, not characters, and leaves out the final zero.
    out.writeInt(static_cast<int>(xml.getNumBytesAsUTF8()));
    out << xml;
    out.writeByte(0);
    return block;
}

// Each entry is an anchor followed by its control point, with x and y as the last two numbers. No
// value is round or symmetric by accident: swapped points, or x taken for y, would show in a
// comparison. The stored y runs downwards, so an anchor at 0.3 makes the curve give 0.7.
const std::vector<vkit::CurvePointData> userCurve = {
    {{true, false, true, 0.0f, 0.3f}, {false, true, true, 0.5f, 0.5f}},
    {{false, true, true, 0.37f, 0.62f}, {false, true, true, 0.25f, 0.75f}},
    {{true, false, true, 1.0f, 0.45f}, {false, true, true, 0.5f, 0.5f}},
};

// The settings the golden state fixture was saved with.
void applyGoldenSettings(TransvoxAudioProcessor& p)
{
    // The parameters are set before prepare() so that the engine is built from them; Quality 3 is
    // what gives the hop of 64 the tests look for. Changing any value here changes the saved
    // bytes, and the golden file must then be regenerated.
    setValue(p, "new_quality", 3.0f);
    setValue(p, "detection_hz_low", 70.0f);
    setValue(p, "detection_hz_high", 1000.0f);
    setValue(p, "noisegate_threshold", -42.5f);
    setValue(p, "zerocross_threshold", 17.0f);
    setValue(p, "gain", 6.0f);
    setValue(p, "formant", 0.6f);
    setValue(p, "pitch", 0.8f);
    // The curve belongs to the engine, and a new processor has none until it is prepared, so this
    // has to come before setPoints().
    prepare(p);
    p.getEngine()->getCurve().setPoints(userCurve);
}

juce::File goldenStateFile() { return juce::File(testdata::path("states/golden.vocalith")); }

// Only the exact value "1" asks for regeneration. An unset variable gives a null pointer, which
// must be ruled out before the string is built from it.
bool regenerating()
{
    const char* flag = std::getenv("VOCALITH_REGENERATE_GOLDEN");
    return flag != nullptr && std::string(flag) == "1";
}
} // namespace

// Pins the container byte by byte, apart from what the loader would forgive: a length that is too
// large or a missing final zero still loads, so a round trip alone would not notice either.
TEST(State, BlockLayoutHasMagicLengthOneLineOfXmlAndZero)
{
    TransvoxAudioProcessor p;
    const auto block = save(p);
    const auto* bytes = static_cast<const juce::uint8*>(block.getData());
    // Guards the reads below: with 9 bytes or fewer there is no text, and the size minus 9 would
    // be zero or wrap round.
    ASSERT_GT(block.getSize(), 9u);
    EXPECT_EQ(juce::String::fromUTF8(reinterpret_cast<const char*>(bytes), 4), "VC2!");
    // The length is stored little-endian whatever the machine, and covers the text alone.
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes + 4), block.getSize() - 9);
    EXPECT_EQ(bytes[block.getSize() - 1], 0);
    const auto xml = xmlText(block);
    EXPECT_TRUE(xml.startsWith("<Transvox ")) << xml;
    // A newline or an XML declaration would still load, but the bytes would no longer match those
    // of existing saved states.
    EXPECT_FALSE(xml.containsChar('\n'));
    EXPECT_FALSE(xml.contains("<?xml"));

    // Before any engine: the version and the eight parameters, no curve.
    const auto tree = juce::ValueTree::fromXml(xml);
    EXPECT_EQ(static_cast<int>(tree.getProperty("parameter_version")), 3);
    EXPECT_EQ(tree.getNumChildren(), 8);
    EXPECT_FALSE(tree.hasProperty("points_datawave_shaper"));
    EXPECT_TRUE(save(p) == block) << "saving twice without changes gives identical blocks";
}

// The order here is load, then prepare: the state arrives while there is no engine, so the curve
// has to be kept until prepare() builds one.
TEST(State, ParametersAndCurveSurviveARoundTripIntoANewProcessor)
{
    TransvoxAudioProcessor source;
    applyGoldenSettings(source);
    const auto block = save(source);

    TransvoxAudioProcessor target;
    load(target, block);
    prepare(target);
    // Compared exactly, not within a tolerance: a value that lost a digit in the text would make
    // the next save differ from this one.
    for (const char* id : {"new_quality", "detection_hz_low", "detection_hz_high", "noisegate_threshold",
                           "zerocross_threshold", "gain", "formant", "pitch"})
        EXPECT_EQ(value(target, id), value(source, id)) << id;
    const auto points = target.getEngine()->getCurve().getPoints();
    // Must stop the test on a mismatch, since the loop indexes userCurve by the loaded curve's
    // size.
    ASSERT_EQ(points.size(), userCurve.size());
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        EXPECT_EQ(points[i].anchor.x, userCurve[i].anchor.x);
        EXPECT_EQ(points[i].anchor.y, userCurve[i].anchor.y);
        EXPECT_EQ(points[i].anchor.movableX, userCurve[i].anchor.movableX);
        EXPECT_EQ(points[i].control.x, userCurve[i].control.x);
        EXPECT_EQ(points[i].control.y, userCurve[i].control.y);
    }
    // The hop follows from Quality, so 64 shows that the loaded parameter reached the engine and
    // not just the parameter list.
    EXPECT_EQ(target.getEngine()->getHop(), 64);
    EXPECT_TRUE(save(target) == block);
}

// Hosts restore a session into a plug-in they have already prepared: the
// loaded settings and curve must be in force at once and saved back as loaded.
TEST(State, BlockLoadedIntoARunningProcessorIsInForceAndResavesByteForByte)
{
    TransvoxAudioProcessor source;
    applyGoldenSettings(source);
    const auto block = save(source);

    TransvoxAudioProcessor target;
    prepare(target);
    // Kept for its address only. Loading replaces the engine, so nothing may be read through this
    // pointer afterwards.
    const auto* firstEngine = target.getEngine();
    load(target, block);
    ASSERT_NE(target.getEngine(), nullptr);
    EXPECT_NE(target.getEngine(), firstEngine) << "the engine is rebuilt from the loaded state";
    EXPECT_EQ(target.getEngine()->getHop(), 64) << "Quality 3 of the loaded state";
    EXPECT_FLOAT_EQ(target.getEngine()->getPitchRatio(), source.getEngine()->getPitchRatio());
    EXPECT_FLOAT_EQ(target.getGain(), 6.0f);
    EXPECT_EQ(target.getEngine()->getCurve().getPoints().size(), userCurve.size());
    EXPECT_TRUE(save(target) == block);

    // A block without a curve keeps the running one, as a block without a
    // parameter keeps that parameter.
    load(target, blockFromXml("<Transvox><PARAM id=\"pitch\" value=\"0.5\"/></Transvox>"));
    // Pitch is stored on a 0 to 1 scale whose middle is no shift: 0.5 in the block is a ratio of
    // 1.0 in the engine.
    EXPECT_FLOAT_EQ(target.getEngine()->getPitchRatio(), 1.0f);
    // The source still has the curve loaded before, so equal values at 0 mean that the second
    // block left the curve alone although it changed the pitch.
    EXPECT_FLOAT_EQ(target.getEngine()->getCurve().directValue(0.0f),
                    source.getEngine()->getCurve().directValue(0.0f));
}

// The same bytes must come out on three routes: from settings applied directly, from a load with
// no engine, and from a load followed by prepare(). The first catches a change in the writer, the
// other two a loader that drops or rounds something.
TEST(State, GoldenBlockLoadsAndResavesByteForByte)
{
    if (regenerating())
    {
        TransvoxAudioProcessor p;
        applyGoldenSettings(p);
        const auto block = save(p);
        ASSERT_TRUE(goldenStateFile().replaceWithData(block.getData(), block.getSize()));
        // Skips rather than passes, so that a run which has just written the file does not count
        // as a check against it.
        GTEST_SKIP() << "regenerated " << goldenStateFile().getFullPathName();
    }
    juce::MemoryBlock golden;
    ASSERT_TRUE(goldenStateFile().loadFileAsData(golden));

    TransvoxAudioProcessor fresh;
    applyGoldenSettings(fresh);
    EXPECT_TRUE(save(fresh) == golden) << "the saved format drifted:\n"
                                       << xmlText(save(fresh)) << "\n"
                                       << xmlText(golden);

    TransvoxAudioProcessor withoutEngine;
    // With no engine the curve can only come from the loaded state itself, and saving must still
    // write it out.
    load(withoutEngine, golden);
    EXPECT_TRUE(save(withoutEngine) == golden);

    TransvoxAudioProcessor withEngine;
    load(withEngine, golden);
    // Now the engine exists and holds the curve, so the save goes through the engine's points and
    // must still give the file's bytes.
    prepare(withEngine);
    EXPECT_TRUE(save(withEngine) == golden);
}

// A refused block must leave the state as it was, not half loaded. The target keeps gain at its
// default of 0 and pitch at 0.9, while most of the blocks carry another gain: if one were
// accepted, even in part, the gain would move.
TEST(State, UnusableBlocksChangeNothing)
{
    TransvoxAudioProcessor p;
    setValue(p, "gain", 12.0f);
    const auto good = save(p);
    const auto xml = xmlText(good);

    TransvoxAudioProcessor target;
    setValue(target, "pitch", 0.9f);
    const auto before = save(target);

    // The header alone, with no text and no final zero.
    juce::MemoryBlock shortBlock(good.getData(), 8);
    juce::MemoryBlock zeroLength = good;
    // Bytes 4 to 7 are the length.
    zeroLength[4] = zeroLength[5] = zeroLength[6] = zeroLength[7] = 0;
    juce::MemoryBlock negativeLength = good;
    // Byte 7 is the high byte of the little-endian length, so 0x80 sets the sign bit and the
    // length reads as negative.
    negativeLength[7] = static_cast<char>(0x80);
    // Invalid UTF-8: a lead byte without its continuation byte.
    juce::MemoryBlock invalidUtf8 =
        blockFromXml("<Transvox note=\"AB\"><PARAM id=\"gain\" value=\"7\"/></Transvox>");
    // Text starts at byte 8, and its index 16 is the A of the note. 0xc3 announces a two-byte
    // character, but the B that follows is no continuation byte.
    invalidUtf8[8 + 16] = static_cast<char>(0xc3);
    // Malformed UTF-8 in the closing tag: the parser would step over the end of the text.
    juce::MemoryBlock badUtf8;
    {
        // 0xc8 is a lead byte too, so 68 of them in a row are 68 characters without their second
        // half.
        const std::string text =
            "<Transvox><PARAM id=\"gain\" value=\"3\"/></Tran" + std::string(68, '\xc8') + "svox>";
        // Written out by hand with the raw byte count, because the text must reach the block as it
        // is and not pass through a juce::String. The layout is otherwise that of blockFromXml().
        juce::MemoryOutputStream out(badUtf8, false);
        out.writeInt(static_cast<int>(stateBlockMagic));
        out.writeInt(static_cast<int>(text.size()));
        out.write(text.data(), text.size());
        out.writeByte(0);
    }
    // An overlong form of '2' in a tag name: the parser would keep half of it,
    // and the state saved from it could not be loaded again.
    juce::MemoryBlock overlongUtf8 =
        blockFromXml("<Transvox><PARAM id=\"gain\" value=\"3\"/><PARxx/></Transvox>");
    // Index 42 and 43 are the two x of PARxx. The pair 0xc0 0xb2 carries the bits of 0x32, the
    // character '2', in two bytes where one is enough.
    overlongUtf8[8 + 42] = static_cast<char>(0xc0);
    overlongUtf8[8 + 43] = static_cast<char>(0xb2);
    // In the case with another magic only the first byte differs: "VC2!" read as a little-endian
    // number is 0x21324356, one less than the value used. Everything after it is a good state, so
    // nothing but the magic can be the reason for refusing it.
    const juce::MemoryBlock cases[] = {
        invalidUtf8,
        overlongUtf8,
        shortBlock,
        badUtf8,
        blockFromXml(xml, 0x21324357),
        zeroLength,
        negativeLength,
        blockFromXml("<Transvox gain=\"1\""),
        blockFromXml("<Other><PARAM id=\"gain\" value=\"3\"/></Other>"),
        blockFromXml("not xml at all"),
        // A repeated attribute would load one copy and save the other.
        blockFromXml("<Transvox><PARAM id=\"gain\" value=\"3\" value=\"7\"/></Transvox>"),
        blockFromXml("<Transvox points_datawave_shaper=\"1\" wave_shapersize=\"2\" wave_shapersize=\"9\">"
                     "<PARAM id=\"gain\" value=\"3\"/></Transvox>"),
        // The parser would loop for ever on text after a processing instruction.
        blockFromXml("<Transvox><PARAM id=\"gain\" value=\"3\"/>x<?p?>y</Transvox>"),
        // An undeclared entity: the parser would read it as markup, past its end.
        blockFromXml("<Transvox><PARAM id=\"gain\" value=\"3\"/>&<A>x;</Transvox>"),
        blockFromXml("<Transvox><PARAM id=\"gain\" value=\"3&#X;\"/></Transvox>"),
    };
    // One target takes all the blocks in turn, so a change left by one of them would also fail
    // every case after it. The two values tell what moved; the comparison of whole blocks covers
    // the curve and the choices.
    for (const auto& block : cases)
    {
        load(target, block);
        EXPECT_EQ(value(target, "gain"), 0.0f);
        EXPECT_FLOAT_EQ(value(target, "pitch"), 0.9f);
        EXPECT_TRUE(save(target) == before);
    }
    // A host may hand over no data at all.
    target.setStateInformation(nullptr, 0);
    EXPECT_TRUE(save(target) == before);
}

// The counterpart of the refusals above: departures from the written form that must still load.
// The steps build on one another in a single processor, each giving gain a new value so that a
// refused block would leave the previous one visible.
TEST(State, AcceptanceRulesOfTheLoader)
{
    TransvoxAudioProcessor p;
    setValue(p, "pitch", 0.9f);
    setValue(p, "gain", 3.0f);

    // Root tag case-insensitive; version ignored; PARAM without value -> default; missing PARAM -> kept.
    load(p, blockFromXml(
                "<transVOX parameter_version=\"1\"><PARAM id=\"gain\"/>"
                "<PARAM id=\"formant\" value=\"0.75\"/><PARAM id=\"nonsense\" value=\"4\"/></transVOX>"));
    // Gain stood at 3, so 0 shows the default was applied and the old value not kept. Pitch, which
    // the block does not mention at all, stays at 0.9.
    EXPECT_EQ(value(p, "gain"), 0.0f);
    EXPECT_EQ(value(p, "formant"), 0.75f);
    EXPECT_FLOAT_EQ(value(p, "pitch"), 0.9f);
    const auto tree = juce::ValueTree::fromXml(xmlText(save(p)));
    // The block said version 1; saving writes the current version, not the one loaded.
    EXPECT_EQ(static_cast<int>(tree.getProperty("parameter_version")), 3);

    // A leading declaration is no processing instruction to refuse.
    load(p, blockFromXml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<Transvox><PARAM id=\"gain\" value=\"5\"/></Transvox>"));
    EXPECT_EQ(value(p, "gain"), 5.0f);
    // The references JUCE writes stay readable.
    load(p, blockFromXml("<Transvox note=\"&amp;&quot;&apos;&lt;&gt;&#10;&#x41;\">"
                         "<PARAM id=\"gain\" value=\"6\"/></Transvox>"));
    EXPECT_EQ(value(p, "gain"), 6.0f);

    // A length larger than the data present is cut to the data present.
    auto block = blockFromXml("<Transvox><PARAM id=\"gain\" value=\"9\"/></Transvox>");
    // The two low bytes of the length become 0xff, which claims 65535 bytes where 49 are present.
    block[4] = static_cast<char>(0xff);
    block[5] = static_cast<char>(0xff);
    block.setSize(block.getSize() - 1); // no final zero either
    load(p, block);
    EXPECT_EQ(value(p, "gain"), 9.0f);
}

TEST(State, CurveStateLoadedBeforeTheFirstEngineDrivesIt)
{
    TransvoxAudioProcessor source;
    applyGoldenSettings(source);
    const auto block = save(source);
    TransvoxAudioProcessor target;
    load(target, block);
    prepare(target);
    auto& curve = target.getEngine()->getCurve();
    // The first anchor's y of 0.3 gives 1 - 0.3 = 0.7, and the last one's 0.45 gives 0.55 at the
    // other end.
    EXPECT_FLOAT_EQ(curve.directValue(0.0f), 0.7f);
    EXPECT_FLOAT_EQ(curve.directValue(1.0f), 0.55f);
}

// Blocks anyone could hand the user: nothing may crash, hang, exhaust memory
// or make the engine produce non-finite output after the next rebuild.
TEST(State, HostileBlocksLeaveTheEngineFinite)
{
    // A well-formed curve of three points with four places left open: the outer heights, and the x
    // of the middle anchor and of its control point. Each hostile value thus arrives in an
    // otherwise plausible curve and gets past the checks on structure.
    const juce::String curveOf3 =
        "points_datawave_shaper=\"1\" wave_shapersize=\"3\" "
        "wave_shaper0x=\"0\" wave_shaper0y=\"%Y0\" wave_shaper0rx=\"0.5\" wave_shaper0ry=\"0.5\" "
        "wave_shaper1x=\"%X1\" wave_shaper1y=\"0.5\" wave_shaper1rx=\"%CX\" wave_shaper1ry=\"0.9\" "
        "wave_shaper2x=\"1\" wave_shaper2y=\"%Y2\" wave_shaper2rx=\"0.5\" wave_shaper2ry=\"0.5\"";
    auto curve = [&](const char* y0, const char* x1, const char* cx, const char* y2)
    { return curveOf3.replace("%Y0", y0).replace("%X1", x1).replace("%CX", cx).replace("%Y2", y2); };

    // The first two attack the point count, the next two the parameters, the rest the curve's
    // coordinates: not a number, infinite, or far outside 0 to 1.
    const juce::String hostile[] = {
        "<Transvox points_datawave_shaper=\"1\" wave_shapersize=\"2000000000\"/>",
        "<Transvox points_datawave_shaper=\"1\" wave_shapersize=\"-5\"/>",
        "<Transvox><PARAM id=\"detection_hz_low\" value=\"nan\"/><PARAM id=\"new_quality\" "
        "value=\"nan\"/></Transvox>",
        "<Transvox><PARAM id=\"detection_hz_high\" value=\"inf\"/><PARAM id=\"gain\" value=\"-inf\"/>"
        "<PARAM id=\"pitch\" value=\"1e30\"/><PARAM id=\"new_quality\" value=\"1e30\"/></Transvox>",
        "<Transvox " + curve("nan", "0.5", "0.2", "0.5") + "/>",
        "<Transvox " + curve("-3", "0.5", "0.2", "7") + "/>",
        "<Transvox " + curve("0.5", "inf", "nan", "0.5") + "/>",
        "<Transvox " + curve("0.1", "-2", "40", "0.9") + "/>",
    };
    const auto voice = testdata::tone(180.0f, 48000, 48000, {1.0f, 0.5f, 0.3f});
    for (const auto& xml : hostile)
    {
        TransvoxAudioProcessor p;
        prepare(p, 48000.0, 256);
        load(p, blockFromXml(xml));
        {
            // Rebuilding replaces the engine, so it is done under the engine's lock. The braces
            // release the lock before any audio is processed.
            std::lock_guard<std::mutex> lock(p.getEngineLock());
            p.rebuildEngine();
        }
        ASSERT_NE(p.getEngine(), nullptr) << xml;
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        // Whole blocks only: 187 blocks of 256 fit into 48000 samples, and the last 128 samples
        // are left out.
        for (std::size_t start = 0; start + 256 <= voice.size(); start += 256)
        {
            buffer.clear();
            buffer.copyFrom(0, 0, voice.data() + start, 256);
            p.processBlock(buffer, midi);
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE(std::isfinite(buffer.getSample(0, i))) << xml;
        }
        // Finite audio is not enough: a NaN left in a parameter would be shown to the host and
        // written into the next saved state.
        for (const auto* param : p.getParameters())
            EXPECT_TRUE(std::isfinite(param->getValue())) << xml;
    }
}

// The pitch-tracking choice: Refined in a new processor, carried by a saved
// state, Classic for a state that does not name it (sessions saved before the
// choice existed sound as they did), and in force from the next rebuild.
TEST(State, PitchTrackingIsRefinedWhenNewClassicWhenUnnamedAndSurvivesARoundTrip)
{
    // No choice is set here, so what the engine uses and what is saved are the defaults of a new
    // processor.
    TransvoxAudioProcessor fresh;
    prepare(fresh);
    EXPECT_TRUE(fresh.usesRefinedPitchTracking());
    EXPECT_TRUE(fresh.getEngine()->getSynthesizer().hasRefinedMarks());
    EXPECT_TRUE(xmlText(save(fresh)).contains("pitch_tracking=\"refined\""));

    TransvoxAudioProcessor old;
    load(old, blockFromXml("<Transvox><PARAM id=\"pitch\" value=\"0.6\"/></Transvox>"));
    prepare(old);
    EXPECT_FALSE(old.usesRefinedPitchTracking());
    EXPECT_FALSE(old.getEngine()->getSynthesizer().hasRefinedMarks());
    EXPECT_TRUE(xmlText(save(old)).contains("pitch_tracking=\"classic\""));

    // Loaded into a running processor, a block without the property turns it Classic too.
    load(fresh, blockFromXml("<Transvox/>"));
    // Starts from Refined, so Classic can only come from the load: an unnamed choice is not kept
    // as an unnamed parameter is.
    EXPECT_FALSE(fresh.getEngine()->getSynthesizer().hasRefinedMarks());

    for (const bool refined : {true, false})
    {
        TransvoxAudioProcessor source;
        source.setRefinedPitchTracking(refined);
        prepare(source);
        EXPECT_EQ(source.getEngine()->getSynthesizer().hasRefinedMarks(), refined);
        TransvoxAudioProcessor target;
        // Set to the opposite first, so that the target cannot pass by having had the right choice
        // all along.
        target.setRefinedPitchTracking(!refined);
        prepare(target);
        load(target, save(source));
        EXPECT_EQ(target.usesRefinedPitchTracking(), refined);
        EXPECT_EQ(target.getEngine()->getSynthesizer().hasRefinedMarks(), refined);
    }
}

// The latency choice, likewise: low in a new processor (its engine reports
// the shorter delay), standard for a state that does not name it, carried by
// a round trip; with Classic tracking it changes nothing.
TEST(State, LatencyIsLowWhenNewStandardWhenUnnamedAndSurvivesARoundTrip)
{
    // The synthesizer's limit on grain length serves as the sign of low latency in the engine
    // itself: above 0 when it is in force, 0 when it is not.
    const auto grainLimit = [](TransvoxAudioProcessor& p)
    { return p.getEngine()->getSynthesizer().getShortGrainHalfLength(); };
    TransvoxAudioProcessor fresh;
    prepare(fresh);
    EXPECT_TRUE(fresh.usesLowLatency());
    EXPECT_GT(grainLimit(fresh), 0);
    EXPECT_TRUE(xmlText(save(fresh)).contains("latency=\"low\""));
    // Taken now, because the same processor is switched to standard latency further down.
    const int lowLatency = fresh.getLatencySamples();

    TransvoxAudioProcessor old;
    // Names Refined tracking on purpose. Left out, the state would load as Classic, whose limit is
    // 0 in any case, and the test would say nothing about latency.
    load(old,
         blockFromXml("<Transvox pitch_tracking=\"refined\"><PARAM id=\"pitch\" value=\"0.6\"/></Transvox>"));
    prepare(old);
    EXPECT_FALSE(old.usesLowLatency());
    EXPECT_EQ(grainLimit(old), 0);
    EXPECT_FALSE(xmlText(save(old)).contains("latency=")) << "an old state resaves as it was";
    // 1000 samples at 48 kHz are 20.8 ms.
    EXPECT_LT(lowLatency + 1000, old.getLatencySamples()) << "more than 20 ms shorter at 48 kHz";

    load(fresh, blockFromXml("<Transvox pitch_tracking=\"refined\"/>"));
    EXPECT_EQ(grainLimit(fresh), 0) << "a running processor loads it as standard too";

    // Low latency is still chosen here, as in any new processor; only the tracking differs, and
    // that alone brings the limit to 0.
    TransvoxAudioProcessor classic;
    classic.setRefinedPitchTracking(false);
    prepare(classic);
    EXPECT_EQ(grainLimit(classic), 0);

    for (const bool low : {true, false})
    {
        TransvoxAudioProcessor source;
        source.setLowLatency(low);
        prepare(source);
        TransvoxAudioProcessor target;
        target.setLowLatency(!low);
        prepare(target);
        load(target, save(source));
        EXPECT_EQ(target.usesLowLatency(), low);
        // Both sides keep Refined tracking, so the limit follows the latency choice alone.
        EXPECT_EQ(grainLimit(target) > 0, low);
    }
}

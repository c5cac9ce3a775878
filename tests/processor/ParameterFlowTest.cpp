// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Every parameter change reaches the engine the same way, whoever makes it:
// here a host, with no editor open. Pitch and Gain act within the block;
// Formant moves the curve; the five rebuild parameters rebuild once, after
// they settle. Bypass keeps the track in time.
#include "processor/TransvoxAudioProcessor.h"
#include "support/MessagePump.h"
#include "support/PitchSteps.h"
#include "support/ProcessorTestSupport.h"
#include "support/TestData.h"
#include "support/VoiceAnalysis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

using namespace vocalith;

namespace
{
using processortest::prepare;
using processortest::setValue;
constexpr int rate = 48000;

// The wrapper type counts for the next processor constructed, so it is set just before and put
// back straight after; otherwise later processors in this test program could also be created as
// VST3 plug-ins.
std::unique_ptr<TransvoxAudioProcessor> makePlugIn()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
    auto p = std::make_unique<TransvoxAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return p;
}

// The channels are kept apart because the bypass test feeds a different voice to each.
struct Stereo
{
    std::vector<float> left, right;
};

// Runs blocks of `block`; before the block that holds sample `at`, `change`
// runs, and after every block `between`.
Stereo run(TransvoxAudioProcessor& p, const std::vector<float>& left, const std::vector<float>& right,
           int block, std::size_t at = 0, const std::function<void()>& change = {},
           const std::function<void()>& between = {})
{
    Stereo out{std::vector<float>(left.size()), std::vector<float>(left.size())};
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    for (std::size_t start = 0; start + static_cast<std::size_t>(block) <= left.size(); start += block)
    {
        if (change && start <= at && at < start + static_cast<std::size_t>(block))
            change();
        buffer.copyFrom(0, 0, left.data() + start, block);
        buffer.copyFrom(1, 0, right.data() + start, block);
        p.processBlock(buffer, midi);
        std::copy_n(buffer.getReadPointer(0), block, out.left.data() + start);
        std::copy_n(buffer.getReadPointer(1), block, out.right.data() + start);
        if (between)
            between();
    }
    return out;
}

void pumpMessages(int milliseconds) { pumpMessagesFor(milliseconds); }

// Counts finished rebuilds. The processor holds a pointer to this listener, so it must be removed
// before it goes out of scope.
struct RebuildCounter : TransvoxAudioProcessor::ProcessorListener
{
    void processorWillRebuild() override {}
    void processorDidRebuild() override { ++rebuilds; }
    int rebuilds = 0;
};
} // namespace

// Compares the pitch of input and output before and after the change, each pair cut so that equal
// indices mean the same moment of the voice.
TEST(ParameterFlow, PitchAutomatedMidStreamIsHeardWithinAHopAndTheEngineDelay)
{
    const auto voice =
        testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 3.0, 2.5); // voiced on both sides of the change
    auto p = makePlugIn();
    prepare(*p, rate, 512);
    const std::size_t change = rate;
    const auto out = run(*p, voice, voice, 512, change, [&] { setValue(*p, "pitch", 0.75f); }).left;
    const auto latency = static_cast<std::size_t>(p->getLatencySamples());
    // A position in the output: the change, plus the latency, plus 960 samples (20 ms) left out
    // while the new pitch takes hold.
    const auto after = change + latency + static_cast<std::size_t>(0.02 * rate);
    const std::vector<float> inBefore(voice.begin(), voice.begin() + static_cast<std::ptrdiff_t>(change));
    // Output sample i + latency comes from input sample i, so starting at the latency lines this
    // stretch up with inBefore.
    const std::vector<float> outBefore(out.begin() + static_cast<std::ptrdiff_t>(latency),
                                       out.begin() + static_cast<std::ptrdiff_t>(change + latency));
    // Taking the latency off again gives input sample 48960, the moment heard at output sample
    // `after`.
    const std::vector<float> inAfter(voice.begin() + static_cast<std::ptrdiff_t>(after - latency),
                                     voice.end());
    const std::vector<float> outAfter(out.begin() + static_cast<std::ptrdiff_t>(after), out.end());
    const auto ratio = [](const std::vector<float>& in, const std::vector<float>& o, double target)
    {
        // inAfter is longer than outAfter by the latency, so both are cut to the shorter length
        // before tracking.
        const std::size_t n = std::min(in.size(), o.size());
        const auto inTrack = voiceanalysis::f0Track(std::vector<float>(in.begin(), in.begin() + n), rate,
                                                    0.01, 65.0f, 1000.0f);
        // The output is searched up to 1200 Hz instead of 1000, leaving room for the raised pitch:
        // 800 Hz times 1.5 still fits.
        const auto outTrack =
            voiceanalysis::f0Track(std::vector<float>(o.begin(), o.begin() + n), rate, 0.01, 65.0f, 1200.0f);
        return voiceanalysis::compareF0(inTrack, outTrack, target, 0.05, 0);
    };
    const auto before = ratio(inBefore, outBefore, 1.0);
    // The pitch parameter at 0.75 means a ratio of 1.5; at its default of 0.5, as in the stretch
    // before the change, the ratio is 1.0.
    const auto later = ratio(inAfter, outAfter, 1.5);
    std::printf("pitch automation: median ratio %.3f before, %.3f from 20 ms after the latency\n",
                before.median, later.median);
    EXPECT_NEAR(before.median, 1.0, 0.02);
    EXPECT_NEAR(later.median, 1.5, 0.03);
    EXPECT_GT(later.fractionWithin, 0.7);
}

// A Pitch step is heard within 20 ms of where it is automated, whichever
// way the host times it: with the input sample it belongs to (JUCE's hosts),
// or with the output that sample becomes, the reported latency later (Ardour
// runs a plug-in's automation that way). Steps between x1.5 and x2 inside
// vowels, each landing where it falls inside a 512-sample block, at the
// longest hop (Very Low) and a short one (High).
TEST(ParameterFlow, PitchStepIsHeardWithin20MsWhicheverWayTheHostTimesIt)
{
    const auto voice = pitchsteps::voiceWithSteps();
    ASSERT_GE(voice.steps.size(), 3u);
    const auto& samples = voice.samples;
    for (const float quality : {0.0f, 3.0f})
        for (const bool withTheOutput : {false, true})
        {
            auto p = makePlugIn();
            setValue(*p, "new_quality", quality);
            setValue(*p, "pitch", 0.75f);
            prepare(*p, rate, 512);
            const auto latency = static_cast<std::size_t>(p->getLatencySamples());
            std::vector<std::size_t> changes;
            for (const double t : voice.steps)
                changes.push_back(static_cast<std::size_t>(t * rate) + (withTheOutput ? latency : 0));
            // Blocks of 512, split where a change lands, as a host splits its cycle at an automation event.
            std::vector<float> out(samples.size());
            juce::AudioBuffer<float> buffer(2, 512);
            juce::MidiBuffer midi;
            std::size_t next = 0;
            for (std::size_t start = 0; start < samples.size();)
            {
                if (next < changes.size() && changes[next] == start)
                    setValue(*p, "pitch", pitchsteps::pitchValueAfter(next++));
                std::size_t end = std::min(samples.size(), (start / 512 + 1) * 512);
                if (next < changes.size() && changes[next] < end)
                    end = changes[next];
                const int n = static_cast<int>(end - start);
                buffer.setSize(2, n, false, false, true);
                buffer.copyFrom(0, 0, samples.data() + start, n);
                buffer.copyFrom(1, 0, samples.data() + start, n);
                p->processBlock(buffer, midi);
                std::copy_n(buffer.getReadPointer(0), n, out.data() + start);
                start = end;
            }
            const std::vector<float> aligned(out.begin() + static_cast<std::ptrdiff_t>(latency), out.end());
            pitchsteps::expectEachStepHeardWithin20Ms(voice, aligned, voice.steps,
                                                      "Quality " + std::to_string(static_cast<int>(quality)) +
                                                          ", timed with the " +
                                                          (withTheOutput ? "output" : "input"));
        }
}

TEST(ParameterFlow, GainAutomationRampsWithoutAStep)
{
    // A constant input shows the gain itself in the input history.
    const std::vector<float> level(8192, 0.1f);
    auto p = makePlugIn();
    prepare(*p, rate, 512);
    // Sample 7168 is 14 blocks of 512, so the change falls exactly on a block start. It lands at
    // index 1024 of the history, which begins at sample 6144.
    run(*p, level, level, 512, 7168, [&] { setValue(*p, "gain", 6.0f); }); // inside the last 2048 samples
    const FloatBuffer& history = *p->latestInput();
    // 6 dB is a factor of 10^(6/20) = 10^0.3, about 1.995, so the level should end near 0.1995.
    const float target = 0.1f * std::pow(10.0f, 0.3f);
    EXPECT_NEAR(history[history.size() - 1], target, 1e-5f);
    // A linear ramp over 20 ms takes 960 samples, about 0.000104 per sample here, with 1% allowed
    // for rounding. The 1024 samples after the change hold the whole ramp, which is why the last
    // one can be checked against the target.
    const float largestStep = 0.1f * (target / 0.1f - 1.0f) / (0.02f * rate) * 1.01f;
    for (std::size_t i = 1; i < history.size(); ++i)
    {
        // The gain may only rise; the small allowance is for float rounding.
        ASSERT_GE(history[i], history[i - 1] - 1e-7f) << i;
        ASSERT_LE(history[i] - history[i - 1], largestStep) << "a step at " << i;
    }
    EXPECT_LT(history[0], 0.1001f) << "the history starts before the change";
}

TEST(ParameterFlow, HostChangesOfRebuildParametersRebuildOnceAfterTheySettle)
{
    const auto voice = testdata::speechSegment("en_female_ptdb_F01_sa1.wav", 3.0, 1.0);
    auto p = makePlugIn();
    prepare(*p, rate, 512);
    auto points = p->getEngine()->getCurve().getPoints();
    points[0].anchor.y = 0.3f;
    p->getEngine()->getCurve().setPoints(points);
    RebuildCounter counter;
    p->addListener(&counter);

    for (const float quality : {2.0f, 3.0f, 5.0f}) // a host sweeping the control
    {
        setValue(*p, "new_quality", quality);
        pumpMessages(15);
    }
    setValue(*p, "detection_hz_low", 80.0f);
    EXPECT_EQ(counter.rebuilds, 0) << "no rebuild while the values still move";
    pumpMessages(300);
    EXPECT_EQ(counter.rebuilds, 1);
    EXPECT_EQ(p->getEngine()->getHop(), 16);
    EXPECT_FLOAT_EQ(p->getEngine()->getF0Range().lowestHz, 80.0f);
    EXPECT_FLOAT_EQ(p->getEngine()->getCurve().getPoints()[0].anchor.y, 0.3f) << "the user's curve is kept";
    EXPECT_EQ(p->getLatencySamples(), 16 + TransvoxAudioProcessor::engineFixedDelay(*p->getEngine()));

    const auto out = run(*p, voice, voice, 512).left;
    double energy = 0.0;
    for (std::size_t i = out.size() / 2; i < out.size(); ++i)
        energy += out[i] * out[i];
    EXPECT_GT(energy, 0.1) << "converting after the rebuild";

    p->holdRebuilds(true); // the configuration window is open
    setValue(*p, "new_quality", 1.0f);
    pumpMessages(200);
    EXPECT_EQ(counter.rebuilds, 1);
    p->removeListener(&counter);
}

namespace
{
struct GapFigures
{
    long silentSamples = 0;   // exact zeros in [from, to)
    long longestSilence = 0;  // the longest run of them
    float largestStep = 0.0f; // between neighbouring samples
};

GapFigures gapFigures(const std::vector<float>& out, std::size_t from, std::size_t to)
{
    GapFigures figures;
    long run = 0;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < std::min(to, out.size()); ++i)
    {
        run = out[i] == 0.0f ? run + 1 : 0;
        figures.silentSamples += out[i] == 0.0f ? 1 : 0;
        figures.longestSilence = std::max(figures.longestSilence, run);
        figures.largestStep = std::max(figures.largestStep, std::abs(out[i] - out[i - 1]));
    }
    return figures;
}

struct SettingChange
{
    const char* id;
    float from, to;
};
const SettingChange settingChanges[] = {{"new_quality", 2.0f, 3.0f},
                                        {"new_quality", 3.0f, 1.0f},
                                        {"detection_hz_low", 50.0f, 90.0f},
                                        {"detection_hz_high", 800.0f, 600.0f},
                                        {"noisegate_threshold", -30.0f, -45.0f},
                                        {"zerocross_threshold", 10.0f, 30.0f}};
} // namespace

// A setting that needs a new engine, changed mid-speech by a host: the
// message thread rebuilds once the value has settled, and the output goes on
// from the old engine into the new one without a gap or a click. Blocks are
// played on this thread, each followed by the message loop. At standard
// latency: low latency's one-period grains leave exact zeros of their own
// between the cycles of a voice below 111 Hz, which the gap count would take
// for the hand-over's.
TEST(ParameterFlow, RebuildingSettingsChangeMidSpeechWithoutAGapOrAClick)
{
    const auto voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, 2.5);
    const std::size_t startUp = static_cast<std::size_t>(0.2 * rate);
    const std::size_t changeAt = static_cast<std::size_t>(0.5 * rate);
    for (const auto& change : settingChanges)
    {
        SCOPED_TRACE(std::string(change.id) + " " + std::to_string(change.from) + " -> " +
                     std::to_string(change.to));
        // Played with the setting at `first`, changed to `second` at 0.5 s when they differ.
        const auto played = [&](float first, float second)
        {
            auto p = makePlugIn();
            p->setLowLatency(false);
            setValue(*p, change.id, first);
            prepare(*p, rate, 256);
            RebuildCounter counter;
            p->addListener(&counter);
            const auto out = run(
                *p, voice, voice, 256, changeAt, [&] { setValue(*p, change.id, second); },
                [] { pumpMessages(1); });
            p->removeListener(&counter);
            EXPECT_EQ(counter.rebuilds, first != second ? 1 : 0);
            return out.left;
        };
        const std::size_t end = voice.size() / 256 * 256;
        const float voiceStep = gapFigures(voice, startUp, end).largestStep;
        const auto before = gapFigures(played(change.from, change.from), startUp, end);
        const auto after = gapFigures(played(change.to, change.to), startUp, end);
        // Around the hand-over (the rebuild comes 50 ms of wall time after
        // the change, within 0.5 s of audio here), no run of exact zeros and
        // no step beyond the signal's own: the input's, and the output's
        // without the change. (Later on, an engine started mid-stream
        // converts a little differently from one running all along.)
        const auto changedOut = played(change.from, change.to);
        const auto handedOver =
            gapFigures(changedOut, changeAt, changeAt + static_cast<std::size_t>(0.5 * rate));
        EXPECT_LE(handedOver.longestSilence, std::max(before.longestSilence, after.longestSilence));
        const float ownStep = std::max({before.largestStep, after.largestStep, voiceStep});
        EXPECT_LE(handedOver.largestStep, ownStep * 1.1f);
        std::printf(
            "    %s %.0f -> %.0f: longest silence %ld samples (unchanged %ld, %ld), largest step %.3f "
            "(unchanged %.3f, %.3f, input %.3f)\n",
            change.id, change.from, change.to, handedOver.longestSilence, before.longestSilence,
            after.longestSilence, handedOver.largestStep, before.largestStep, after.largestStep, voiceStep);
    }
}

// The same with the audio on a thread of its own, paced as a device paces
// it, while this (message) thread rebuilds: the audio thread meets the
// engine lock busy only for the moment of the hand-over, if at all.
TEST(ParameterFlow, QualityChangeWhileADevicePlaysLeavesNoGap)
{
    const auto voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, 2.5);
    constexpr int block = 256;
    auto p = makePlugIn();
    p->setLowLatency(false); // the gap count, as above
    setValue(*p, "new_quality", 2.0f);
    prepare(*p, rate, block);
    RebuildCounter counter;
    p->addListener(&counter);
    std::vector<float> out(voice.size() / block * block);
    std::atomic<std::size_t> played{0};
    std::thread device(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, block);
            juce::MidiBuffer midi;
            auto due = std::chrono::steady_clock::now();
            for (std::size_t start = 0; start + block <= out.size(); start += block)
            {
                buffer.copyFrom(0, 0, voice.data() + start, block);
                buffer.copyFrom(1, 0, voice.data() + start, block);
                p->processBlock(buffer, midi);
                std::copy_n(buffer.getReadPointer(0), block, out.data() + start);
                played = start + block;
                due += std::chrono::microseconds(1000000 * block / rate);
                std::this_thread::sleep_until(due);
            }
        });
    const auto changeAt = static_cast<std::size_t>(0.5 * rate);
    while (played < changeAt)
        pumpMessages(1);
    const std::size_t changedAt = played;
    setValue(*p, "new_quality", 3.0f);
    while (played < out.size())
        pumpMessages(1);
    device.join();
    p->removeListener(&counter);
    EXPECT_EQ(counter.rebuilds, 1);
    // Quality 2 and 3 put out no exact zeros of their own in this speech.
    const auto handedOver = gapFigures(out, changedAt, out.size());
    EXPECT_EQ(handedOver.longestSilence, 0);
    std::printf("    Quality 2 -> 3 at sample %zu: longest silence %ld samples, largest step %.3f\n",
                changedAt, handedOver.longestSilence, handedOver.largestStep);
}

// Switching Bypass off mid-speech fades back into converted voice: the
// engine went on converting while bypassed, so there is no hole.
TEST(ParameterFlow, UnbypassMidSpeechLeavesNoHole)
{
    const auto voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, 2.5);
    const std::size_t startUp = static_cast<std::size_t>(0.2 * rate), end = voice.size() / 256 * 256;
    auto steady = makePlugIn();
    prepare(*steady, rate, 256);
    const auto unchanged = gapFigures(run(*steady, voice, voice, 256).left, startUp, end);
    auto p = makePlugIn();
    prepare(*p, rate, 256);
    p->getBypassParameter()->setValueNotifyingHost(1.0f);
    const auto unbypassAt = static_cast<std::size_t>(1.2 * rate);
    const auto out =
        run(*p, voice, voice, 256, unbypassAt, [&] { p->getBypassParameter()->setValueNotifyingHost(0.0f); })
            .left;
    const auto switched = gapFigures(out, unbypassAt, end);
    const float voiceStep = gapFigures(voice, startUp, end).largestStep;
    EXPECT_LE(switched.longestSilence, unchanged.longestSilence);
    EXPECT_LE(switched.largestStep, std::max(unchanged.largestStep, voiceStep) * 1.1f);
    std::printf("    after un-bypass: longest silence %ld samples (%ld without bypass), largest step %.3f\n",
                switched.longestSilence, unchanged.longestSilence, switched.largestStep);
}

namespace
{
// A bounce as a DAW renders one: faster than real time, blocks of changing
// length, automation landing between blocks (Quality at 0.6 s, the Formant
// moving all along, the Pitch stepping at 1.3 s), and the message thread
// running at whatever moments it gets (here: after each block, for a time
// drawn from `seed`).
std::vector<float> bounce(TransvoxAudioProcessor& p, const std::vector<float>& voice, unsigned seed,
                          const std::function<void()>& afterQualityChange = {})
{
    std::mt19937 random(seed);
    std::vector<float> out;
    out.reserve(voice.size());
    juce::AudioBuffer<float> buffer(2, 1024);
    juce::MidiBuffer midi;
    std::mt19937 lengths(7u); // the same block lengths in every bounce
    bool qualityChanged = false, pitchChanged = false;
    for (std::size_t start = 0; start < voice.size();)
    {
        const int n = static_cast<int>(std::min<std::size_t>(1 + lengths() % 1024, voice.size() - start));
        const double t = static_cast<double>(start) / rate;
        setValue(p, "formant", 0.4f + 0.2f * static_cast<float>(t / 2.5));
        if (!pitchChanged && t >= 1.3)
        {
            setValue(p, "pitch", 0.7f);
            pitchChanged = true;
        }
        const bool changeNow = !qualityChanged && t >= 0.6;
        if (changeNow)
        {
            setValue(p, "new_quality", 3.0f);
            qualityChanged = true;
        }
        buffer.setSize(2, n, false, false, true);
        buffer.copyFrom(0, 0, voice.data() + start, n);
        buffer.copyFrom(1, 0, voice.data() + start, n);
        p.processBlock(buffer, midi);
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
        start += static_cast<std::size_t>(n);
        if (changeNow && afterQualityChange)
            afterQualityChange();
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            pumpMessages(static_cast<int>(random() % 4));
    }
    return out;
}

// At standard latency unless asked: low latency's one-period grains leave
// exact zeros of their own between a low voice's cycles, which the gap count
// below would take for the hand-over's.
std::unique_ptr<TransvoxAudioProcessor> makeOfflinePlugIn(bool lowLatency = false)
{
    auto p = makePlugIn();
    p->setLowLatency(lowLatency);
    setValue(*p, "new_quality", 2.0f);
    p->setNonRealtime(true);
    prepare(*p, rate, 1024);
    return p;
}
} // namespace

// Offline, the same input and automation give the same samples run after run
// and instance after instance, whenever the message thread runs, with an
// editor open or not: each change takes effect at the block that sees it.
TEST(ParameterFlow, OfflineBouncesAreBitIdenticalAndChangesTakeEffectAtTheirBlock)
{
    const auto voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, 2.5);
    auto first = makeOfflinePlugIn();
    auto atQuality3 = makePlugIn();
    atQuality3->setLowLatency(false);
    setValue(*atQuality3, "new_quality", 3.0f);
    prepare(*atQuality3, rate, 1024);
    const int hopAfter = atQuality3->getEngine()->getHop();
    ASSERT_NE(first->getEngine()->getHop(), hopAfter);
    // In force at once, not after a settling time on the message thread.
    const auto reference =
        bounce(*first, voice, 1u, [&] { EXPECT_EQ(first->getEngine()->getHop(), hopAfter); });
    // The Quality change hands over without a gap offline too (Quality 2 and
    // 3 put out no exact zeros of their own in this speech).
    const auto handedOver =
        gapFigures(reference, static_cast<std::size_t>(0.6 * rate), static_cast<std::size_t>(1.1 * rate));
    EXPECT_EQ(handedOver.longestSilence, 0);
    EXPECT_LE(handedOver.largestStep,
              gapFigures(voice, static_cast<std::size_t>(0.2 * rate), voice.size()).largestStep * 1.1f);
    for (unsigned seed = 2; seed <= 3; ++seed)
    {
        auto again = makeOfflinePlugIn();
        EXPECT_EQ(bounce(*again, voice, seed), reference) << "bounce " << seed;
    }
    // An editor's stand-in listening, and the render on a thread of its own
    // while this (message) thread runs: the rebuilds are done here, the
    // render waiting for them.
    auto withListener = makeOfflinePlugIn();
    RebuildCounter counter;
    withListener->addListener(&counter);
    std::vector<float> rendered;
    std::atomic<bool> done{false};
    std::thread render(
        [&]
        {
            rendered = bounce(*withListener, voice, 4u);
            done = true;
        });
    while (!done)
        pumpMessages(1);
    render.join();
    withListener->removeListener(&counter);
    EXPECT_EQ(counter.rebuilds, 1);
    EXPECT_EQ(rendered, reference) << "rendered beside an editor";

    // Low latency bounces as repeatably.
    auto low = makeOfflinePlugIn(true);
    const auto lowReference = bounce(*low, voice, 5u);
    EXPECT_NE(lowReference, reference);
    auto lowAgain = makeOfflinePlugIn(true);
    EXPECT_EQ(bounce(*lowAgain, voice, 6u), lowReference) << "low latency";
}

TEST(ParameterFlow, HostFormantChangeMovesTheCurveAsTheSliderDoes)
{
    auto p = makePlugIn();
    prepare(*p, rate, 512);
    // The first anchor is expected at 0.25, which is 1 - 0.75: a higher formant value puts this
    // point lower.
    setValue(*p, "formant", 0.75f);
    pumpMessages(100);
    EXPECT_NEAR(p->getEngine()->getCurve().getPoints()[0].anchor.y, 0.25f, 1e-5f);
}

TEST(ParameterFlow, BypassedOutputIsTheInputDelayedByTheReportedLatency)
{
    const auto left = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, 2.0);
    const auto right = testdata::speechSegment("en_female_ptdb_F01_sa1.wav", 3.0, 2.0);
    for (const float quality : {0.0f, 3.0f})
    {
        auto p = makePlugIn();
        // Quality is set before preparing, so the engine is built with its hop from the start and
        // no later rebuild alters the latency during the run.
        setValue(*p, "new_quality", quality);
        prepare(*p, rate, 512);
        const auto latency = static_cast<std::size_t>(p->getLatencySamples());
        p->getBypassParameter()->setValueNotifyingHost(1.0f);
        const auto out = run(*p, left, right, 256);
        // 10 ms is 480 samples, so comparison begins at sample 481.
        const std::size_t settled = static_cast<std::size_t>(0.01 * rate) + 1; // after the crossfade
        for (std::size_t i = settled; i < out.left.size(); ++i)
        {
            // Exact equality demands that bypass passes samples on without scaling or mixing.
            // Until the latency has passed there is no input to play, so silence is expected.
            ASSERT_EQ(out.left[i], i >= latency ? left[i - latency] : 0.0f) << "sample " << i;
            ASSERT_EQ(out.right[i], i >= latency ? right[i - latency] : 0.0f) << "sample " << i;
        }
    }
}

TEST(ParameterFlow, BypassSwitchesEitherWayWithoutAClick)
{
    const auto voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, 2.5);
    auto p = makePlugIn();
    prepare(*p, rate, 512);
    auto* bypass = p->getBypassParameter();
    // A run without any switching, used as the measure of how steep the converted voice is by
    // itself.
    const auto steady = run(*p, voice, voice, 256).left;
    auto q = makePlugIn();
    prepare(*q, rate, 512);
    const auto switched = run(*q, voice, voice, 256, static_cast<std::size_t>(rate),
                              [&] { q->getBypassParameter()->setValueNotifyingHost(1.0f); })
                              .left;
    (void)bypass;
    float steadyStep = 0.0f, switchedStep = 0.0f;
    for (std::size_t i = 1; i < voice.size(); ++i)
    {
        // The limit takes in the dry voice as well as the converted one, since the switched run
        // plays both.
        steadyStep =
            std::max({steadyStep, std::abs(steady[i] - steady[i - 1]), std::abs(voice[i] - voice[i - 1])});
        switchedStep = std::max(switchedStep, std::abs(switched[i] - switched[i - 1]));
    }
    EXPECT_LE(switchedStep, steadyStep * 1.1f);

    // And back, from a cleared queue: nothing the queue held before the bypass plays again.
    auto r = makePlugIn();
    prepare(*r, rate, 512);
    r->getBypassParameter()->setValueNotifyingHost(1.0f);
    // One second of speech, then silence. Bypass ends at about sample 56192, some 8192 samples
    // into the silence, so old speech still waiting in the queue would stand out as a jump.
    std::vector<float> speechThenSilence(voice.begin(), voice.begin() + rate);
    speechThenSilence.resize(voice.size(), 0.0f);
    const auto back =
        run(*r, speechThenSilence, speechThenSilence, 256, static_cast<std::size_t>(rate) + 8192,
            [&] { r->getBypassParameter()->setValueNotifyingHost(0.0f); })
            .left;
    float backStep = 0.0f;
    for (std::size_t i = 1; i < back.size(); ++i)
        backStep = std::max(backStep, std::abs(back[i] - back[i - 1]));
    EXPECT_LE(backStep, steadyStep * 1.1f);
}

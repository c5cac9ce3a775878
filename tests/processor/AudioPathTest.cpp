// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/TransvoxAudioProcessor.h"
#include "support/ProcessorTestSupport.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vocalith;

namespace
{
using processortest::prepare;
using processortest::setValue;

// Runs a mono voice through the processor block by block; returns channel 0 of the output.
std::vector<float> run(TransvoxAudioProcessor& p, const std::vector<float>& voice, int block,
                       int channels = 2)
{
    std::vector<float> out(voice.size());
    juce::AudioBuffer<float> buffer(channels, block);
    juce::MidiBuffer midi;
    // Only whole blocks are processed. Samples past the last full block never reach the processor
    // and keep the zero that out was created with: 48000 samples in blocks of 512 give 93 blocks,
    // so the last 384 outputs stay 0.
    for (std::size_t start = 0; start + static_cast<std::size_t>(block) <= voice.size(); start += block)
    {
        // The processor writes its output into this same buffer, so without the clear the second
        // channel would bring the previous block's output back in as input.
        buffer.clear();
        buffer.copyFrom(0, 0, voice.data() + start, block);
        p.processBlock(buffer, midi);
        std::copy_n(buffer.getReadPointer(0), block, out.data() + start);
    }
    return out;
}

// The length is handed on in seconds at 48 kHz: 4096 samples become about 0.085 s, the default
// 96000 become 2 s.
std::vector<float> speech(std::size_t samples = 96000)
{
    return testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, static_cast<double>(samples) / 48000.0);
}

// Several listeners write to one log held by reference, so the log shows how their calls
// interleave, not just each one's own order. The log must outlive them.
struct RecordingListener : TransvoxAudioProcessor::ProcessorListener
{
    RecordingListener(std::vector<std::string>& sharedLog, std::string listenerName)
        : log(sharedLog), name(std::move(listenerName))
    {
    }
    void processorWillRebuild() override { log.push_back(name + " will"); }
    void processorDidRebuild() override { log.push_back(name + " did"); }
    std::vector<std::string>& log;
    std::string name;
};
} // namespace

TEST(AudioPath, PrepareBuildsTheEngineFromTheParameters)
{
    TransvoxAudioProcessor p;
    EXPECT_EQ(p.getEngine(), nullptr);
    EXPECT_EQ(p.latestInput(), nullptr);
    // Both values are set before prepare, so the engine's very first build has to pick them up.
    setValue(p, "new_quality", 3.0f);
    setValue(p, "pitch", 0.75f);
    prepare(p, 44100.0, 512);
    ASSERT_NE(p.getEngine(), nullptr);
    EXPECT_EQ(p.getEngine()->getHop(), 64);
    EXPECT_EQ(p.getEngine()->getOversamplingFactor(), 8);
    EXPECT_EQ(p.getEngine()->getTableSize(), 4096);
    EXPECT_FLOAT_EQ(p.getEngine()->getPitchRatio(), 1.5f);
    ASSERT_NE(p.latestInput(), nullptr);
    EXPECT_EQ(p.latestInput()->size(), 2048u);
}

TEST(AudioPath, ListenersAreToldAroundPrepareInOrder)
{
    TransvoxAudioProcessor p;
    std::vector<std::string> log;
    RecordingListener a(log, "a"), b(log, "b");
    p.addListener(&a);
    p.addListener(&b);
    prepare(p);
    // Every listener hears "will" before the first one hears "did"; a notification that finished
    // with one listener before turning to the next would give "a will", "a did" and fail.
    EXPECT_EQ(log, (std::vector<std::string>{"a will", "b will", "a did", "b did"}));
    // Locals are destroyed in reverse order, so a and b go before p. Removing them first keeps p
    // from holding pointers to dead listeners.
    p.removeListener(&a);
    p.removeListener(&b);
    EXPECT_FALSE(p.hasListeners());
}

TEST(AudioPath, GainScalesTheInputThatTheRingKeeps)
{
    // Decibels against the amplitude factor 10^(dB/20): 20 dB gives 10, and -6 dB gives 10^-0.3,
    // about 0.501.
    const std::pair<float, float> cases[] = {{0.0f, 1.0f}, {20.0f, 10.0f}, {-6.0f, std::pow(10.0f, -0.3f)}};
    for (const auto& [decibels, factor] : cases)
    {
        TransvoxAudioProcessor p;
        prepare(p, 48000.0, 512);
        p.setGain(decibels);
        const auto voice = speech(4096);
        run(p, voice, 512);
        const FloatBuffer* snapshot = p.latestInput();
        ASSERT_NE(snapshot, nullptr);
        // The snapshot is compared with the end of the voice: with 2048 samples kept out of 4096,
        // element 0 matches voice[2048]. This alignment needs a voice length that is a multiple of
        // the block, as run drops a partial one. The stride of 97 spot-checks the range.
        for (std::size_t i = 0; i < snapshot->size(); i += 97)
            EXPECT_NEAR((*snapshot)[i], voice[voice.size() - snapshot->size() + i] * factor, 1e-6f)
                << decibels;
    }
}

TEST(AudioPath, UnconvertibleBlockIsSilenceNeverAnInputChannel)
{
    // A stereo microphone: the voice on both input channels.
    const auto voice = speech(512);
    // The first pass leaves the processor unprepared, so there is no engine at all; the second has
    // one, but its lock is held during the call.
    for (const bool hasEngine : {false, true})
    {
        TransvoxAudioProcessor p;
        if (hasEngine)
            prepare(p);
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        buffer.copyFrom(0, 0, voice.data(), 512);
        buffer.copyFrom(1, 0, voice.data(), 512);
        {
            std::lock_guard<std::mutex> lock(p.getEngineLock());
            p.processBlock(buffer, midi);
        }
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ(buffer.getSample(ch, i), 0.0f) << (hasEngine ? "busy lock" : "no engine");
    }
}

TEST(AudioPath, ConvertedVoiceLeavesOnBothChannels)
{
    TransvoxAudioProcessor p;
    prepare(p);
    const auto voice = speech(48000);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    double energy = 0.0;
    for (std::size_t start = 0; start + 512 <= voice.size(); start += 512)
    {
        // The right input stays silent, so equal outputs mean that the converted left channel was
        // written to both.
        buffer.clear();
        buffer.copyFrom(0, 0, voice.data() + start, 512);
        p.processBlock(buffer, midi);
        for (int i = 0; i < 512; ++i)
        {
            ASSERT_EQ(buffer.getSample(0, i), buffer.getSample(1, i));
            energy += buffer.getSample(0, i) * buffer.getSample(0, i);
        }
    }
    // The sum covers 93 blocks, 47616 samples, so the bound asks for a mean square of only about
    // 0.00002: enough to tell speech from silence.
    EXPECT_GT(energy, 1.0) << "the voice comes out converted, not silent";
}

TEST(AudioPath, OneChannelBufferIsConvertedInPlaceLikeTheLeftChannel)
{
    const auto voice = speech(48000);
    // Two processors, because one that had already run would start the second pass with the first
    // pass's history. The results must match bit for bit.
    TransvoxAudioProcessor stereo, mono;
    prepare(stereo);
    prepare(mono);
    const auto expected = run(stereo, voice, 512, 2);
    const auto actual = run(mono, voice, 512, 1);
    ASSERT_EQ(expected, actual);
}

TEST(AudioPath, RebuildKeepsTheUsersCurve)
{
    TransvoxAudioProcessor p;
    prepare(p);
    auto points = p.getEngine()->getCurve().getPoints();
    ASSERT_EQ(points.size(), 2u);
    points[0].anchor.y = 0.2f;
    points[1].anchor.y = 0.7f;
    points.insert(points.begin() + 1,
                  vkit::CurvePointData{{false, true, true, 0.4f, 0.3f}, {false, true, true, 0.5f, 0.5f}});
    p.getEngine()->getCurve().setPoints(points);

    // A different quality makes the rebuild visible: the hop of 128 checked at the end shows that
    // the engine took the new setting while the curve was carried over.
    setValue(p, "new_quality", 2.0f);
    {
        // rebuildEngine is called with the engine lock held by the caller, as the rebuilding
        // thread in the dropout tests does too.
        std::lock_guard<std::mutex> lock(p.getEngineLock());
        p.rebuildEngine();
    }
    const auto kept = p.getEngine()->getCurve().getPoints();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_FLOAT_EQ(kept[0].anchor.y, 0.2f);
    EXPECT_FLOAT_EQ(kept[1].anchor.x, 0.4f);
    EXPECT_FLOAT_EQ(kept[2].anchor.y, 0.7f);
    EXPECT_EQ(p.getEngine()->getHop(), 128);
}

TEST(AudioPath, NonFiniteInputDoesNotPoisonTheOutput)
{
    auto voice = speech(96000);
    auto clean = voice;
    // All ten bad samples fall in one block, number 39 (samples 19968 to 20479). Another 147
    // blocks follow, so a NaN caught in any feedback state would still show up long after.
    for (std::size_t i = 20000; i < 20010; ++i)
    {
        voice[i] =
            (i % 2 == 0) ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
        clean[i] = 0.0f;
    }
    for (const float quality : {0.0f, 3.0f})
    {
        TransvoxAudioProcessor poisoned, reference;
        setValue(poisoned, "new_quality", quality);
        setValue(reference, "new_quality", quality);
        prepare(poisoned);
        prepare(reference);
        const auto out = run(poisoned, voice, 512);
        const auto expected = run(reference, clean, 512);
        // Checked ahead of the full comparison so that a failure names the first bad sample and
        // the quality.
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_TRUE(std::isfinite(out[i])) << "sample " << i << " quality " << quality;
        // A bad sample enters the stages as silence: nothing else changes.
        EXPECT_EQ(out, expected);
    }
}

TEST(AudioPath, ResetLeavesNothingOfThePastInTheOutputOrTheRing)
{
    // Without a reset the queue, the synthesizer, the filters and the bypass's
    // delay line would play tens of milliseconds of the old position after a
    // transport jump.
    struct Case
    {
        float quality;
        bool bypassed;
    };
    // The last case runs bypassed, so that the old voice sits in the bypass's delay line when
    // reset is called.
    const Case cases[] = {{0.0f, false}, {3.0f, false}, {5.0f, false}, {3.0f, true}};
    const auto voice = speech(48000);
    const std::vector<float> silence(48000 / 4, 0.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "quality " << c.quality << (c.bypassed ? ", bypassed" : ""));
        TransvoxAudioProcessor p;
        setValue(p, "new_quality", c.quality);
        prepare(p);
        p.getBypassParameter()->setValueNotifyingHost(c.bypassed ? 1.0f : 0.0f);
        run(p, voice, 512);
        p.reset();
        // The output must be exactly zero from the first sample, so even a short fade-out of the
        // old voice would fail.
        const auto out = run(p, silence, 512);
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0.0f) << "sample " << i;
        for (const float s : *p.latestInput())
            ASSERT_EQ(s, 0.0f);
    }
}

TEST(AudioPath, StateLoadedIntoAPreparedProcessorIsInForceAtOnce)
{
    // Some hosts prepare a plug-in when they create it and restore the saved
    // state afterwards: the loaded Gain must not ramp from the old value, or
    // the conversion drifts from the one the saved state gives.
    juce::MemoryBlock state;
    {
        // The scope ends this processor before the others are made; only the saved bytes go on.
        TransvoxAudioProcessor saved;
        setValue(saved, "gain", 3.0f);
        setValue(saved, "pitch", 0.6f);
        setValue(saved, "new_quality", 3.0f);
        prepare(saved);
        saved.getStateInformation(state);
    }
    const auto voice = speech(48000);
    TransvoxAudioProcessor loadedLate;
    prepare(loadedLate);
    loadedLate.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    TransvoxAudioProcessor loadedFirst;
    loadedFirst.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    prepare(loadedFirst);
    // Equality from the first sample is what catches a ramp, which would alter only the opening
    // blocks. It also requires the late load to apply the saved quality to an engine that was
    // built with the default one.
    EXPECT_EQ(run(loadedLate, voice, 512), run(loadedFirst, voice, 512));
}

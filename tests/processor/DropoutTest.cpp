// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// A block that cannot be converted must never carry the dry voice and must
// not click: it fades to silence and the converted voice fades back in.
#include "processor/DropoutFade.h"
#include "processor/TransvoxAudioProcessor.h"
#include "support/ProcessorTestSupport.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace vocalith;

TEST(DropoutFade, FadesOutFromTheLastSampleAndBackInOverTheFadeLength)
{
    DropoutFade fade({48000.0, 3.0});
    const int length = fade.getFadeLength();
    ASSERT_EQ(length, 144);

    std::vector<float> block(400, 0.5f);
    fade.passConverted(block.data(), 400);
    EXPECT_EQ(block, std::vector<float>(400, 0.5f)) << "converted audio passes untouched";

    std::vector<float> dropout(400, 0.9f); // what the buffer held: an input channel
    fade.replaceDropout(dropout.data(), 200);
    fade.replaceDropout(dropout.data() + 200, 200); // a dropout spanning blocks
    for (int i = 1; i < 400; ++i)
        ASSERT_LE(dropout[static_cast<std::size_t>(i)], dropout[static_cast<std::size_t>(i - 1)]);
    EXPECT_NEAR(dropout[0], 0.5f, 0.5f / static_cast<float>(length) + 1e-6f);
    for (int i = length - 1; i < 400; ++i)
        ASSERT_EQ(dropout[static_cast<std::size_t>(i)], 0.0f) << i;

    std::vector<float> back(400, 0.5f);
    fade.passConverted(back.data(), 400);
    for (int i = 1; i < length; ++i)
        ASSERT_GT(back[static_cast<std::size_t>(i)], back[static_cast<std::size_t>(i - 1)]);
    EXPECT_LT(back[0], 0.01f);
    EXPECT_EQ(back[static_cast<std::size_t>(length)], 0.5f);
}

namespace
{
// Largest jump between neighbouring samples: a click shows as a jump the voice itself never makes.
float largestStep(const std::vector<float>& x, std::size_t from)
{
    float step = 0.0f;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < x.size(); ++i)
        step = std::max(step, std::abs(x[i] - x[i - 1]));
    return step;
}

// How far an output stretch is from being the dry voice itself: the energy
// of their difference relative to the dry voice's (0 for a copy).
double distanceFromDry(const float* dry, const float* out, int n)
{
    double difference = 0.0, reference = 0.0;
    for (int i = 0; i < n; ++i)
    {
        difference += (static_cast<double>(out[i]) - dry[i]) * (static_cast<double>(out[i]) - dry[i]);
        reference += static_cast<double>(dry[i]) * dry[i];
    }
    return std::sqrt(difference / reference);
}

struct Run
{
    std::vector<float> out;
    int busyBlocks = 0;
};

// Speech on both input channels in blocks of 256; with `rebuildEveryMs`, a
// second thread rebuilds the engine that often,
// holding the engine lock while the audio thread runs on.
Run convertWhileRebuilding(const std::vector<float>& voice, int rebuildEveryMs)
{
    constexpr int block = 256;
    constexpr double rate = 48000.0;
    TransvoxAudioProcessor p;
    processortest::setValue(p, "pitch",
                            0.75f); // ratio 1.5: the converted voice does not resemble the dry one
    // Standard latency: a restarted low-latency engine places its marks
    // elsewhere and makes its own (legitimate) largest step at a loud onset,
    // which the step comparison below would take for a click. The fades are
    // the same for both.
    p.setLowLatency(false);
    processortest::prepare(p, rate, 512);

    Run run;
    run.out.resize(voice.size());
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    const std::size_t rebuildPeriod =
        rebuildEveryMs > 0 ? static_cast<std::size_t>(rate * rebuildEveryMs / 1000) : 0;
    std::atomic<int> blocksSinceLocked{0};
    std::atomic<bool> locked{false};
    std::thread rebuilder;
    int rebuilds = 0;

    for (std::size_t start = 0; start + block <= voice.size(); start += block)
    {
        if (rebuildPeriod > 0 && start / rebuildPeriod != (start + block) / rebuildPeriod)
        {
            ++rebuilds;
            blocksSinceLocked = 0;
            locked = false;
            rebuilder = std::thread(
                [&]
                {
                    std::lock_guard<std::mutex> lock(p.getEngineLock());
                    locked = true;
                    p.rebuildEngine();
                    while (blocksSinceLocked.load() < 3) // the device keeps calling while we rebuild
                        std::this_thread::yield();
                });
            while (!locked.load())
                std::this_thread::yield();
        }
        buffer.copyFrom(0, 0, voice.data() + start, block);
        buffer.copyFrom(1, 0, voice.data() + start, block);
        const bool busy = rebuilder.joinable() && blocksSinceLocked.load() < 3;
        p.processBlock(buffer, midi);
        std::copy_n(buffer.getReadPointer(0), block, run.out.data() + start);
        if (busy)
        {
            ++run.busyBlocks;
            if (++blocksSinceLocked == 3)
                rebuilder.join();
        }
    }
    if (rebuilder.joinable())
    {
        blocksSinceLocked = 3;
        rebuilder.join();
    }
    return run;
}
} // namespace

TEST(Dropouts, RebuildsEvery100MsNeverLetTheDryVoiceThroughNorClick)
{
    const auto voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 1.5, 3.0);
    const auto steady = convertWhileRebuilding(voice, 0);
    const auto rebuilt = convertWhileRebuilding(voice, 100);
    EXPECT_GE(rebuilt.busyBlocks, 3 * 25) << "about 30 rebuilds, three busy blocks each";

    // Block-long windows where the dry voice speaks: no output block is the
    // dry voice, or close to it. (Correlation tells less: the converted voice
    // itself correlates up to about 0.9 with a short dry stretch now and then.)
    constexpr int window = 256;
    double nearest = 1e9, nearestSteady = 1e9;
    int voicedWindows = 0;
    for (std::size_t start = 4864; start + window <= voice.size(); start += window)
    {
        double energy = 0.0;
        for (int i = 0; i < window; ++i)
            energy += voice[start + static_cast<std::size_t>(i)] * voice[start + static_cast<std::size_t>(i)];
        if (energy / window < 1e-4)
            continue;
        ++voicedWindows;
        nearest =
            std::min(nearest, distanceFromDry(voice.data() + start, rebuilt.out.data() + start, window));
        nearestSteady =
            std::min(nearestSteady, distanceFromDry(voice.data() + start, steady.out.data() + start, window));
    }
    std::printf("dropouts: %d busy blocks, %d voiced windows, nearest output block to the dry voice at %.2f "
                "of its level (%.2f without rebuilds)\n",
                rebuilt.busyBlocks, voicedWindows, nearest, nearestSteady);
    EXPECT_GT(voicedWindows, 200);
    EXPECT_GT(nearest, 0.3);

    EXPECT_LE(largestStep(rebuilt.out, 0), 1.25f * largestStep(steady.out, 0) + 1e-3f)
        << "the fades leave no step larger than the converted voice makes";
    double tailEnergy = 0.0;
    for (std::size_t i = voice.size() - 4800; i < voice.size(); ++i)
        tailEnergy += rebuilt.out[i] * rebuilt.out[i];
    EXPECT_GT(tailEnergy, 0.01) << "the voice is converted again after the rebuilds";
}

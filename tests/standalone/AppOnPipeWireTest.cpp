// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The real app on a real PipeWire graph whose block size keeps changing: a
// private PipeWire (tools/pipewire-session.sh) clocked by its dummy driver, a
// null sink as the app's device, the app run on PipeWire's JACK library. Speech is played
// into both input channels and the output recorded in the same cycles
// (vocalith-jack-probe) while the quantum moves through 512, 256, 1024, 128
// and 480 every 0.7 s. The output must be the voice raised by half, never the
// dry voice, without drop-outs longer than a block, and with a steady delay.
#include "processor/VoiceRenderer.h"
#include "support/LiveApp.h"
#include "support/PipeWireFixture.h"
#include "support/TestData.h"
#include "support/TestProcess.h"
#include "support/VoiceAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace vocalith;

namespace
{
using namespace liveapp;

constexpr int rate = 48000;
constexpr double leadSeconds = 1.0;
constexpr double tailSeconds = 1.0;
const int quanta[] = {512, 256, 1024, 128, 480};
const std::string sinkName = "vocalith-dev";

// The app's delay (against the played voice) and how far it moves, window by
// window, measured against the offline engine's output of the same voice: the
// two are the same converted voice, and the engine's own delay (which follows
// the voice's period) drops out. Their F0 contours line up to the
// millisecond; their envelopes do not: the live and offline conversions start
// their marks at different points of the voice, which alone moves the
// envelopes' lag by up to 4 ms from window to window.
std::pair<double, double> delayAndSpread(const ProbeTake& t, const std::vector<float>& offline)
{
    const int window = rate * 21 / 10, step = rate * 7 / 10;
    const double roughLag = voiceanalysis::bestLagSeconds(offline, t.wet, rate, 0.1);
    std::vector<double> lags;
    for (int start = 0; start + window <= static_cast<int>(t.dry.size()); start += step)
    {
        double energy = 0.0;
        for (int i = start; i < start + window; ++i)
            energy +=
                static_cast<double>(t.dry[static_cast<std::size_t>(i)]) * t.dry[static_cast<std::size_t>(i)];
        if (energy / window < 1e-4)
            continue;
        const std::vector<float> app(t.wet.begin() + start, t.wet.begin() + start + window);
        const std::vector<float> reference(offline.begin() + start, offline.begin() + start + window);
        const auto referenceTrack = voiceanalysis::f0Track(reference, rate, 0.01, 65.0f, 1200.0f);
        lags.push_back(
            voiceanalysis::pitchLagSeconds(referenceTrack, 0.01, app, rate, roughLag, 0.008, 65.0f, 1200.0f));
    }
    if (lags.empty())
        return {0.0, 1e9};
    const auto [lo, hi] = std::minmax_element(lags.begin(), lags.end());
    const double engineDelay = voiceanalysis::bestLagSeconds(t.dry, offline, rate, 0.2);
    double sum = 0.0;
    for (double lag : lags)
        sum += lag;
    return {1000.0 * (engineDelay + sum / static_cast<double>(lags.size())), 1000.0 * (*hi - *lo)};
}

// A take's findings at the delay against the offline conversion, with the
// longest run of silent samples inside the converted voice as its gap.
Findings examineAgainstOffline(const ProbeTake& t)
{
    RenderSettings settings;
    settings.pitchRatio = 1.5f;
    const auto offline = renderVoice(t.dry, rate, settings);
    const auto [delayMs, spreadMs] = delayAndSpread(t, offline);
    const auto delay = static_cast<int>(std::lround(delayMs * rate / 1000.0));
    auto f = examine(t, static_cast<std::size_t>(std::max(delay, 0)), rate);
    f.delaySpreadMs = spreadMs;
    f.longestGapMs = 1000.0 * longestGap(t.dry, t.wet, delay, rate) / rate;
    return f;
}

class AppOnPipeWire : public PipeWireFixture
{
protected:
    AppOnPipeWire() : PipeWireFixture("vocalith-pipewire-test", {"sink_name=" + sinkName}) {}

    void setQuantum(int quantum)
    {
        runTool({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", std::to_string(quantum)},
                environment);
    }

    // Plays the voice through the app while another process moves the quantum.
    ProbeTake playWithChangingQuantum(const std::vector<float>& voice)
    {
        setQuantum(quanta[0]);
        const auto take =
            playThroughApp(environment, live->fullPath(), voice, leadSeconds, tailSeconds,
                           [&](const std::atomic<bool>& playing)
                           {
                               // Changed from here, not from a real-time client, which
                               // would miss cycles doing it.
                               for (int k = 1; playing.load(); ++k)
                               {
                                   for (int slept = 0; slept < 700 && playing.load(); slept += 50)
                                       std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                   setQuantum(quanta[k % std::size(quanta)]);
                               }
                           });
        setQuantum(0);
        return take;
    }
};
} // namespace

TEST_F(AppOnPipeWire, ConvertsEverySampleWhileTheQuantumKeepsChanging)
{
    // The null sink both ways: its monitor as the input, the sink as the output.
    app = startConvertingApp(environment, live->configFolder(), {sinkName, sinkName}, path("app.log"));
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(appPortsAppear(environment)) << "the app did not open its device on PipeWire's JACK";

    // Two voices, about seven seconds: every quantum comes round twice.
    auto voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, 3.5);
    const auto female = testdata::speechSegment("en_female_ptdb_F01_sa1.wav", 3.0, 3.5);
    voice.insert(voice.end(), female.begin(), female.end());

    // A shared two-core machine can make a client miss cycles: a take that
    // lost audio is taken again, up to five times (a delay that moves with
    // the quantum moves in every take). Everything the machine's load cannot
    // cause (the dry voice, non-finite samples, a wrong pitch) is checked in
    // every take.
    constexpr int takes = 5;
    bool clean = false;
    for (int k = 1; k <= takes && !clean; ++k)
    {
        const ProbeTake take = playWithChangingQuantum(voice);
        ASSERT_TRUE(take.complete) << "the probe did not record the whole take";
        const Findings f = examineAgainstOffline(take);
        std::string blocks;
        for (const auto& [length, cycles] : take.blockCycles)
            blocks += " " + std::to_string(length) + "x" + std::to_string(cycles);
        std::printf("take %d: blocks%s; xruns %d; %s\n", k, blocks.c_str(), take.xruns, f.describe().c_str());

        for (const int quantum : quanta)
            EXPECT_GT(take.blockCycles.count(quantum), 0u) << "the graph never ran at quantum " << quantum;
        EXPECT_EQ(f.nonFinite, 0);
        EXPECT_EQ(f.channelsDiffer, 0) << "both outputs carry the converted voice";
        EXPECT_EQ(f.dryFrames, 0) << "output frames that are the dry voice";
        EXPECT_GT(f.f0.frames, 200);
        EXPECT_NEAR(f.f0.median, 1.5, 0.02);
        EXPECT_GT(f.f0.fractionWithin, 0.7);

        // No drop-out longer than the largest block.
        const double largestBlockMs = 1000.0 * 1024 / rate;
        clean = f.longestGapMs <= largestBlockMs && f.delaySpreadMs <= 2.0;
        if (!clean && k < takes)
            std::printf("take %d lost audio or moved its delay; taking it again\n", k);
        if (k == takes)
        {
            EXPECT_LE(f.longestGapMs, largestBlockMs) << "a drop-out longer than the largest block";
            EXPECT_LE(f.delaySpreadMs, 2.0) << "the delay moved with the quantum";
        }
    }
}

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The real app converting real speech through the faults a desktop meets:
// its JACK server killed and started again, PipeWire's rate forced to
// 44.1 kHz and back, PipeWire itself restarted under the app and its virtual
// microphone, and the app's process stopped for two seconds. Each time the
// app must come back by itself, say meanwhile what is wrong, and then give
// the voice raised by half again: never the dry voice, never a non-finite
// sample. The figures printed are what a user waits and hears.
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
#include <csignal>
#include <regex>
#include <thread>
#include <unistd.h>

namespace
{
using namespace liveapp;
using Clock = std::chrono::steady_clock;

constexpr int rate = 48000;
constexpr double leadSeconds = 0.5;
constexpr double tailSeconds = 0.5;
const std::string sinkName = "vocalith-fault-sink";

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The longest run of 10 ms frames in which the input speaks and the output,
// at the app's delay, is silent: what the user does not hear.
double longestGapMs(const ProbeTake& take, std::size_t delay, int sampleRate)
{
    const auto frame = static_cast<std::size_t>(sampleRate / 100);
    int longest = 0, run = 0;
    for (std::size_t start = 0; start + delay + frame <= take.wet.size(); start += frame)
    {
        double speech = 0.0, heard = 0.0;
        for (std::size_t i = start; i < start + frame; ++i)
        {
            speech += static_cast<double>(take.dry[i]) * take.dry[i];
            heard += static_cast<double>(take.wet[i + delay]) * take.wet[i + delay];
        }
        const bool silent = heard / static_cast<double>(frame) < 1e-8;
        run = speech / static_cast<double>(frame) > 1e-4 && silent ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest * 10.0;
}

// A take's findings at the delay of its loudness, with the longest silent
// stretch of 10 ms frames as its gap.
Findings examineAtLoudnessDelay(const ProbeTake& take, int sampleRate)
{
    const double delay = std::max(0.0, voiceanalysis::bestLagSeconds(take.dry, take.wet, sampleRate, 0.3));
    const auto skip = static_cast<std::size_t>(delay * sampleRate);
    auto f = examine(take, skip, sampleRate);
    f.longestGapMs = longestGapMs(take, skip, sampleRate);
    return f;
}

void print(const char* what, const Findings& f) { std::printf("%s: %s\n", what, f.describe().c_str()); }

// What holds in every take, whatever the machine's load: converted, finite, never the dry voice.
void expectConverted(const Findings& f, const char* what)
{
    EXPECT_EQ(f.nonFinite, 0) << what;
    EXPECT_EQ(f.dryFrames, 0) << what << ": output frames that are the dry voice";
    EXPECT_GT(f.f0.frames, 50) << what;
    EXPECT_NEAR(f.f0.median, 1.5, 0.02) << what;
    EXPECT_GT(f.f0.fractionWithin, 0.6) << what;
}

// A take after the fault: repeated (up to three times) when the shared
// machine made it lose audio; the checks that load cannot fail hold in each.
void expectConvertsAgain(const Environment& environment, const std::string& folder, const char* what)
{
    const auto voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, 2.5);
    for (int attempt = 1; attempt <= 3; ++attempt)
    {
        const auto take = playThroughApp(environment, folder, voice, leadSeconds, tailSeconds);
        ASSERT_FALSE(take.wet.empty()) << what << ": the probe recorded nothing";
        const auto f = examineAtLoudnessDelay(take, rate);
        print(what, f);
        expectConverted(f, what);
        if (take.complete && f.longestGapMs <= 50.0)
            return;
    }
    ADD_FAILURE() << what << ": every take lost audio";
}

} // namespace

// ---------------------------------------------------------------------------
// A JACK server of its own (dummy back end), killed under the app.

class AppThroughJackFaults : public testing::Test
{
protected:
    void SetUp() override
    {
        live = std::make_unique<LiveFolder>("vocalith-jack-fault-test");
        ASSERT_EQ(live->problem(), "");
        jackName = "vocalith-fault-" + std::to_string(::getpid());
        ASSERT_TRUE(startJack()) << "jackd did not start";
    }

    void TearDown() override
    {
        app = nullptr;
        stopJack(SIGTERM);
        live = nullptr;
    }

    std::string path(const std::string& name) const { return live->path(name); }

    bool startJack()
    {
        jackd =
            std::make_unique<TestProcess>(std::vector<std::string>{"jackd", "-n", jackName, "-d", "dummy",
                                                                   "-r", std::to_string(rate), "-p", "512"},
                                          TestProcess::Options{{}, path("jackd.log")});
        return runTool({"jack_wait", "-w", "-t", "10"}, environment(), 15000).exitCode == 0;
    }

    void stopJack(int signal)
    {
        if (jackd != nullptr)
            jackd->stop(signal, 5000);
        jackd = nullptr;
        // A killed server leaves its shared-memory files; ours carry its unique name.
        for (const auto& entry : juce::File("/dev/shm").findChildFiles(juce::File::findFiles, false, "*"))
            if (entry.getFileName().contains(juce::String(jackName)))
                entry.deleteFile();
    }

    Environment environment() const
    {
        return {{"DISPLAY", live->display()},
                {"JACK_DEFAULT_SERVER", jackName},
                {"XDG_CONFIG_HOME", live->configFolder().getFullPathName().toStdString()},
                {"HOME", live->fullPath()}};
    }

    std::unique_ptr<LiveFolder> live;
    std::string jackName;
    std::unique_ptr<TestProcess> jackd;
    std::unique_ptr<TestProcess> app;
};

TEST_F(AppThroughJackFaults, SaysTheServerWentAndConvertsAgainWhenItIsBack)
{
    app = startConvertingApp(environment(), live->configFolder(), {"system", "system"}, path("app.log"));
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(appPortsAppear(environment())) << "the app did not open the JACK device";
    ASSERT_TRUE(waitUntil([&] { return appTitle(environment()) == "Vocalith"; }, 10000))
        << appTitle(environment());

    const auto killed = Clock::now();
    stopJack(SIGKILL);
    std::string title;
    ASSERT_TRUE(waitUntil(
        [&] { return (title = appTitle(environment())).find("reconnecting") != std::string::npos; }, 10000))
        << "the window does not say the device went: \"" << title << "\"";
    const double noticed = millisecondsSince(killed);
    std::printf("JACK server killed: after %.0f ms the window says \"%s\"\n", noticed, title.c_str());

    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(startJack()) << "jackd did not start again";
    const auto restarted = Clock::now();
    ASSERT_TRUE(appPortsAppear(environment(), 15000)) << "the app did not come back on the new server";
    const double back = millisecondsSince(restarted);
    EXPECT_TRUE(waitUntil([&] { return appTitle(environment()) == "Vocalith"; }, 5000))
        << appTitle(environment());
    std::printf("JACK server back: the app's ports after %.0f ms, the title clear after %.0f ms\n", back,
                millisecondsSince(restarted));
    EXPECT_TRUE(app->isRunning());

    // Still the voice it was set to before the server went: raised by half.
    expectConvertsAgain(environment(), live->fullPath(), "after the JACK restart");
    EXPECT_EQ(app->stop(SIGTERM, 15000), 0);
}

// ---------------------------------------------------------------------------
// A private PipeWire (dummy driver, a null sink as the app's device, the app
// on PipeWire's JACK layer) with the virtual microphone on.

class AppThroughPipeWireFaults : public PipeWireFixture
{
protected:
    AppThroughPipeWireFaults() : PipeWireFixture("vocalith-pipewire-fault-test", {"sink_name=" + sinkName}) {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PipeWireFixture::SetUp());
        app = startConvertingApp(environment, live->configFolder(),
                                 {sinkName, sinkName, 512, {{"virtualMicrophone", true}}}, path("app.log"));
        ASSERT_NE(app, nullptr);
        ASSERT_TRUE(appPortsAppear(environment)) << "the app did not open its device on PipeWire's JACK";
        ASSERT_TRUE(waitUntil([&] { return microphoneListed(); }, 10000)) << "no virtual microphone";
    }

    void setting(const std::string& key, int value)
    {
        runTool({"pw-metadata", "-n", "settings", "0", key, std::to_string(value)}, environment);
    }

    // The microphone as applications on the Pulse layer list it, at this rate.
    bool microphoneListed(int atRate = rate)
    {
        return runTool({"pactl", "list", "short", "sources"}, environment)
                   .output.find("Vocalith Microphone\tPipeWire\tfloat32le 1ch " + std::to_string(atRate) +
                                "Hz") != std::string::npos;
    }

    // An application recording the microphone, as any recorder does.
    std::unique_ptr<TestProcess> recordMicrophone(const juce::File& file)
    {
        file.deleteFile();
        return std::make_unique<TestProcess>(
            std::vector<std::string>{"pw-record", "--target", "Vocalith Microphone", "--rate",
                                     std::to_string(rate), "--channels", "1", "--format", "f32",
                                     file.getFullPathName().toStdString()},
            TestProcess::Options{pipewire->environment(), path("pw-record.log")});
    }

    // What the recorder heard: the voice raised by half, all of it finite.
    void expectMicrophoneConverted(const juce::File& file, const std::vector<float>& voice, const char* what)
    {
        const auto heard = channel(readWav(file), 0);
        ASSERT_GT(peak(heard), 0.05f) << what << ": the recorder got no voice";
        EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](float s) { return std::isfinite(s); }))
            << what;
        const auto f0 =
            voiceanalysis::alignedComparison(voice, voiceanalysis::f0Track(voice, rate, 0.01, 65.0f, 1000.0f),
                                             heard, rate, 1.5, voiceanalysis::loudnessAlignment(6.0))
                .within5;
        std::printf("%s: the recorder heard F0 ratio %.3f, %.0f%% of %d frames within 5%%\n", what, f0.median,
                    100.0 * f0.fractionWithin, f0.frames);
        EXPECT_GT(f0.frames, 50) << what;
        EXPECT_NEAR(f0.median, 1.5, 0.03) << what;
    }
};

TEST_F(AppThroughPipeWireFaults, FollowsTheGraphTo44100AndBackWhileConverting)
{
    const auto voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 1.0, 6.0);
    double microphoneAt44100 = -1.0, microphoneAt48000 = -1.0;
    const auto take = playThroughApp(environment, live->fullPath(), voice, leadSeconds, tailSeconds,
                                     [&](const std::atomic<bool>&)
                                     {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(2000));
                                         auto forced = Clock::now();
                                         setting("clock.force-rate", 44100);
                                         if (waitUntil([&] { return microphoneListed(44100); }, 5000))
                                             microphoneAt44100 = millisecondsSince(forced);
                                         std::this_thread::sleep_for(std::chrono::milliseconds(500));
                                         forced = Clock::now();
                                         setting("clock.force-rate", 48000);
                                         if (waitUntil([&] { return microphoneListed(48000); }, 5000))
                                             microphoneAt48000 = millisecondsSince(forced);
                                     });
    setting("clock.force-rate", 0);
    ASSERT_TRUE(take.complete) << "the probe did not record the whole take";
    // Part of the take ran at 44.1 kHz: the F0 ratio does not depend on the rate, the frame lengths barely.
    const auto f = examineAtLoudnessDelay(take, rate);
    print("rate forced to 44.1 kHz and back", f);
    std::printf("rate forced: the microphone at 44.1 kHz after %.0f ms, back at 48 kHz after %.0f ms\n",
                microphoneAt44100, microphoneAt48000);
    expectConverted(f, "through the rate changes");
    EXPECT_LE(f.longestGapMs, 500.0) << "the voice stopped for longer than an engine rebuild";
    EXPECT_GE(microphoneAt44100, 0.0) << "the microphone did not follow the graph to 44.1 kHz";
    EXPECT_GE(microphoneAt48000, 0.0) << "the microphone did not follow the graph back to 48 kHz";
    EXPECT_TRUE(app->isRunning());
}

TEST_F(AppThroughPipeWireFaults, ComesBackWithItsMicrophoneAfterPipeWireRestarts)
{
    const auto stopped = Clock::now();
    pipewire = nullptr;
    std::string title;
    EXPECT_TRUE(waitUntil(
        [&] { return (title = appTitle(environment)).find("reconnecting") != std::string::npos; }, 10000))
        << "the window does not say the device went: \"" << title << "\"";
    std::printf("PipeWire stopped: after %.0f ms the window says \"%s\"\n", millisecondsSince(stopped),
                title.c_str());

    ASSERT_NO_FATAL_FAILURE(startPipeWire());
    const auto restarted = Clock::now();
    ASSERT_TRUE(appPortsAppear(environment, 15000)) << "the app did not come back on the new PipeWire";
    const double portsBack = millisecondsSince(restarted);
    ASSERT_TRUE(waitUntil([&] { return microphoneListed(); }, 10000)) << "the microphone did not come back";
    const double microphoneBack = millisecondsSince(restarted);
    EXPECT_TRUE(waitUntil([&] { return appTitle(environment) == "Vocalith"; }, 5000))
        << appTitle(environment);
    std::printf("PipeWire back: the app's ports after %.0f ms, the microphone after %.0f ms\n", portsBack,
                microphoneBack);
    EXPECT_TRUE(app->isRunning());

    // A recorder started now finds the microphone and hears the converted voice.
    const auto recorded = live->folder().getChildFile("microphone.wav");
    auto recorder = recordMicrophone(recorded);
    expectConvertsAgain(environment, live->fullPath(), "after the PipeWire restart");
    recorder->stop(SIGINT, 5000);
    expectMicrophoneConverted(recorded, testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, 2.5),
                              "after the PipeWire restart");
    // The new feed joined the new device's group: in step again.
    EXPECT_EQ(app->stop(SIGTERM, 15000), 0);
    EXPECT_TRUE(
        live->folder().getChildFile("app.log").loadFileAsString().contains("(in step with the device)"));
}

TEST_F(AppThroughPipeWireFaults, StoppedForTwoSecondsItResumesInStepWithNothingStale)
{
    // The device output and the microphone side by side, in the same cycles.
    const auto both = live->folder().getChildFile("both.wav");
    const auto voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 1.0, 7.0);
    JackRecorder recorder(environment, both, 9, path("jack-record.log"));
    const auto recorderInput = recorder.secondInput();
    std::smatch match;
    const auto ports = jackPorts(environment);
    ASSERT_TRUE(!recorderInput.empty() &&
                std::regex_search(ports, match, std::regex(R"((Vocalith Microphone:capture_[^\n]+))")))
        << ports;
    runTool({"jack_disconnect", "Vocalith:out_2", recorderInput}, environment);
    runTool({"jack_connect", match[1].str(), recorderInput}, environment);

    Clock::time_point continued;
    const auto started = Clock::now();
    const auto take = playThroughApp(environment, live->fullPath(), voice, leadSeconds, tailSeconds,
                                     [&](const std::atomic<bool>&)
                                     {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(2000));
                                         ::kill(app->getPid(), SIGSTOP);
                                         std::this_thread::sleep_for(std::chrono::milliseconds(2000));
                                         ::kill(app->getPid(), SIGCONT);
                                         continued = Clock::now();
                                     });
    const double tookMs = millisecondsSince(started);
    ASSERT_TRUE(recorder.finish()) << "jack-record did not finish";
    ASSERT_TRUE(app->isRunning()) << "the app did not survive the stop";
    ASSERT_FALSE(take.wet.empty()) << "the probe recorded nothing";

    // Before the stop and after it the output is about as late against the
    // same voice converted offline: audio held back during the stop would
    // come out late by up to the stop's two seconds. The input's jump moves
    // the live engine's marks against the offline ones by up to a voice
    // period (10 ms for this voice), and the envelopes' lag by a few ms.
    const auto f = examineAtLoudnessDelay(take, rate);
    print("stopped for 2 s", f);
    std::printf("stopped for 2 s: the probe saw %d xruns and recorded %zu samples of %zu played, in %.1f s\n",
                take.xruns, take.wet.size(),
                static_cast<std::size_t>((leadSeconds + tailSeconds) * rate) + voice.size(), tookMs / 1000.0);
    EXPECT_EQ(f.nonFinite, 0);
    EXPECT_EQ(f.dryFrames, 0) << "output frames that are the dry voice";
    vocalith::RenderSettings settings;
    settings.pitchRatio = 1.5f;
    const auto offline = vocalith::renderVoice(take.dry, rate, settings);
    const auto lagBetween = [&](double from, double to, double maxLag)
    {
        const auto stretch = [&](const std::vector<float>& samples)
        {
            return std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(from * rate),
                                      samples.begin() + static_cast<std::ptrdiff_t>(to * rate));
        };
        return voiceanalysis::bestLagSeconds(stretch(offline), stretch(take.wet), rate, maxLag);
    };
    const double before = lagBetween(0.5, 2.3, 0.5), after = lagBetween(5.0, 7.4, 3.0);
    std::printf("stopped for 2 s: %.1f ms behind the offline conversion before, %.1f ms after\n",
                1000.0 * before, 1000.0 * after);
    EXPECT_NEAR(after, before, 0.025) << "the output after the stop is late: stale audio";

    // The microphone carries the output's very samples in the same cycles again.
    const auto recording = readWav(both);
    const auto output = channel(recording, 0), microphone = channel(recording, 1);
    ASSERT_GT(peak(output), 0.05f);
    // The recorder's clock starts before the probe's and may run on past the
    // voice, so compare the last 3 s in which the output speaks (well after
    // the stop: the voice goes on for 4 s after it).
    std::size_t speaksUntil = output.size();
    while (speaksUntil > 0 && std::abs(output[speaksUntil - 1]) < 1e-3f)
        --speaksUntil;
    const auto window = static_cast<std::size_t>(3 * rate);
    const auto resumedAt = speaksUntil > window ? speaksUntil - window : 0;
    std::printf("stopped for 2 s: the recorder kept %.2f s, the output speaks until %.2f s\n",
                static_cast<double>(output.size()) / rate, static_cast<double>(speaksUntil) / rate);
    double error = 0.0, energy = 0.0;
    for (std::size_t i = resumedAt; i < speaksUntil; ++i)
    {
        error += (microphone[i] - output[i]) * (microphone[i] - output[i]);
        energy += output[i] * output[i];
    }
    std::printf("stopped for 2 s: the microphone's last 3 s differ from the output by %.2g of its energy\n",
                error / energy);
    EXPECT_GT(energy, 0.0);
    EXPECT_LT(error / energy, 1e-6) << "the microphone is not in step with the device after the stop";
}

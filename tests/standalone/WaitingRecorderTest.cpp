// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The real app started and stopped again and again on a private PipeWire
// session (tools/pipewire-session.sh) while a PulseAudio recorder (parecord,
// with its default 2 s buffer, as call programs record) stays set to
// "Vocalith Microphone". When the app quits, WirePlumber moves the recorder
// to the default source; when it starts, the recorder is linked straight
// back, and the graph runs at the recorder's 2048-sample quantum from the
// app's first cycles on, while the app's JACK client was told the desktop's
// default quantum (256 here, a low-latency desktop). The app's output is a
// mono sink (a headset): with fewer outputs than inputs, the player in front
// of the processor copies the second input into a buffer of its own. Every
// start must survive, and after every start the recorder must get the
// converted voice: speech played into the app's input comes out a fifth up.
//
// VOCALITH_RESTARTS sets the number of starts (30 by default);
// VOCALITH_TEST_APP runs another build of the app (the AddressSanitizer one).
#include "support/LiveApp.h"
#include "support/PipeWireFixture.h"
#include "support/TestData.h"
#include "support/TestProcess.h"
#include "support/VoiceAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace
{
using namespace liveapp;

constexpr int rate = 48000;
constexpr int desktopQuantum = 256;
const std::string inputSink = "vocalith-dev";
const std::string headsetSink = "vocalith-headset";
// How pipewire-jack names a null sink's JACK client.
std::string jackClient(const std::string& sink) { return sink + " Audio/Sink sink"; }

int restarts()
{
    const char* value = std::getenv("VOCALITH_RESTARTS");
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : 30;
}

std::vector<float> readRawFloats(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::copy_n(bytes.data(), samples.size() * sizeof(float), reinterpret_cast<char*>(samples.data()));
    return samples;
}

// The stretches of sound in a recording: 10 ms frames above -60 dBFS, pauses
// shorter than 0.4 s (inside the speech) bridged.
std::vector<std::vector<float>> soundingStretches(const std::vector<float>& recording)
{
    constexpr std::size_t frame = rate / 100, bridge = 40;
    std::vector<std::pair<std::size_t, std::size_t>> spans; // frame ranges
    for (std::size_t f = 0; (f + 1) * frame <= recording.size(); ++f)
    {
        double energy = 0.0;
        for (std::size_t i = f * frame; i < (f + 1) * frame; ++i)
            energy += static_cast<double>(recording[i]) * recording[i];
        if (energy / frame < 1e-6)
            continue;
        if (!spans.empty() && f - spans.back().second <= bridge)
            spans.back().second = f + 1;
        else
            spans.emplace_back(f, f + 1);
    }
    std::vector<std::vector<float>> stretches;
    for (const auto& [from, to] : spans)
        if (to - from >= 20) // shorter ones are clicks, not a voice
            stretches.emplace_back(recording.begin() + static_cast<std::ptrdiff_t>(from * frame),
                                   recording.begin() + static_cast<std::ptrdiff_t>(to * frame));
    return stretches;
}

class AppWithAWaitingRecorder : public PipeWireFixture
{
protected:
    AppWithAWaitingRecorder()
        : PipeWireFixture("vocalith-recorder-test",
                          {"sink_name=" + inputSink, "sink_name=" + headsetSink + " channels=1"})
    {
    }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PipeWireFixture::SetUp());
        environment["ASAN_OPTIONS"] = "detect_leaks=0";
        const auto quantum =
            runTool({"pw-metadata", "-n", "settings", "0", "clock.quantum", std::to_string(desktopQuantum)},
                    environment);
        ASSERT_EQ(quantum.exitCode, 0) << quantum.output;

        voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, 1.5);
        ASSERT_TRUE(writeStereoWav(juce::File(path("voice.wav")), voice, rate, rate / 10, rate / 10));
    }

    void TearDown() override
    {
        app = nullptr;
        recorder = nullptr;
        PipeWireFixture::TearDown();
    }

    // Its settings are written before each start: the app rewrites them as it quits.
    std::unique_ptr<TestProcess> startOnTheDevices(const std::string& log)
    {
        return startConvertingApp(
            environment, live->configFolder(),
            {jackClient(inputSink), jackClient(headsetSink), desktopQuantum, {}, {"--virtual-microphone"}},
            log);
    }

    std::string links() { return runTool({"pw-link", "-l"}, environment).output; }

    bool recorderOnTheMicrophone()
    {
        return links().find("Vocalith Microphone:capture_MONO\n  |-> parecord:") != std::string::npos;
    }

    void startRecorderOnceTheMicrophoneExists()
    {
        ASSERT_TRUE(waitUntil(
            [&]
            {
                return runTool({"pactl", "list", "short", "sources"}, environment)
                           .output.find("Vocalith Microphone") != std::string::npos;
            },
            10000))
            << "no Vocalith Microphone";
        recorder = std::make_unique<TestProcess>(
            std::vector<std::string>{"parecord", "--raw", "--format=float32le", "--rate=48000",
                                     "--channels=1", "-d", "Vocalith Microphone", path("recorder.raw")},
            TestProcess::Options{environment, path("parecord.log")});
    }

    std::unique_ptr<TestProcess> recorder;
    std::vector<float> voice;
};
} // namespace

TEST_F(AppWithAWaitingRecorder, EveryStartSurvivesAndTheRecorderGetsTheConvertedVoice)
{
    const int starts = restarts();
    int crashes = 0, played = 0, notRelinked = 0;
    for (int k = 1; k <= starts; ++k)
    {
        const auto log = path("app-" + std::to_string(k) + ".log");
        app = startOnTheDevices(log);
        ASSERT_NE(app, nullptr);
        // Two inputs, one output: a mono device has one output port.
        const bool ports = waitUntil(
            [&]
            {
                const auto list = jackPorts(environment);
                return list.find("Vocalith:in_2") != std::string::npos &&
                       list.find("Vocalith:out_1") != std::string::npos;
            },
            20000);
        if (k == 1)
        {
            ASSERT_TRUE(ports) << "the app did not open its device on PipeWire's JACK:\n"
                               << juce::File(log).loadFileAsString() << jackPorts(environment);
            // The device as a headset user has it: the second output goes nowhere.
            const auto out = jackPorts(environment, {"-c", "Vocalith:out_1"});
            ASSERT_NE(out.find(jackClient(headsetSink)), std::string::npos) << out;
            startRecorderOnceTheMicrophoneExists();
        }
        const auto linkStart = std::chrono::steady_clock::now();
        const bool linked = ports && waitUntil([&] { return recorderOnTheMicrophone(); }, 10000);
        const auto linkMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - linkStart)
                                .count();
        // Only once the recorder listens: what it records between starts
        // (the input sink's monitor, silent then) stays silent.
        if (linked && app->isRunning())
        {
            runTool({"pw-play", "--target", inputSink, path("voice.wav")}, environment, 15000);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ++played;
        }
        notRelinked += linked ? 0 : 1;
        const int exitCode = app->stop(SIGTERM, 15000);
        const auto output = juce::File(log).loadFileAsString();
        const bool crashed =
            exitCode != 0 || output.contains("AddressSanitizer") || output.contains("runtime error:");
        crashes += crashed ? 1 : 0;
        std::printf("start %d: exit %d%s; recorder on the microphone %s\n", k, exitCode,
                    crashed ? " (CRASH)" : "",
                    linked ? (std::to_string(linkMs) + " ms later").c_str() : "never");
        if (crashed)
            std::printf("%s\n", output.substring(0, 3000).toRawUTF8());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // The recorder delivers in steps of its 2 s buffer: give it the last one.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_NE(recorder, nullptr);
    recorder->stop(SIGINT, 5000);

    std::printf("%d starts, %d crashes, recorder linked back %d times\n", starts, crashes,
                starts - notRelinked);
    EXPECT_EQ(crashes, 0);
    EXPECT_EQ(notRelinked, 0) << "the recorder was not linked back to the microphone";

    // One stretch of sound per start in what the recorder got, each the voice a fifth up.
    const auto stretches = soundingStretches(readRawFloats(path("recorder.raw")));
    EXPECT_EQ(static_cast<int>(stretches.size()), played) << "one converted voice per start";
    const auto inputTrack = voiceanalysis::f0Track(voice, rate, 0.01, 65.0f, 1000.0f);
    for (std::size_t s = 0; s < stretches.size(); ++s)
    {
        const auto track = voiceanalysis::f0Track(stretches[s], rate, 0.01, 65.0f, 1200.0f);
        const int lag = voiceanalysis::bestLagFrames(inputTrack, track, 50);
        const auto f0 = voiceanalysis::compareF0(inputTrack, track, 1.5, 0.05, lag);
        std::printf("recorded stretch %zu: %.2f s, F0 ratio median %.3f, %.0f%% of %d frames within 5%%\n",
                    s + 1, static_cast<double>(stretches[s].size()) / rate, f0.median,
                    100.0 * f0.fractionWithin, f0.frames);
        EXPECT_GT(f0.frames, 20) << "stretch " << s + 1;
        EXPECT_NEAR(f0.median, 1.5, 0.03) << "stretch " << s + 1 << ": the converted voice, not the dry one";
        EXPECT_GT(f0.fractionWithin, 0.6) << "stretch " << s + 1;
    }
}

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The virtual microphone. End to end: the real app on a private headless
// PipeWire session (tools/pipewire-session.sh), its JACK device being
// PipeWire's own JACK on a null sink at a 256-sample quantum; speech played
// into it; "Vocalith Microphone" recorded as any application records a
// microphone (pw-record) and, sample-aligned with the device output, by one
// JACK recorder. In process: what the holder does where there is no PipeWire.
#include "processor/AudioFileReading.h"
#include "processor/ParameterDefinitions.h"
#include "processor/TransvoxAudioProcessor.h"
#include "standalone/AppCommandLine.h"
#include "standalone/CustomStandalonePluginHolder.h"
#include "standalone/VirtualMicrophoneStatus.h"
#include "support/LiveApp.h"
#include "support/MessagePump.h"
#include "support/PrivateDisplay.h"
#include "support/TestData.h"
#include "support/TestProcess.h"
#include "support/VoiceAnalysis.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

using namespace vocalith;

namespace
{
using namespace liveapp;

constexpr int rate = 48000;
constexpr int quantum = 256;
const std::string sinkName = "vocalith_test_sink";

// The microphone carries the device output's very samples, so its delay is
// the lag at which a loud stretch of the output reappears exactly.
struct ExactLag
{
    int samples = 0;
    double relativeError = 1.0;
};

ExactLag exactLag(const std::vector<float>& output, const std::vector<float>& microphone, int maxLag)
{
    constexpr int window = rate / 4;
    // The loudest quarter second of the output.
    int start = 0;
    double loudest = -1.0;
    for (int from = maxLag; from + window + maxLag < static_cast<int>(output.size()); from += window / 4)
    {
        double energy = 0.0;
        for (int i = from; i < from + window; ++i)
            energy += output[static_cast<size_t>(i)] * output[static_cast<size_t>(i)];
        if (energy > loudest)
            loudest = energy, start = from;
    }
    ExactLag best;
    if (loudest <= 0.0 || microphone.size() < output.size())
        return best;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double error = 0.0;
        for (int i = start; i < start + window; ++i)
        {
            const double difference =
                microphone[static_cast<size_t>(i + lag)] - output[static_cast<size_t>(i)];
            error += difference * difference;
        }
        if (error / loudest < best.relativeError)
            best = {lag, error / loudest};
    }
    return best;
}

class AppAsMicrophone : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getNonexistentChildFile("vocalith-microphone-test", "", false);
        folder.createDirectory();
        display = std::make_unique<PrivateDisplay>(path("xvfb.log"));
        pipewire = std::make_unique<PipeWireSession>(path("run"));
        if (!pipewire->started())
        {
            std::printf("pipewire-session.sh failed:\n%s\n", pipewire->startOutput().c_str());
            return;
        }
        // The app's device: a null sink, at a fixed rate and quantum.
        const auto& session = pipewire->environment();
        runTool({"pactl", "load-module", "module-null-sink", "sink_name=" + sinkName,
                 "rate=" + std::to_string(rate), "channels=2"},
                session);
        runTool({"pw-metadata", "-n", "settings", "0", "clock.force-rate", std::to_string(rate)}, session);
        runTool({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", std::to_string(quantum)},
                session);
    }

    static void TearDownTestSuite()
    {
        pipewire = nullptr;
        display = nullptr;
        folder.deleteRecursively();
    }

    static std::string path(const std::string& name)
    {
        return folder.getChildFile(juce::String(name)).getFullPathName().toStdString();
    }

    void SetUp() override
    {
        ASSERT_TRUE(display != nullptr && display->started()) << "Xvfb did not start";
        ASSERT_TRUE(pipewire->started())
            << "no private PipeWire session (tools/install-deps.sh installs PipeWire)";
        configFolder = folder.getNonexistentChildFile("config", "", false);
        ASSERT_TRUE(configFolder.createDirectory());
    }

    // JACK clients (the app among them) run on PipeWire's JACK library.
    Environment environment() const
    {
        auto env = pipewire->environment();
        env["DISPLAY"] = display->name();
        env["LD_LIBRARY_PATH"] = pipewireJackLibraries;
        env["XDG_CONFIG_HOME"] = configFolder.getFullPathName().toStdString();
        env["HOME"] = folder.getFullPathName().toStdString();
        return env;
    }

    std::string jack(const std::vector<std::string>& arguments)
    {
        return runTool(arguments, environment()).output;
    }

    // A node as PipeWire lists it: its properties, or nothing.
    juce::var node(const juce::String& name)
    {
        const auto dump =
            juce::JSON::parse(juce::String(runTool({"pw-dump"}, pipewire->environment(), 15000).output));
        if (auto* objects = dump.getArray())
            for (const auto& object : *objects)
            {
                const auto props = object["info"]["props"];
                if (object["type"].toString() == "PipeWire:Interface:Node" &&
                    props["node.name"].toString() == name)
                    return props;
            }
        return {};
    }

    juce::var microphoneNode() { return node("Vocalith Microphone"); }

    struct Take
    {
        std::vector<float> output;     // the device output
        std::vector<float> microphone; // the microphone, in the same recorder
        juce::File application;        // what an application recorded from the microphone
    };

    // Plays the feed into the app while an application records the
    // microphone and one JACK recorder takes the device output and the
    // microphone side by side.
    Take recordTake(const juce::File& feed, int seconds, int number)
    {
        Take result;
        result.application = folder.getChildFile("application-" + juce::String(number) + ".wav");
        TestProcess application({"pw-record", "--target", "Vocalith Microphone", "--rate",
                                 std::to_string(rate), "--channels", "1", "--format", "f32",
                                 result.application.getFullPathName().toStdString()},
                                {pipewire->environment(), path("pw-record.log")});

        const auto both = folder.getChildFile("both-" + juce::String(number) + ".wav");
        JackRecorder recorder(environment(), both, seconds, path("jack-record.log"));
        const auto recorderInput = recorder.secondInput();
        std::string microphonePort;
        const bool listed = waitUntil(
            [&]
            {
                std::smatch match;
                const auto list = jack({"jack_lsp"});
                if (!std::regex_search(list, match, std::regex(R"((Vocalith Microphone:capture_[^\n]+))")))
                    return false;
                microphonePort = match[1];
                return true;
            },
            10000);
        EXPECT_TRUE(listed && !recorderInput.empty()) << jack({"jack_lsp"});
        jack({"jack_disconnect", "Vocalith:out_2", recorderInput});
        jack({"jack_connect", microphonePort, recorderInput});

        auto playEnv = environment();
        playEnv["JACK_PLAY_CONNECT_TO"] = "Vocalith:in_%d";
        EXPECT_EQ(runTool({"jack-play", "-n", "vocalith-feed", feed.getFullPathName().toStdString()}, playEnv,
                          (seconds + 10) * 1000)
                      .exitCode,
                  0);
        EXPECT_TRUE(recorder.finish()) << "jack-record did not finish";
        application.stop(SIGINT, 5000);

        const auto recording = readWav(both);
        result.output = channel(recording, 0);
        result.microphone = channel(recording, 1);
        return result;
    }

    static inline juce::File folder;
    static inline std::unique_ptr<PrivateDisplay> display;
    static inline std::unique_ptr<PipeWireSession> pipewire;
    juce::File configFolder;
};
} // namespace

TEST_F(AppAsMicrophone, OffersTheConvertedVoiceAsAVirtualSourceInStepWithTheDeviceOutput)
{
    const auto app =
        startConvertingApp(environment(), configFolder,
                           {sinkName, sinkName, quantum, {}, {"--virtual-microphone"}}, path("app.log"));
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(appPortsAppear(environment())) << "the app's ports did not appear";
    juce::var microphone;
    ASSERT_TRUE(waitUntil([&] { return !(microphone = microphoneNode()).isVoid(); }, 10000))
        << "no microphone node";
    EXPECT_EQ(microphone["media.class"].toString(), "Audio/Source/Virtual");
    EXPECT_EQ(microphone["node.description"].toString(), "Vocalith Microphone");
    // The feed runs in the app's own JACK group, so on the device's clock.
    const auto appGroup = node("Vocalith")["node.group"].toString();
    EXPECT_TRUE(appGroup.startsWith("jack-")) << appGroup;
    EXPECT_EQ(node("vocalith-microphone-feed")["node.group"].toString(), appGroup);
    // What applications on the Pulse layer offer as their inputs.
    EXPECT_NE(runTool({"pactl", "list", "short", "sources"}, pipewire->environment())
                  .output.find("Vocalith Microphone\tPipeWire\tfloat32le 1ch 48000Hz"),
              std::string::npos);

    // The sink's monitor would loop the app's output back into its input.
    for (const char* input : {"Vocalith:in_1", "Vocalith:in_2"})
    {
        std::istringstream connections(jack({"jack_lsp", "-c", input}));
        std::string line;
        while (std::getline(connections, line))
            if (line.rfind("   ", 0) == 0)
                jack({"jack_disconnect", line.substr(3), input});
    }

    const auto voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, 4.0);
    // Silence around the voice: jack-play drops its first block and part of
    // the end, and clients joining the graph may make the app miss a cycle,
    // which costs the microphone a block of slack for a few seconds.
    const auto feed = folder.getChildFile("feed.wav");
    ASSERT_TRUE(writeStereoWav(feed, voice, rate, rate * 7 / 2, rate / 2));
    const int seconds = static_cast<int>(voice.size() / rate) + 6;

    // A missed device cycle (the machine is shared) costs the microphone a
    // block of slack for a few seconds, and a busy machine may even lose the
    // feed: such a take is repeated.
    Take take;
    ExactLag lag;
    for (int attempt = 1; attempt <= 3; ++attempt)
    {
        take = recordTake(feed, seconds, attempt);
        if (peak(take.output) <= 0.05f)
        {
            std::printf("virtual microphone, take %d: nothing reached the app\n", attempt);
            continue;
        }
        lag = exactLag(take.output, take.microphone, 4 * quantum);
        std::printf(
            "virtual microphone, take %d: %d samples (%.2f ms) behind the device output, residual %.2g\n",
            attempt, lag.samples, lag.samples * 1000.0 / rate, lag.relativeError);
        if (lag.samples == 0)
            break;
    }

    ASSERT_GT(peak(take.output), 0.05f) << "no converted voice on the device output";
    ASSERT_GT(peak(take.microphone), 0.05f) << "no voice from the microphone";

    // The same samples, in the same cycle: with the device in the graph each
    // block starts the feed's cycle, so the FIFO adds nothing.
    EXPECT_LT(lag.relativeError, 1e-6);
    EXPECT_EQ(lag.samples, 0);

    // The voice a fifth higher, both on the microphone itself and in what an
    // application's own recorder made of it (on a busy machine that recorder
    // may miss a cycle or two, so only its median is held tight).
    const auto heard = readLeftChannel(take.application);
    ASSERT_TRUE(heard.has_value()) << "pw-record wrote nothing readable";
    EXPECT_EQ(heard->sampleRate, rate);
    const auto voiceTrack = voiceanalysis::f0Track(voice, rate, 0.01, 65.0f, 1000.0f);
    const auto raisedByHalf = [&](const std::vector<float>& recording, const char* what)
    {
        const auto compared = voiceanalysis::alignedComparison(voice, voiceTrack, recording, rate, 1.5,
                                                               voiceanalysis::loudnessAlignment(8.0));
        EXPECT_GT(compared.lagSeconds, 0.0) << what;
        const auto& f0 = compared.within5;
        std::printf("virtual microphone, %s: F0 ratio median %.3f, %.0f%% of %d voiced frames within 5%%\n",
                    what, f0.median, f0.fractionWithin * 100.0, f0.frames);
        EXPECT_GT(f0.frames, 50) << what;
        EXPECT_NEAR(f0.median, 1.5, 0.02) << what;
        return f0.fractionWithin;
    };
    EXPECT_GT(raisedByHalf(take.microphone, "microphone"), 0.75);
    EXPECT_GT(raisedByHalf(heard->samples, "application"), 0.5);

    // The app's own account of its FIFO at exit, and the switch remembered.
    EXPECT_EQ(app->stop(SIGTERM, 15000), 0);
    const auto log = folder.getChildFile("app.log").loadFileAsString();
    std::printf("%s", log.toRawUTF8());
    EXPECT_TRUE(log.contains("Vocalith Microphone:")) << log;
    EXPECT_TRUE(log.contains("(in step with the device)")) << log;
    EXPECT_TRUE(juce::PropertiesFile(settingsFile(configFolder), settingsFormat())
                    .getBoolValue("virtualMicrophone", false));
}

TEST(VirtualMicrophone, WithoutPipeWireTheHolderSaysWhyAndRemembersTheWish)
{
    // Never reach a JACK server that happens to run on this machine, nor a
    // PipeWire one: a runtime folder with no PipeWire socket in it.
    const auto empty = juce::File::getSpecialLocation(juce::File::tempDirectory)
                           .getNonexistentChildFile("vocalith-no-pipewire", "", false);
    ASSERT_TRUE(empty.createDirectory());
    const ScopedEnvironment unreachable(
        Environment{{"JACK_DEFAULT_SERVER", "vocalith-tests-no-server"},
                    {"PIPEWIRE_RUNTIME_DIR", empty.getFullPathName().toStdString()},
                    {"PIPEWIRE_REMOTE", ""}});

    EXPECT_NE(vocalith::VirtualMicrophone::availability(), "");
    juce::PropertySet settings;
    {
        CustomStandalonePluginHolder holder(&settings);
        const auto reason = holder.setVirtualMicrophoneEnabled(true);
        EXPECT_TRUE(reason.contains("PipeWire")) << reason;
        EXPECT_FALSE(reason.containsChar('\n')) << "one line";
        EXPECT_FALSE(holder.getVirtualMicrophone().isRunning());
        EXPECT_TRUE(holder.isVirtualMicrophoneEnabled());
        EXPECT_EQ(holder.virtualMicrophoneProblem(), reason);
    }
    EXPECT_TRUE(settings.getBoolValue("virtualMicrophone", false));
    {
        // Started again with the wish on: still says why, without failing.
        CustomStandalonePluginHolder holder(&settings);
        EXPECT_TRUE(holder.isVirtualMicrophoneEnabled());
        EXPECT_TRUE(holder.virtualMicrophoneProblem().isNotEmpty());
        holder.setVirtualMicrophoneEnabled(false);
        EXPECT_TRUE(holder.virtualMicrophoneProblem().isEmpty());
    }
    EXPECT_FALSE(settings.getBoolValue("virtualMicrophone", true));
    empty.deleteRecursively();
}

// The microphone switched off and on while its PipeWire server is stopped
// (SIGSTOP: its socket still takes connections, it answers nothing), the
// device on a JACK server of its own. The message thread keeps answering
// throughout: a message posted to it every 20 ms waits at most a fraction of
// a second. Once the start gives up, the status line says why; once the
// server runs again, the microphone comes back by itself.
TEST(VirtualMicrophone, RestartedWhileItsServerIsStoppedTheWindowKeepsAnsweringAndItComesBack)
{
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getNonexistentChildFile("vocalith-stopped-pipewire", "", false);
    ASSERT_TRUE(folder.createDirectory());
    // Removed last, once the servers whose files it holds are gone.
    const std::unique_ptr<const juce::File, void (*)(const juce::File*)> removeFolder(
        &folder, [](const juce::File* f) { f->deleteRecursively(); });
    const auto file = [&](const char* name)
    { return folder.getChildFile(name).getFullPathName().toStdString(); };
    const std::string jackName = "vocalith-stopped-pipewire-" + std::to_string(::getpid());
    TestProcess jackd({"jackd", "-n", jackName, "-d", "dummy", "-r", std::to_string(rate), "-p", "512"},
                      {{}, file("jackd.log")});
    ASSERT_EQ(runTool({"jack_wait", "-w", "-t", "10"}, {{"JACK_DEFAULT_SERVER", jackName}}, 15000).exitCode,
              0);
    PipeWireSession pipewire(file("runtime"));
    ASSERT_TRUE(pipewire.started()) << pipewire.startOutput();
    const pid_t server = pipewire.serverPid();
    ASSERT_GT(server, 0);
    ScopedEnvironment reach(
        Environment{{"JACK_DEFAULT_SERVER", jackName},
                    {"PIPEWIRE_RUNTIME_DIR", pipewire.environment().at("PIPEWIRE_RUNTIME_DIR")},
                    {"PIPEWIRE_REMOTE", ""}});
    const auto microphoneListed = [&]
    {
        return runTool({"pactl", "list", "short", "sources"}, pipewire.environment())
                   .output.find("Vocalith Microphone") != std::string::npos;
    };

    juce::PropertySet settings;
    settings.setValue("audioSetup", jackDeviceSetup("system", "system", 512));
    settings.setValue("virtualMicrophone", true);
    CustomStandalonePluginHolder holder(&settings);
    VirtualMicrophoneStatus status(holder);
    const auto pumpUntil = [](const std::function<bool()>& done, int milliseconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!done() && std::chrono::steady_clock::now() < end)
            pumpMessagesFor(50);
        return done();
    };
    ASSERT_TRUE(pumpUntil([&] { return holder.getVirtualMicrophone().isRunning(); }, 10000))
        << holder.virtualMicrophoneProblem();
    ASSERT_TRUE(microphoneListed());

    // The server stopped for 12 s while the microphone is switched off and on.
    ASSERT_EQ(::kill(server, SIGSTOP), 0);

    // How long a message posted to the message thread waits before it runs:
    // one at a time, so that a blocked thread meets no flood when it frees.
    std::atomic<bool> probing{true};
    std::atomic<double> longestWaitMs{0.0};
    std::thread prober(
        [&]
        {
            while (probing.load())
            {
                const auto posted = std::chrono::steady_clock::now();
                auto ran = std::make_shared<std::atomic<bool>>(false);
                juce::MessageManager::callAsync([ran] { ran->store(true); });
                while (!ran->load() && probing.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const double waited =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - posted)
                        .count();
                longestWaitMs.store(std::max(longestWaitMs.load(), waited));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });

    // Continued from a thread of its own: a blocked message thread cannot stretch the stop.
    std::atomic<bool> serverStopped{true};
    std::chrono::steady_clock::time_point resumed;
    std::thread fault(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::seconds(12));
            resumed = std::chrono::steady_clock::now();
            ::kill(server, SIGCONT);
            serverStopped = false;
        });
    holder.setVirtualMicrophoneEnabled(false);
    holder.setVirtualMicrophoneEnabled(true);
    // Long enough for the start to give up and the retries to begin.
    juce::String whileStopped, problem;
    pumpUntil(
        [&]
        {
            if (!serverStopped.load())
                return true;
            status.refresh();
            whileStopped = status.getText();
            problem = holder.virtualMicrophoneProblem();
            return false;
        },
        60000);
    fault.join();
    const bool back = pumpUntil([&] { return holder.getVirtualMicrophone().isRunning(); }, 20000);
    const double backAfter =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - resumed).count();
    probing = false;
    prober.join();
    pumpMessagesFor(100);

    std::printf("server stopped for 12 s: messages waited at most %.0f ms; the status said \"%s\"; "
                "the microphone back %.1f s after the server resumed\n",
                longestWaitMs.load(), whileStopped.toRawUTF8(), backAfter);
    EXPECT_LT(longestWaitMs.load(), 250.0) << "the message thread was blocked";
    EXPECT_TRUE(problem.contains("did not create the microphone node")) << problem;
    EXPECT_TRUE(whileStopped.contains(problem)) << whileStopped;
    ASSERT_TRUE(back) << holder.virtualMicrophoneProblem();
    EXPECT_TRUE(holder.virtualMicrophoneProblem().isEmpty());
    EXPECT_TRUE(waitUntil(microphoneListed, 5000)) << "the server does not list the microphone";
}

TEST(AppCommandLine, HelpAndVersionNeedNoDisplayAndUnknownOptionsAreRefused)
{
    const liveapp::Environment noDisplay{{"DISPLAY", ""}};
    const auto help = runTool({VOCALITH_APP, "--help"}, noDisplay);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("--virtual-microphone"), std::string::npos) << help.output;
    const auto version = runTool({VOCALITH_APP, "--version"}, noDisplay);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_NE(version.output.find(std::string("vocalith ") + VOCALITH_VERSION), std::string::npos);
    const auto unknown = runTool({VOCALITH_APP, "--virtual-mic"}, noDisplay);
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.output.find("unknown option '--virtual-mic'"), std::string::npos) << unknown.output;
}

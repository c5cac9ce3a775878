// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The real app, as a user runs it: a display (Xvfb) and a JACK server with
// its dummy back end, started here; a speech recording played into the app's
// input ports and its output recorded with Debian's JACK tools; the app
// closed with its close button and started again from the settings it wrote.
// The voice must come out with its F0 raised by half and the engine's delay.
#include "processor/HopAligner.h"
#include "processor/ParameterDefinitions.h"
#include "processor/TransvoxAudioProcessor.h"
#include "processor/VoiceRenderer.h"
#include "standalone/NotificationArea.h"
#include "support/LiveApp.h"
#include "support/PrivateDisplay.h"
#include "support/TestData.h"
#include "support/TestProcess.h"
#include "support/VoiceAnalysis.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <thread>
#include <unistd.h>

using namespace vocalith;

namespace
{
using namespace liveapp;

constexpr int jackRate = 48000;
constexpr int jackPeriod = 512;
const std::string feedClient = "vocalith-feed";

struct WindowGeometry
{
    int x = 0, y = 0, width = 0, height = 0;
};

float pitchRatioIn(const juce::String& filterState)
{
    juce::MemoryBlock block;
    if (!block.fromBase64Encoding(filterState))
        return 0.0f;
    TransvoxAudioProcessor processor;
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    return parameterToRatio(processor.parameterValue(definitions::pitch.id));
}

class AppOnJack : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getNonexistentChildFile("vocalith-app-test", "", false);
        folder.createDirectory();
        startDisplay();
        startJack();
    }

    static void TearDownTestSuite()
    {
        if (jackd != nullptr)
            jackd->stop(SIGTERM, 5000);
        jackd = nullptr;
        removeJackLeftovers();
        xvfb = nullptr;
        folder.deleteRecursively();
    }

    void SetUp() override
    {
        ASSERT_NE(xvfb, nullptr) << "Xvfb did not start (tools/install-deps.sh installs it)";
        ASSERT_NE(jackd, nullptr) << "jackd did not start (tools/install-deps.sh installs jackd2)";
        configFolder = folder.getNonexistentChildFile("config", "", false);
        ASSERT_TRUE(configFolder.createDirectory());
    }

    // The dummy server's ports at its rate and period.
    static inline const juce::String jackSetup = jackDeviceSetup("system", "system", jackPeriod);

    static void startDisplay()
    {
        xvfb =
            std::make_unique<PrivateDisplay>(folder.getChildFile("xvfb.log").getFullPathName().toStdString());
        if (!xvfb->started())
            xvfb = nullptr;
        else
            display = xvfb->name();
    }

    static void startJack()
    {
        jackName = "vocalith-test-" + std::to_string(::getpid());
        auto server = std::make_unique<TestProcess>(
            std::vector<std::string>{"jackd", "-n", jackName, "-d", "dummy", "-r", std::to_string(jackRate),
                                     "-p", std::to_string(jackPeriod)},
            TestProcess::Options{{}, folder.getChildFile("jackd.log").getFullPathName().toStdString()});
        if (runTool({"jack_wait", "-w", "-t", "10"}, {{"JACK_DEFAULT_SERVER", jackName}}, 15000).exitCode ==
            0)
            jackd = std::move(server);
        else
            server->stop(SIGTERM, 5000);
    }

    // A killed server leaves its shared-memory files; ours carry its unique name.
    static void removeJackLeftovers()
    {
        for (const auto& entry : juce::File("/dev/shm").findChildFiles(juce::File::findFiles, false, "*"))
            if (entry.getFileName().contains(juce::String(jackName)))
                entry.deleteFile();
    }

    Environment environment() const
    {
        return {{"DISPLAY", display},
                {"JACK_DEFAULT_SERVER", jackName},
                {"XDG_CONFIG_HOME", configFolder.getFullPathName().toStdString()},
                {"HOME", folder.getFullPathName().toStdString()}};
    }

    juce::File settingsFile() const { return liveapp::settingsFile(configFolder); }

    void writeSettings(const std::map<juce::String, juce::var>& values)
    {
        ASSERT_TRUE(liveapp::writeSettings(configFolder, values));
    }

    std::unique_ptr<TestProcess> startApp(const Environment& env)
    {
        return liveapp::startApp(env, folder.getChildFile("app.log").getFullPathName().toStdString());
    }

    std::string ports(const std::vector<std::string>& extra = {}) { return jackPorts(environment(), extra); }

    std::optional<WindowGeometry> appWindow(const Environment& env) { return findWindow("^Vocalith$", env); }

    std::optional<WindowGeometry> findWindow(const std::string& title, const Environment& env)
    {
        const auto result =
            runTool({"xdotool", "search", "--sync", "--onlyvisible", "--name", title, "getwindowgeometry"},
                    env, 15000);
        std::smatch position, size;
        if (!std::regex_search(result.output, position, std::regex(R"(Position: (-?\d+),(-?\d+))")) ||
            !std::regex_search(result.output, size, std::regex(R"(Geometry: (\d+)x(\d+))")))
            return std::nullopt;
        return WindowGeometry{std::stoi(position[1]), std::stoi(position[2]), std::stoi(size[1]),
                              std::stoi(size[2])};
    }

    // A left-button drag, as a user's pointer does it.
    void drag(int fromX, int fromY, int toX, int toY)
    {
        EXPECT_EQ(runTool({"xdotool", "mousemove", std::to_string(fromX), std::to_string(fromY), "mousedown",
                           "1", "mousemove", std::to_string((fromX + toX) / 2), std::to_string(fromY),
                           "mousemove", std::to_string(toX), std::to_string(toY), "mouseup", "1"},
                          environment())
                      .exitCode,
                  0);
    }

    void click(int x, int y)
    {
        EXPECT_EQ(runTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"},
                          environment())
                      .exitCode,
                  0);
    }

    // The close button of the app's own title bar, at its right end.
    void clickCloseButton(const WindowGeometry& window)
    {
        click(window.x + window.width - 17, window.y + 13);
    }

    void runTransport(const std::string& commands)
    {
        const auto file = folder.getChildFile("transport.txt");
        file.replaceWithText(commands);
        EXPECT_EQ(
            runTool({"jack_transport"}, environment(), 10000, file.getFullPathName().toStdString()).exitCode,
            0);
    }

    struct Recording
    {
        std::vector<float> wet; // the app's output
        std::vector<float> dry; // what the app was fed, recorded in the same cycles
    };

    // The app's output is the voice a fifth higher, as late as the engine
    // makes this very input at this block size offline, plus the app's hop
    // queue: none, as the device's blocks of 512 are whole hops at every Quality.
    void expectRaisedByHalf(const Recording& played, int appHop = jackPeriod)
    {
        RenderSettings settings;
        settings.pitchRatio = 1.5f;
        settings.blockSize = jackPeriod;
        const auto offline = renderVoice(played.dry, jackRate, settings);
        const double engineDelay = voiceanalysis::bestLagSeconds(played.dry, offline, jackRate, 0.2);
        const auto compared = voiceanalysis::alignedComparison(
            played.dry, voiceanalysis::f0Track(played.dry, jackRate, 0.01, 65.0f, 1000.0f), played.wet,
            jackRate, 1.5, voiceanalysis::loudnessAlignment());
        const double delay = compared.lagSeconds;
        const double queueDelay = static_cast<double>(HopAligner::leadFor(appHop, jackPeriod)) / jackRate;
        std::printf("app on JACK: delay %.1f ms (offline engine %.1f ms + queue %.1f ms)\n", delay * 1000.0,
                    engineDelay * 1000.0, queueDelay * 1000.0);
        EXPECT_NEAR(delay, engineDelay + queueDelay, 0.003);
        // Low latency (a new instance's) keeps at least its two grain half-lengths of 4.5 ms.
        EXPECT_GT(delay, 0.009);
        EXPECT_LT(delay, 0.09);

        const auto& f0 = compared.within5;
        std::printf("app on JACK: F0 ratio median %.3f, %.0f%% of %d voiced frames within 5%%\n", f0.median,
                    f0.fractionWithin * 100.0, f0.frames);
        EXPECT_GT(f0.frames, 100);
        EXPECT_NEAR(f0.median, 1.5, 0.02);
        EXPECT_GT(f0.fractionWithin, 0.75);
    }

    // Plays the voice into the app's inputs and records its output together
    // with the played voice itself, sample-aligned in one file. jack-play
    // waits for the transport, so that every connection is made first.
    Recording playThroughApp(const std::vector<float>& voice)
    {
        const auto feed = folder.getChildFile("feed.wav");
        const auto recorded = folder.getChildFile("recorded.wav");
        recorded.deleteFile();
        // Lead-in and tail of silence: jack-play drops its first block and part of the end.
        EXPECT_TRUE(writeStereoWav(feed, voice, jackRate, jackRate * 3 / 10, jackRate / 2));

        auto env = environment();
        env["JACK_PLAY_CONNECT_TO"] = "Vocalith:in_%d";
        TestProcess player({"jack-play", "-t", "-u", "-n", feedClient, feed.getFullPathName().toStdString()},
                           {env, folder.getChildFile("jack-play.log").getFullPathName().toStdString()});
        EXPECT_TRUE(
            waitUntil([&] { return ports({"-c"}).find("   Vocalith:in_2") != std::string::npos; }, 10000));

        const int seconds = static_cast<int>(voice.size() / jackRate) + 3;
        JackRecorder recorder(environment(), recorded, seconds,
                              folder.getChildFile("jack-record.log").getFullPathName().toStdString());
        const auto recorderPort = recorder.secondInput();
        EXPECT_FALSE(recorderPort.empty()) << "jack-record did not take the app's output";
        EXPECT_EQ(runTool({"jack_disconnect", "Vocalith:out_2", recorderPort}, environment()).exitCode, 0);
        EXPECT_EQ(runTool({"jack_connect", feedClient + ":out_2", recorderPort}, environment()).exitCode, 0);

        runTransport("play\n");
        EXPECT_TRUE(recorder.finish()) << "jack-record did not finish";
        runTransport("stop\nlocate 0\n");
        player.stop(SIGTERM, 5000);

        const auto buffer = readWav(recorded);
        return {channel(buffer, 0), channel(buffer, 1)};
    }

    static inline juce::File folder;
    static inline std::string display;
    static inline std::string jackName;
    static inline std::unique_ptr<PrivateDisplay> xvfb;
    static inline std::unique_ptr<TestProcess> jackd;
    juce::File configFolder;
};
} // namespace

TEST_F(AppOnJack, RaisesTheVoiceByHalfAndRestoresEverythingAfterARestart)
{
    writeSettings({{"audioSetup", jackSetup},
                   {"shouldMuteInput", true},
                   {"filterState", stateWithPitch(1.5f).toBase64Encoding()},
                   {"windowX", 140},
                   {"windowY", 90}});

    // First run, muted: the window is where the settings say, with the
    // notification bar, and the app's output is silent. The user unmutes in
    // the settings dialog and closes the window.
    WindowGeometry mutedWindow;
    {
        auto app = startApp(environment());
        ASSERT_TRUE(appPortsAppear(environment())) << "the app did not open the JACK device";
        const auto window = appWindow(environment());
        ASSERT_TRUE(window.has_value()) << "no window";
        EXPECT_EQ(window->x, 140);
        EXPECT_EQ(window->y, 90);
        mutedWindow = *window;

        const auto played = playThroughApp(testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, 2.0));
        ASSERT_GT(peak(played.dry), 0.05f) << "the voice was not played";
        EXPECT_LT(peak(played.wet), 1e-6f) << "muted input must give silence";

        // The bar's "Settings..." button opens the dialog; its toggle unmutes,
        // the bar goes at once and the window shrinks by its 30 pixels.
        click(window->x + window->width - 40, window->y + 26 + 15);
        const auto dialog = findWindow("^Audio/MIDI Settings$", environment());
        ASSERT_TRUE(dialog.has_value()) << "no settings dialog";
        click(dialog->x + 185, dialog->y + 24);
        EXPECT_TRUE(waitUntil(
            [&]
            {
                const auto now = appWindow(environment());
                return now.has_value() && now->height == window->height - NotificationArea::height;
            },
            5000));
        EXPECT_EQ(runTool({"xdotool", "key", "Escape"}, environment()).exitCode, 0);

        clickCloseButton(*window);
        const auto exit = app->waitForExit(15000);
        ASSERT_TRUE(exit.has_value()) << "the close button did not end the app";
        EXPECT_EQ(*exit, 0);
    }

    // What the app wrote on closing: the state it restored, its device, the
    // mute switch and the window position.
    {
        juce::PropertiesFile written(settingsFile(), settingsFormat());
        EXPECT_FLOAT_EQ(pitchRatioIn(written.getValue("filterState")), 1.5f);
        EXPECT_FALSE(written.getBoolValue("shouldMuteInput", true));
        EXPECT_EQ(written.getIntValue("windowX"), 140);
        EXPECT_EQ(written.getIntValue("windowY"), 90);
        const auto device = written.getXmlValue("audioSetup");
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->getStringAttribute("deviceType"), "JACK");
        EXPECT_EQ(device->getStringAttribute("audioInputDeviceName"), "system");
    }

    // Second run from those settings: same place, unmuted, and the voice
    // comes out a fifth higher.
    auto app = startApp(environment());
    ASSERT_TRUE(appPortsAppear(environment()));
    const auto window = appWindow(environment());
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->x, 140);
    EXPECT_EQ(window->y, 90);
    EXPECT_EQ(window->height, mutedWindow.height - 30);

    const auto voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, 5.0);
    const auto played = playThroughApp(voice);
    ASSERT_GT(peak(played.dry), 0.05f);
    ASSERT_GT(peak(played.wet), 0.05f) << "no converted voice from the app";

    expectRaisedByHalf(played);

    // The system's quit request (SIGTERM) shuts down cleanly too.
    EXPECT_EQ(app->stop(SIGTERM, 15000), 0);
    juce::PropertiesFile written(settingsFile(), settingsFormat());
    EXPECT_EQ(written.getIntValue("windowX"), 140);
    EXPECT_FALSE(written.getBoolValue("shouldMuteInput", true));
}

TEST_F(AppOnJack, ConfigWindowOpensOnScreenAndClosingItKeepsTheVoiceConverting)
{
    writeSettings({{"audioSetup", jackSetup},
                   {"shouldMuteInput", false},
                   {"filterState", stateWithPitch(1.5f).toBase64Encoding()},
                   {"windowX", 40},
                   {"windowY", 40}});
    auto app = startApp(environment());
    ASSERT_TRUE(appPortsAppear(environment()));
    const auto window = appWindow(environment());
    ASSERT_TRUE(window.has_value());

    // The editor's "Config" button (editor bounds 30, 444, 120 x 20) below the title bar.
    constexpr int titleBar = 26;
    click(window->x + 90, window->y + titleBar + 454);
    const auto config = findWindow("^Config$", environment());
    ASSERT_TRUE(config.has_value()) << "no configuration window";
    // Its content is 500 x 260 under the title bar, in a 1-pixel frame.
    EXPECT_EQ(config->width, 500 + 2);
    EXPECT_EQ(config->height, 260 + titleBar + 2);

    // The Quality row's slider (y 10-40, right of its 147-pixel label), dragged
    // past its right end: "Ultimate". Then the close button rebuilds the engine.
    drag(config->x + 1 + 250, config->y + 1 + titleBar + 25, config->x + 700, config->y + 1 + titleBar + 25);
    clickCloseButton(*config);
    EXPECT_TRUE(waitUntil(
        [&]
        {
            return runTool({"xdotool", "search", "--onlyvisible", "--name", "^Config$"}, environment())
                       .exitCode != 0;
        },
        5000))
        << "the close button left the window open";

    const auto played = playThroughApp(testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, 5.0));
    ASSERT_GT(peak(played.wet), 0.05f) << "no converted voice after the rebuild";
    expectRaisedByHalf(played, 16); // the hop at Ultimate

    clickCloseButton(*window);
    ASSERT_TRUE(app->waitForExit(15000).has_value());
    juce::PropertiesFile written(settingsFile(), settingsFormat());
    juce::MemoryBlock block;
    ASSERT_TRUE(block.fromBase64Encoding(written.getValue("filterState")));
    TransvoxAudioProcessor saved;
    saved.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    EXPECT_EQ(saved.parameterValue(definitions::quality.id), 5.0f)
        << "the drag did not reach the Quality slider";
}

// The voice menu by keyboard alone: Alt+V opens it, the arrow keys walk to
// "Giant" and Return chooses it; the app keeps the voice's name and the state
// it made in its settings, and shows the name again after a restart.
TEST_F(AppOnJack, VoiceMenuByKeyboardChoosesAVoiceTheAppKeepsAcrossARestart)
{
    writeSettings({{"audioSetup", jackSetup}, {"shouldMuteInput", false}, {"windowX", 40}, {"windowY", 40}});
    {
        auto app = startApp(environment());
        ASSERT_TRUE(appPortsAppear(environment()));
        const auto window = appWindow(environment());
        ASSERT_TRUE(window.has_value());
        // A click on the panel's empty lower left gives the window the keyboard.
        constexpr int titleBar = 26;
        click(window->x + 100, window->y + titleBar + 470);
        // Down to the fourth voice: Default, Deeper, Higher, Giant.
        ASSERT_EQ(
            runTool({"xdotool", "key", "--delay", "150", "alt+v", "Down", "Down", "Down", "Down", "Return"},
                    environment())
                .exitCode,
            0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        clickCloseButton(*window);
        ASSERT_TRUE(app->waitForExit(15000).has_value()) << "the close button did not end the app";
    }
    juce::PropertiesFile written(settingsFile(), settingsFormat());
    EXPECT_EQ(written.getValue("voice"), "Giant");
    EXPECT_FLOAT_EQ(pitchRatioIn(written.getValue("filterState")), 0.75f);

    // At the next start the menu shows the voice, and the state is Giant's.
    auto app = startApp(environment());
    ASSERT_TRUE(appPortsAppear(environment()));
    const auto window = appWindow(environment());
    ASSERT_TRUE(window.has_value());
    clickCloseButton(*window);
    ASSERT_TRUE(app->waitForExit(15000).has_value());
    juce::PropertiesFile again(settingsFile(), settingsFormat());
    EXPECT_EQ(again.getValue("voice"), "Giant");
    EXPECT_FLOAT_EQ(pitchRatioIn(again.getValue("filterState")), 0.75f);
}

TEST_F(AppOnJack, StartsWithoutAnyAudioDeviceAndQuitsCleanly)
{
    // -100 stands for a missing coordinate: the window starts centred.
    writeSettings({{"windowX", -100}, {"windowY", 300}});
    auto env = environment();
    env["JACK_DEFAULT_SERVER"] = jackName + "-absent";
    auto app = startApp(env);
    const auto window = appWindow(env);
    ASSERT_TRUE(window.has_value()) << "no window without audio";
    EXPECT_NEAR(window->x, (1024 - window->width) / 2, 1);
    EXPECT_NEAR(window->y, (768 - window->height) / 2, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(app->isRunning());
    EXPECT_EQ(app->stop(SIGTERM, 15000), 0);
    juce::PropertiesFile written(settingsFile(), settingsFormat());
    EXPECT_EQ(written.getIntValue("windowX"), window->x) << "settings written at shut-down";
}

TEST(App, WithoutADisplaySaysSoAndPointsToTheRenderTool)
{
    // Unset, and set to a display no server answers on.
    for (const char* display : {"", ":7391"})
    {
        const auto result = runTool({VOCALITH_APP}, {{"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}}, 20000);
        EXPECT_EQ(result.exitCode, 1) << display << ": " << result.output;
        EXPECT_NE(result.output.find("no display"), std::string::npos) << display << ": " << result.output;
        EXPECT_NE(result.output.find("vocalith-render"), std::string::npos)
            << display << ": " << result.output;
    }
}

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/LiveLatency.h"

#include "processor/ParameterDefinitions.h"
#include "processor/TransvoxAudioProcessor.h"
#include "processor/VoiceRenderer.h"
#include "support/LiveApp.h"
#include "support/TestProcess.h"
#include "support/VoiceAnalysis.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace vocalith;

namespace liveapp
{
namespace
{
// The dummy driver's "-r" argument and the setup from jackDeviceSetup() spell out 48000
// themselves, so a new rate has to be changed there too.
constexpr int rate = 48000;
// The live probe and convertOffline() put the same silence around the voice, so that their results
// can be compared.
constexpr double leadSeconds = 1.0;
constexpr double tailSeconds = 1.0;
const std::string sinkName = "vocalith-latency";

// The live app and the offline renderer both load this state, so a difference between their
// figures does not come from different settings.
juce::MemoryBlock appState(const LatencyRun& run)
{
    TransvoxAudioProcessor processor;
    auto& tree = processor.getValueTreeState();
    tree.getParameter(definitions::pitch.id)->setValueNotifyingHost(ratioToParameter(1.5f));
    auto* quality = tree.getParameter(definitions::quality.id);
    // convertTo0to1 turns the quality's own value into the normalised one that the parameter
    // expects.
    quality->setValueNotifyingHost(quality->convertTo0to1(run.quality));
    processor.setRefinedPitchTracking(true);
    processor.setLowLatency(run.lowLatency);
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

// A file that cannot be opened gives an empty string, which measureAppLatency() then sees as a log
// without a latency line.
std::string readText(const std::string& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// jack_lsp's "port capture latency = [ min max ]" (or playback) of one port, in samples.
int portLatency(const Environment& environment, const std::string& port, const std::string& direction)
{
    const auto listing = jackPorts(environment, {"-l", port});
    std::smatch m;
    if (!std::regex_search(listing, m, std::regex("port " + direction + R"( latency = \[ (\d+) (\d+) \])")))
        return 0;
    // Takes the upper bound: "[ 512 1024 ]" gives 1024. A port that is missing or shows no such
    // line counts as 0 above.
    return std::stoi(m[2]);
}

// The delays and the accuracy, measured as conversion-check measures an
// offline conversion.
void analyse(const std::vector<float>& dry, const std::vector<float>& wet, LatencyTake& take)
{
    // The F0 contour searched 12 ms either side of the loudness lag, as latency-bench searches it.
    voiceanalysis::Alignment alignment;
    alignment.pitchRadiusSeconds = 0.012;
    // Finds two lags, one from loudness and one from the F0 contour, and compares the pitch with
    // the expected ratio of 1.5, the one set in appState().
    const auto compared = voiceanalysis::alignedComparison(dry, voiceanalysis::referenceF0Track(dry, rate),
                                                           wet, rate, 1.5, alignment);
    take.appMs = 1000.0 * compared.loudnessLagSeconds;
    take.appF0Ms = 1000.0 * compared.lagSeconds;
    take.within2 = compared.within2.fractionWithin;
    take.frames = compared.within2.frames;
    take.within5 = compared.within5.fractionWithin;
    // The gap search needs the lag in whole samples: 0.025 s becomes 1200. Its result stays in
    // samples as well.
    take.longestGap =
        longestGap(dry, wet, static_cast<int>(std::lround(compared.loudnessLagSeconds * rate)), rate);
}

// The audio server of one take, stopped when this goes.
class AudioServer
{
public:
    // Neither start function reports failure directly. Each fills `environment` only after its
    // server has answered, and started() checks just that.
    AudioServer(const LatencyRun& run, const std::string& folder) : kind(run.server)
    {
        if (kind != liveapp::Server::pipewire)
            startJack(run.period, kind == liveapp::Server::jackSync, folder);
        else
            startPipeWire(run.period, folder);
    }

    ~AudioServer()
    {
        // The server gets up to five seconds to end before its shared-memory files are swept up
        // below, so they are not pulled from under a running one.
        if (jackd != nullptr)
            jackd->stop(SIGTERM, 5000);
        // The sweep skips an empty jackName, as in a PipeWire run: every file name contains the
        // empty string, so the whole folder would match.
        jackd = nullptr;
        // A killed server leaves its shared-memory files; ours carry its unique name.
        for (const auto& entry : juce::File("/dev/shm").findChildFiles(juce::File::findFiles, false, "*"))
            if (!jackName.empty() && entry.getFileName().contains(juce::String(jackName)))
                entry.deleteFile();
        // Zero lifts the forced quantum. It has to be sent while the daemon still runs, so it
        // comes before the session is dropped.
        if (pipewire != nullptr)
            runTool({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", "0"}, environment);
        pipewire = nullptr;
    }

    bool started() const { return !environment.empty(); }
    Environment environment;
    std::string device;                    // the JACK client the app opens both ways
    std::vector<std::string> captureSides; // the device's two inputs
    std::string playbackPort;

private:
    void startJack(int period, bool synchronous, const std::string& folder)
    {
        // Process number and period keep servers apart: process 4242 at period 256 gives
        // "vocalith-latency-4242-256". Set before the start, so the destructor also finds the
        // files of a server that never answered.
        jackName = "vocalith-latency-" + std::to_string(::getpid()) + "-" + std::to_string(period);
        std::vector<std::string> arguments{"jackd", "-n", jackName};
        // -S makes jackd run synchronously. It must stand before -d, since what follows the
        // driver's name is read as the driver's own options.
        if (synchronous)
            arguments.push_back("-S");
        for (const char* argument : {"-d", "dummy", "-r", "48000", "-p"})
            arguments.push_back(argument);
        arguments.push_back(std::to_string(period));
        // Held in a local until the server answers; on the early return below it is destroyed and
        // `jackd` stays null.
        auto server =
            std::make_unique<TestProcess>(arguments, TestProcess::Options{{}, folder + "/jackd.log"});
        const Environment env{{"JACK_DEFAULT_SERVER", jackName}};
        // jack_wait gives up after 10 seconds by itself, and the 15 second limit only catches a
        // tool that hangs. The variable makes it ask for this server and not the default one.
        if (runTool({"jack_wait", "-w", "-t", "10"}, env, 15000).exitCode != 0)
            return;
        jackd = std::move(server);
        environment = env;
        device = "system";
        captureSides = {"system:capture_1", "system:capture_2"};
        playbackPort = "system:playback_1";
    }

    void startPipeWire(int period, const std::string& folder)
    {
        pipewire = std::make_unique<PipeWireSession>(folder + "/runtime");
        if (!pipewire->started())
            return;
        auto env = pipewire->environment();
        env["LD_LIBRARY_PATH"] = pipewireJackLibraries;
        // A null sink has playback ports and monitor ports that carry what is played into it, so
        // one device can serve as the app's input and output without hardware.
        if (runTool({"pactl", "load-module", "module-null-sink", "sink_name=" + sinkName}, env).exitCode != 0)
            return;
        runTool({"pw-metadata", "-n", "settings", "0", "clock.force-rate", std::to_string(rate)}, env);
        // Forcing the quantum holds the graph to run.period whatever block size clients ask for.
        // Both settings are made before `environment` is filled, so a started server already has
        // them.
        runTool({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", std::to_string(period)}, env);
        environment = env;
        device = sinkName;
        captureSides = {sinkName + ":monitor_FL", sinkName + ":monitor_FR"};
        playbackPort = sinkName + ":playback_FL";
    }

    liveapp::Server kind;
    std::string jackName;
    std::unique_ptr<TestProcess> jackd;
    std::unique_ptr<PipeWireSession> pipewire;
};
} // namespace

std::string LatencyTake::describe() const
{
    char text[400];
    // The two fractions are printed as percentages, while the longest gap stays in samples.
    std::snprintf(text, sizeof text,
                  "app %.1f ms (F0 %.1f ms) + device ports %.1f ms = %.1f ms end to end; the app's line: "
                  "%.1f ms; %.1f %% / %.1f %% of %d frames within 2 %% / 5 %%; xruns %d, longest gap %d",
                  appMs, appF0Ms, deviceMs, endToEndMs(), lineMs, 100.0 * within2, 100.0 * within5, frames,
                  xruns, longestGap);
    return text;
}

// Runs one whole take: server, settings, app, probe, then the app's own log. Every early return
// leaves before `complete` is assigned and before anything is analysed. `server` is declared
// before `app`, so on each path the app is destroyed first and does not outlive its server.
LatencyTake measureAppLatency(const LatencyRun& run, const std::vector<float>& voice,
                              const std::string& folder, const std::string& display)
{
    LatencyTake take;
    juce::File(folder).createDirectory();
    AudioServer server(run, folder);
    if (!server.started())
        return take;
    auto environment = server.environment;
    environment["DISPLAY"] = display;
    environment["HOME"] = folder;
    // Must stay the folder that writeSettings() gets below, or the app would start on default
    // settings.
    environment["XDG_CONFIG_HOME"] = folder + "/config";
    if (!writeSettings(juce::File(folder + "/config"),
                       {{"audioSetup", jackDeviceSetup(server.device, server.device, run.period)},
                        {"shouldMuteInput", false},
                        {"filterState", appState(run).toBase64Encoding()}}))
        return take;

    const std::string appLog = folder + "/app.log";
    auto app = startApp(environment, appLog);
    if (!appPortsAppear(environment))
        return take;
    // Adds the latency of the device's capture and playback sides, which the probe's recording
    // does not contain. 256 and 512 samples make 768, or 16 ms.
    take.deviceMs = 1000.0 *
                    (portLatency(environment, server.captureSides[0], "capture") +
                     portLatency(environment, server.playbackPort, "playback")) /
                    rate;

    const auto probe = playThroughApp(environment, folder, voice, leadSeconds, tailSeconds);
    // The probe fed the app's inputs itself: wired to the device again, as a
    // user's app is, its line counts the device's input latency too.
    for (int side = 0; side < 2; ++side)
        runTool({"jack_connect", server.captureSides[static_cast<std::size_t>(side)],
                 "Vocalith:in_" + std::to_string(side + 1)},
                environment);
    // Gives the app time to notice the new connections before it is told to quit.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The log is read only after the app has been stopped, so that what it prints on its way out
    // is included.
    app->stop(SIGTERM, 15000);

    take.xruns = probe.xruns;
    std::smatch m;
    const auto log = readText(appLog);
    if (std::regex_search(log, m, std::regex(R"(Latency: ([0-9.]+) ms[^\n]*)")))
    {
        // The match points into `log`, which therefore has to be a named string. "Latency: 21.3
        // ms" gives 21.3, and `line` keeps the rest of that line too.
        take.line = m[0];
        take.lineMs = std::stod(m[1]);
    }
    // An aborted probe, a log without the latency line or an empty recording makes the take
    // incomplete, and its delays are then not computed.
    take.complete = probe.complete && !take.line.empty() && !probe.dry.empty();
    if (take.complete)
        analyse(probe.dry, probe.wet, take);
    return take;
}

// Returns the first take that is not spoiled, or else the last one, spoiled or not, so the caller
// still has to look at the result.
LatencyTake measureAppLatencyRobustly(const LatencyRun& run, const std::vector<float>& voice,
                                      const std::string& folder, const std::string& display, int takes)
{
    LatencyTake take;
    for (int k = 1; k <= takes; ++k)
    {
        // Each try gets its own folder, server and app, so no log or recording of a spoiled take
        // can be mistaken for the new one's.
        take = measureAppLatency(run, voice, folder + "/take" + std::to_string(k), display);
        if (!take.spoiled(run.period) || k == takes)
            break;
        std::printf("take %d spoiled (%s); taking it again\n", k, take.describe().c_str());
    }
    return take;
}

// `startOffset` moves the voice against the block grid by putting zeros before it. With a period
// of 256, the voice starts 128 samples into a block at offset 0 and 228 into one at offset 100. A
// negative offset counts as 0.
LatencyTake convertOffline(const LatencyRun& run, const std::vector<float>& voice, int startOffset)
{
    std::vector<float> played(static_cast<std::size_t>(leadSeconds * rate), 0.0f);
    played.insert(played.end(), voice.begin(), voice.end());
    played.resize(played.size() + static_cast<std::size_t>(tailSeconds * rate), 0.0f);
    std::vector<float> input(static_cast<std::size_t>(std::max(startOffset, 0)), 0.0f);
    input.insert(input.end(), played.begin(), played.end());

    const auto state = appState(run);
    RenderSettings settings;
    settings.blockSize = run.period;
    VoiceRenderer renderer(rate, settings, &state);
    // Sized on the renderer returning, over all blocks and finish() together, no more samples than
    // it was given; nothing below checks that.
    std::vector<float> converted(input.size());
    std::size_t written = 0;
    for (std::size_t start = 0; start < input.size(); start += static_cast<std::size_t>(run.period))
    {
        // The last block is shorter when the input is not a multiple of the period.
        const auto n = static_cast<int>(std::min(static_cast<std::size_t>(run.period), input.size() - start));
        // A call may return a different number of samples than it took, so output is appended at
        // `written` and not at `start`.
        written += static_cast<std::size_t>(
            renderer.processBlock(input.data() + start, nullptr, converted.data() + written, n));
    }
    // Fetches what the renderer still holds back after the last block; without it the end of the
    // voice would be missing.
    const auto rest = renderer.finish();
    std::copy(rest.begin(), rest.end(), converted.begin() + static_cast<std::ptrdiff_t>(written));
    // Takes off as many samples as `startOffset` added, so that `converted` shares its time axis
    // with `played` and the offset is not measured as delay.
    converted.erase(converted.begin(),
                    converted.begin() + static_cast<std::ptrdiff_t>(input.size() - played.size()));

    LatencyTake take;
    take.complete = true;
    analyse(played, converted, take);
    return take;
}
} // namespace liveapp

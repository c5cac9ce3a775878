// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/LiveApp.h"

#include "processor/ParameterDefinitions.h"
#include "processor/TransvoxAudioProcessor.h"

#include "support/FloatFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

using namespace vocalith;

namespace liveapp
{
// The dynamic loader searches LD_LIBRARY_PATH before the system folders, so a JACK client started
// with this value there loads PipeWire's libjack instead of the installed one. The path is that of
// a multiarch layout on 64-bit x86.
const char* const pipewireJackLibraries = "/usr/lib/x86_64-linux-gnu/pipewire-0.3/jack";

// A throwaway processor serialises itself, so the block has the same format as the state the
// plugin saves, with the other parameters left as a new processor has them.
juce::MemoryBlock stateWithPitch(float ratio)
{
    TransvoxAudioProcessor processor;
    auto* pitch = processor.getValueTreeState().getParameter(definitions::pitch.id);
    // setValueNotifyingHost takes JUCE's normalised value from 0 to 1, not a ratio, hence the
    // conversion.
    pitch->setValueNotifyingHost(ratioToParameter(ratio));
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

juce::PropertiesFile::Options settingsFormat()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    // A negative delay turns off JUCE's timed saving: setValue alone writes nothing, and
    // writeSettings puts all values on disk with one explicit save().
    options.millisecondsBeforeSaving = -1;
    return options;
}

juce::File settingsFile(const juce::File& configFolder)
{
    return configFolder.getChildFile("Vocalith/Vocalith.settings");
}

bool writeSettings(const juce::File& configFolder, const std::map<juce::String, juce::var>& values)
{
    const auto file = settingsFile(configFolder);
    file.getParentDirectory().createDirectory();
    // Opening the file loads what it already holds, so keys that are not in `values` keep their
    // earlier contents.
    juce::PropertiesFile settings(file, settingsFormat());
    for (const auto& [key, value] : values)
        settings.setValue(key, value);
    return settings.save();
}

// Builds by hand the XML in which JUCE's AudioDeviceManager keeps its setup. The names go in
// unescaped, so they must hold no quote, ampersand or angle bracket. The rate is fixed at 48000
// and only the block size varies: 512 gives audioDeviceBufferSize="512".
juce::String jackDeviceSetup(const std::string& input, const std::string& output, int blockSize)
{
    return "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"" + output +
           "\" audioInputDeviceName=\"" + input + "\" audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"" +
           std::to_string(blockSize) + "\"/>";
}

std::unique_ptr<TestProcess> startApp(const Environment& environment, const std::string& logFile,
                                      const std::vector<std::string>& options)
{
    // Another build of the app (a sanitizer build) when the caller names one.
    const char* other = std::getenv("VOCALITH_TEST_APP");
    // An empty VOCALITH_TEST_APP counts as unset and falls back to the path compiled in as
    // VOCALITH_APP. The program must stay the first element, with the options after it.
    std::vector<std::string> arguments{other != nullptr && *other != '\0' ? other : VOCALITH_APP};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return std::make_unique<TestProcess>(arguments, TestProcess::Options{environment, logFile});
}

std::unique_ptr<TestProcess> startConvertingApp(const Environment& environment,
                                                const juce::File& configFolder, const ConvertingApp& app,
                                                const std::string& logFile)
{
    // The extra settings are copied first and the three fixed keys assigned afterwards, so an
    // extra named "audioSetup", "shouldMuteInput" or "filterState" is overwritten.
    auto values = app.extraSettings;
    values["audioSetup"] = jackDeviceSetup(app.input, app.output, app.blockSize);
    values["shouldMuteInput"] = false;
    // The 1.5 here is the ratio that examine() expects between the output's F0 and the voice's;
    // change both together.
    values["filterState"] = stateWithPitch(1.5f).toBase64Encoding();
    // The settings have to be on disk before the process starts. `configFolder` must also be the
    // XDG_CONFIG_HOME in `environment`, since nothing here ties the two together.
    if (!writeSettings(configFolder, values))
        return nullptr;
    return startApp(environment, logFile, app.options);
}

std::string jackPorts(const Environment& environment, const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{"jack_lsp"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runTool(command, environment).output;
}

bool appPortsAppear(const Environment& environment, int milliseconds)
{
    // Each poll runs jack_lsp afresh. Output without the names, as when the server does not answer
    // yet, only means another try, and all four ports must be in the same listing.
    return waitUntil(
        [&]
        {
            const auto list = jackPorts(environment);
            for (const char* port : {"Vocalith:in_1", "Vocalith:in_2", "Vocalith:out_1", "Vocalith:out_2"})
                if (list.find(port) == std::string::npos)
                    return false;
            return true;
        },
        milliseconds);
}

std::string appTitle(const Environment& environment)
{
    const auto result = runTool({"xdotool", "search", "--name", "^Vocalith", "getwindowname"}, environment);
    // Keeps the first line only. Without a newline, find returns npos and substr keeps the whole
    // output, so empty output gives an empty title.
    return result.output.substr(0, result.output.find('\n'));
}

// getNonexistentChildFile tries the prefix itself and appends a number while that name is taken,
// so an existing folder is not reused.
LiveFolder::LiveFolder(const std::string& prefix)
    : root(juce::File::getSpecialLocation(juce::File::tempDirectory)
               .getNonexistentChildFile(juce::String(prefix), "", false))
{
    // When the folder cannot be created `screen` stays null, which is how problem() and display()
    // recognise that case.
    if (root.createDirectory())
        screen = std::make_unique<PrivateDisplay>(path("xvfb.log"));
}

LiveFolder::~LiveFolder()
{
    // The display goes first because its log, xvfb.log, lies in the folder deleted next.
    screen = nullptr;
    root.deleteRecursively();
}

std::string LiveFolder::problem() const
{
    if (screen == nullptr)
        return "cannot create " + fullPath();
    return screen->started() ? std::string() : "Xvfb did not start";
}

std::string LiveFolder::path(const std::string& name) const
{
    return root.getChildFile(juce::String(name)).getFullPathName().toStdString();
}

const std::string& LiveFolder::display() const
{
    // The function returns a reference, so the empty name must outlive the call; a plain local
    // would leave it dangling.
    static const std::string none;
    return screen != nullptr ? screen->name() : none;
}

PipeWireSession::PipeWireSession(const std::string& runtimeFolder) : folder(runtimeFolder)
{
    const auto started =
        runTool({VOCALITH_SOURCE_DIR "/tools/pipewire-session.sh", "start", folder}, {}, 30000);
    output = started.output;
    // "export NAME=VALUE" lines.
    Environment found;
    // The value ends at the first white space, and the name may hold capitals and underscores
    // only. "export XDG_RUNTIME_DIR=/tmp/a" stores "/tmp/a" under XDG_RUNTIME_DIR. The regex needs
    // a name of its own because the iterators keep a pointer to it.
    const std::regex line(R"(export ([A-Z_]+)=(\S+))");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator();
         ++it)
        found[(*it)[1].str()] = (*it)[2].str();
    // started() only asks whether `exports` is empty, so it is filled only when the script
    // succeeded and named the runtime folder. The script's text stays in `output` either way.
    if (started.exitCode == 0 && found.count("XDG_RUNTIME_DIR") == 1)
        exports = found;
}

Environment appOnPipeWire(const PipeWireSession& session, const std::string& display, const std::string& home)
{
    Environment environment = session.environment();
    environment["DISPLAY"] = display;
    environment["HOME"] = home;
    // This matches LiveFolder::configFolder() when `home` is that folder's fullPath(), so settings
    // written there are the ones the app reads.
    environment["XDG_CONFIG_HOME"] = home + "/config";
    environment["LD_LIBRARY_PATH"] = pipewireJackLibraries;
    return environment;
}

// Goes through the process numbers in the session's pids file and asks /proc for each one's name.
// The name must match exactly, so "pipewire-pulse" is passed over. A process that has ended has no
// comm file, its read fails, and the search goes on.
pid_t PipeWireSession::serverPid() const
{
    std::ifstream pids(folder + "/pids");
    for (pid_t pid = 0; pids >> pid;)
    {
        std::ifstream command("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        if (std::getline(command, name) && name == "pipewire")
            return pid;
    }
    return 0;
}

// Changes the whole process, and setenv is not safe while other threads read the environment, so
// create and destroy this when no such thread is running.
ScopedEnvironment::ScopedEnvironment(const Environment& values)
{
    for (const auto& [name, value] : values)
    {
        const char* before = std::getenv(name.c_str());
        // Saved before the change below. nullopt records a variable that did not exist, as
        // distinct from one set to an empty string, so the destructor can unset the first and
        // restore the second.
        saved[name] = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
        if (value.empty())
            ::unsetenv(name.c_str());
        else
            ::setenv(name.c_str(), value.c_str(), 1);
    }
}

ScopedEnvironment::~ScopedEnvironment()
{
    for (const auto& [name, value] : saved)
        if (value.has_value())
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
}

PipeWireSession::~PipeWireSession()
{
    // Runs whether or not started() was true, so whatever a failed start left behind is handed to
    // the script as well.
    runTool({VOCALITH_SOURCE_DIR "/tools/pipewire-session.sh", "stop", folder}, {}, 30000);
}

// Recording starts in the constructor, as `process` is initialised. The recorder fills in %d with
// the channel number, giving Vocalith:out_1 and Vocalith:out_2.
JackRecorder::JackRecorder(const Environment& environmentToUse, const juce::File& file, int secondsToRecord,
                           const std::string& logFile)
    : environment(environmentToUse), seconds(secondsToRecord),
      process({"jack-record", "-n", "2", "-p", "Vocalith:out_%d", "-t", std::to_string(secondsToRecord),
               file.getFullPathName().toStdString()},
              {environmentToUse, logFile})
{
}

std::string JackRecorder::secondInput(int milliseconds)
{
    std::string input;
    const bool found = waitUntil(
        [&]
        {
            std::smatch match;
            const auto list = jackPorts(environment);
            // The client name may carry a suffix after "jack-record", so it is taken from the
            // listing up to the colon. `match` points into `list`, which is why the name is copied
            // out with str().
            if (!std::regex_search(list, match, std::regex(R"((jack-record[^:\n]*):in_2)")))
                return false;
            input = match[1].str() + ":in_2";
            return jackPorts(environment, {"-c", input}).find("Vocalith:out_2") != std::string::npos;
        },
        milliseconds);
    // `input` may already be set when the time runs out, if the port existed but was not yet
    // connected, so `found` decides and not the string.
    return found ? input : std::string();
}

// Allows ten seconds beyond the recording: a 5 second take waits at most 15000 ms.
bool JackRecorder::finish() { return process.waitForExit((seconds + 10) * 1000).has_value(); }

ProbeTake playThroughApp(const Environment& environment, const std::string& folder,
                         const std::vector<float>& voice, double leadSeconds, double tailSeconds,
                         const std::function<void(const std::atomic<bool>& playing)>& during)
{
    const auto voiceFile = folder + "/voice.f32", recording = folder + "/recording.f32";
    floatfile::write(voiceFile, voice);
    // Without this, a probe that fails before recording would leave an earlier take in place to be
    // read below as this one.
    std::remove(recording.c_str());
    std::atomic<bool> playing{true};
    ToolResult probe;
    // The probe blocks in runTool on its own thread so that `during` can act on the caller's.
    // `during` must return, at the latest once `playing` is false, and must not throw: destroying
    // a thread that was not joined calls std::terminate.
    std::thread player(
        [&]
        {
            probe = runTool({VOCALITH_JACK_PROBE, "Vocalith", voiceFile, recording,
                             std::to_string(leadSeconds), std::to_string(tailSeconds)},
                            environment, 60000);
            playing = false;
        });
    if (during != nullptr)
        during(playing);
    // `probe` is a plain object written by the other thread, so it may be read only after this
    // join.
    player.join();

    ProbeTake take;
    take.complete = probe.exitCode == 0;
    take.output = probe.output;
    const std::regex blockLine(R"(block (\d+) cycles (\d+))");
    // "block 512 cycles 180" stores 180 under 512; a length reported twice keeps its last count.
    for (auto it = std::sregex_iterator(probe.output.begin(), probe.output.end(), blockLine);
         it != std::sregex_iterator(); ++it)
        take.blockCycles[std::stoi((*it)[1])] = std::stoi((*it)[2]);
    std::smatch xruns;
    if (std::regex_search(probe.output, xruns, std::regex(R"(xruns (\d+))")))
        take.xruns = std::stoi(xruns[1]);
    if (!take.complete)
        std::printf("probe: %s\n", probe.output.c_str());
    // Frames of three: the voice played, the app's first and second outputs.
    const auto frames = floatfile::read(recording);
    // An incomplete last frame is dropped: 7 values give two frames. The three vectors always get
    // equal lengths, which examine() relies on when it indexes wetRight by the size of wet.
    for (std::size_t i = 0; i + 2 < frames.size(); i += 3)
    {
        take.dry.push_back(frames[i]);
        take.wet.push_back(frames[i + 1]);
        take.wetRight.push_back(frames[i + 2]);
    }
    return take;
}

std::string Findings::describe() const
{
    char spread[40] = "";
    // The default of -1 means the delay was not followed, and the spread is then left out of the
    // text instead of being printed as a number.
    if (delaySpreadMs >= 0.0)
        std::snprintf(spread, sizeof spread, " (spread %.2f ms)", delaySpreadMs);
    char text[300];
    std::snprintf(text, sizeof text,
                  "delay %.1f ms%s; F0 ratio %.3f, %.0f%% of %d frames within 5%%; "
                  "longest gap %.1f ms; dry frames %ld; non-finite %ld; channels differ %ld",
                  delayMs, spread, f0.median, 100.0 * f0.fractionWithin, f0.frames, longestGapMs, dryFrames,
                  nonFinite, channelsDiffer);
    return text;
}

// Leaves longestGapMs and delaySpreadMs at their defaults, for the caller to fill in.
Findings examine(const ProbeTake& take, std::size_t delaySamples, int sampleRate)
{
    Findings f;
    for (std::size_t i = 0; i < take.wet.size(); ++i)
    {
        // Counts once per sample, even when both outputs are bad. A NaN is unequal to everything,
        // so it also counts on the next line, even if both channels hold one.
        f.nonFinite += !std::isfinite(take.wet[i]) || !std::isfinite(take.wetRight[i]) ? 1 : 0;
        f.channelsDiffer += take.wet[i] != take.wetRight[i] ? 1 : 0;
    }
    f.dryFrames = voiceanalysis::dryFrames(take.dry, take.wet, sampleRate);
    f.delayMs = 1000.0 * static_cast<double>(delaySamples) / sampleRate;
    // Dropping the delay puts both F0 tracks on the same clock. The min keeps the start inside the
    // vector: a delay longer than the take gives an empty track, not an invalid iterator.
    const std::vector<float> aligned(take.wet.begin() +
                                         static_cast<std::ptrdiff_t>(std::min(delaySamples, take.wet.size())),
                                     take.wet.end());
    f.f0 = voiceanalysis::compareF0(voiceanalysis::f0Track(take.dry, sampleRate, 0.01, 65.0f, 1000.0f),
                                    voiceanalysis::f0Track(aligned, sampleRate, 0.01, 65.0f, 1200.0f), 1.5,
                                    0.05, 0);
    return f;
}

// Returns samples, not milliseconds: 480 at 48 kHz is 10 ms. The rate must be at least 100, or the
// frame length used as a divisor below is zero.
int longestGap(const std::vector<float>& voice, const std::vector<float>& wet, int delay, int sampleRate)
{
    const auto frame = static_cast<std::size_t>(sampleRate / 100);
    const auto shift = static_cast<std::size_t>(std::max(delay, 0));
    int longest = 0, run = 0;
    for (std::size_t i = shift; i < wet.size(); ++i)
    {
        // Start of the voice frame that this output sample belongs to. With a shift of 100 and
        // frames of 480, i = 1100 is voice sample 1000, whose frame starts at 960.
        const std::size_t start = (i - shift) - (i - shift) % frame;
        double energy = 0.0;
        // Past the end of the voice the loop adds nothing, so the energy is 0 and the output's
        // tail never counts as a gap.
        for (std::size_t k = start; k < std::min(start + frame, voice.size()); ++k)
            energy += static_cast<double>(voice[k]) * voice[k];
        const bool speech = energy / static_cast<double>(frame) > 1e-4; // above -40 dBFS
        // One audible sample, or a frame without speech, resets the run; otherwise it carries on
        // across frame borders.
        run = speech && std::abs(wet[i]) < 1e-6f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

bool writeStereoWav(const juce::File& file, const std::vector<float>& voice, int rate, int leadSamples,
                    int tailSamples)
{
    juce::AudioBuffer<float> buffer(2, leadSamples + static_cast<int>(voice.size()) + tailSamples);
    // A new AudioBuffer is not zeroed, and only the middle is copied into, so this is what makes
    // the lead and the tail silent.
    buffer.clear();
    for (int channel = 0; channel < 2; ++channel)
        buffer.copyFrom(channel, leadSamples, voice.data(), static_cast<int>(voice.size()));
    // A FileOutputStream on an existing file appends to it, so an old WAV must go first.
    file.deleteFile();
    juce::WavAudioFormat format;
    // The writer takes over the stream and finishes the file when it is destroyed, so the WAV is
    // complete only once this function has returned.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(new juce::FileOutputStream(file), rate, 2, 24, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
}

juce::AudioBuffer<float> readWav(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    juce::AudioBuffer<float> buffer;
    // An unreadable file gives a buffer with no channels, for which channel() returns an empty
    // vector and peak() zero.
    if (reader == nullptr)
        return buffer;
    buffer.setSize(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

std::vector<float> channel(const juce::AudioBuffer<float>& buffer, int index)
{
    if (index >= buffer.getNumChannels())
        return {};
    const float* data = buffer.getReadPointer(index);
    return {data, data + buffer.getNumSamples()};
}

// A NaN never wins the comparison in std::max and is passed over; an infinity is returned as the
// peak.
float peak(const std::vector<float>& samples)
{
    float result = 0.0f;
    for (float s : samples)
        result = std::max(result, std::abs(s));
    return result;
}
} // namespace liveapp

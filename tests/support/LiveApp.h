// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/PrivateDisplay.h"
#include "support/TestProcess.h"
#include "support/VoiceAnalysis.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

// What the tests that run the real app on a real audio server share: their
// folder and display, the app's settings file, its start and its ports, a
// private PipeWire session, recording its JACK outputs, the probe's takes and
// what they show, and the WAV files that go in and come out.
namespace liveapp
{
using Environment = std::map<std::string, std::string>;

// Polls `condition` every 100 ms for at most `milliseconds`.
template <typename Condition> bool waitUntil(Condition condition, int milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// The processor's state with the pitch ratio set, as the app saves it.
juce::MemoryBlock stateWithPitch(float ratio);

// The app's settings file: XML, written at once.
juce::PropertiesFile::Options settingsFormat();
// Where the app keeps its settings under XDG_CONFIG_HOME.
juce::File settingsFile(const juce::File& configFolder);
// Writes these values; false when the file could not be written.
bool writeSettings(const juce::File& configFolder, const std::map<juce::String, juce::var>& values);
// The "audioSetup" value for a JACK device with these input and output clients.
juce::String jackDeviceSetup(const std::string& input, const std::string& output, int blockSize);

// Where PipeWire's JACK library lives: JACK clients with this in
// LD_LIBRARY_PATH run on PipeWire (what pw-jack does).
extern const char* const pipewireJackLibraries;

// The app, with its output in logFile: the build's own, or the one that
// VOCALITH_TEST_APP names.
std::unique_ptr<TestProcess> startApp(const Environment& environment, const std::string& logFile,
                                      const std::vector<std::string>& options = {});
// How the live tests start the app: on the JACK device with these clients as
// its input and output, the input unmuted and the voice raised by half.
struct ConvertingApp
{
    ConvertingApp(std::string inputClient, std::string outputClient, int block = 512,
                  std::map<juce::String, juce::var> extra = {}, std::vector<std::string> commandLine = {})
        : input(std::move(inputClient)), output(std::move(outputClient)), blockSize(block),
          extraSettings(std::move(extra)), options(std::move(commandLine))
    {
    }

    std::string input, output;
    int blockSize;
    std::map<juce::String, juce::var> extraSettings; // on top (the virtual microphone, say)
    std::vector<std::string> options;                // its command line
};
// Writes those settings into `configFolder` (the app's XDG_CONFIG_HOME) and
// starts the app on them; null when the settings could not be written.
std::unique_ptr<TestProcess> startConvertingApp(const Environment& environment,
                                                const juce::File& configFolder, const ConvertingApp& app,
                                                const std::string& logFile);

// jack_lsp with these arguments, on the server the environment names.
std::string jackPorts(const Environment& environment, const std::vector<std::string>& arguments = {});
// True once the app's JACK client shows both inputs and both outputs.
bool appPortsAppear(const Environment& environment, int milliseconds = 20000);
// The app's main window title: "Vocalith", or "Vocalith - <what is wrong>".
std::string appTitle(const Environment& environment);

// Where a live test keeps everything: a fresh folder under the temporary one
// and a private X display for the app's window, its log in the folder. Both
// go with this object. Check problem() before use.
class LiveFolder
{
public:
    explicit LiveFolder(const std::string& prefix);
    ~LiveFolder();
    LiveFolder(const LiveFolder&) = delete;
    LiveFolder& operator=(const LiveFolder&) = delete;

    // Empty when the folder and the display are there, otherwise what is not.
    std::string problem() const;
    const juce::File& folder() const { return root; }
    std::string path(const std::string& name) const;
    std::string fullPath() const { return root.getFullPathName().toStdString(); }
    const std::string& display() const;
    juce::File configFolder() const { return root.getChildFile("config"); }

private:
    juce::File root;
    std::unique_ptr<PrivateDisplay> screen;
};

// A private headless PipeWire (tools/pipewire-session.sh) in `runtimeFolder`,
// stopped when this object goes. Check started() before use.
class PipeWireSession
{
public:
    explicit PipeWireSession(const std::string& runtimeFolder);
    ~PipeWireSession();
    PipeWireSession(const PipeWireSession&) = delete;
    PipeWireSession& operator=(const PipeWireSession&) = delete;

    bool started() const { return !exports.empty(); }
    // The variables that reach it (runtime folder, session bus).
    const Environment& environment() const { return exports; }
    // What the start script printed, for a failure message.
    const std::string& startOutput() const { return output; }
    // The PipeWire daemon's process (to stop and continue it), or 0.
    pid_t serverPid() const;

private:
    std::string folder;
    std::string output;
    Environment exports;
};

// What the app needs to run on a private PipeWire under a private display:
// the session's variables, DISPLAY, HOME and its settings folder below
// `home`, and PipeWire's JACK library for JACK clients (the app, the probe).
Environment appOnPipeWire(const PipeWireSession& session, const std::string& display,
                          const std::string& home);

// Sets these variables of this process (an empty value unsets one) and
// puts back what they were when it goes.
class ScopedEnvironment
{
public:
    explicit ScopedEnvironment(const Environment& values);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::map<std::string, std::optional<std::string>> saved;
};

// jack-record taking the app's two outputs into `file` for `seconds`.
class JackRecorder
{
public:
    JackRecorder(const Environment& environment, const juce::File& file, int seconds,
                 const std::string& logFile);
    // The recorder's second input once the app's second output reaches it
    // (so that a test can feed it something else instead), empty on time-out.
    std::string secondInput(int milliseconds = 10000);
    // True when it recorded its time and ended.
    bool finish();

private:
    Environment environment;
    int seconds;
    TestProcess process;
};

// What vocalith-jack-probe recorded of the app: the voice as played and the
// app's two outputs, sample-aligned (the same cycles), and what the probe saw.
struct ProbeTake
{
    std::vector<float> dry, wet, wetRight;
    std::map<int, int> blockCycles; // block length -> cycles of that length
    int xruns = 0;                  // as the probe's client was told
    bool complete = false;          // the probe recorded the whole take
    std::string output;             // what the probe printed
};

// Plays `voice` (with this much silence around it) into the app's inputs
// through the probe and records its outputs; the probe's files go into
// `folder`. `during` runs on this thread meanwhile (a fault, a change of the
// graph); `playing` turns false once the probe has ended.
ProbeTake playThroughApp(const Environment& environment, const std::string& folder,
                         const std::vector<float>& voice, double leadSeconds, double tailSeconds,
                         const std::function<void(const std::atomic<bool>& playing)>& during = {});

// What a take of the app set to raise the voice by half shows, whatever was
// done to the app meanwhile; each test prints it with every take.
struct Findings
{
    long nonFinite = 0;           // non-finite samples on either output
    long channelsDiffer = 0;      // samples in which the two outputs differ
    long dryFrames = 0;           // output frames that are the dry voice (voiceanalysis::dryFrames)
    double delayMs = 0.0;         // the output's delay behind the voice, taken off for the F0
    double delaySpreadMs = -1.0;  // how far that delay moved across the take; negative: not followed
    voiceanalysis::RatioStats f0; // the output's F0, the delay taken off, against x1.5 within 5 %
    double longestGapMs = 0.0;    // the converted voice missing while the voice speaks, as the test counts it
    std::string describe() const;
};

// A take's findings but the gap, the output `delaySamples` behind the voice.
Findings examine(const ProbeTake& take, std::size_t delaySamples, int sampleRate);

// The longest run of (near) silent samples in `wet` while the voice, `delay`
// samples earlier, speaks (10 ms frames above -40 dBFS): a cycle the app
// missed, or a block lost on the way.
int longestGap(const std::vector<float>& voice, const std::vector<float>& wet, int delay, int sampleRate);

// Writes `voice` on both channels of a 24-bit WAV with this much silence
// around it (jack-play drops its first block and part of the end).
bool writeStereoWav(const juce::File& file, const std::vector<float>& voice, int rate, int leadSamples,
                    int tailSamples);
juce::AudioBuffer<float> readWav(const juce::File& file);
// One channel of a buffer; empty when it has no such channel.
std::vector<float> channel(const juce::AudioBuffer<float>& buffer, int index);
float peak(const std::vector<float>& samples);
} // namespace liveapp

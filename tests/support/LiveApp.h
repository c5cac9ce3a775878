// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/TestProcess.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// What the tests that run the real app on a real audio server share: the
// app's settings file, its start and its ports, a private PipeWire session,
// recording its JACK outputs, and the WAV files that go in and come out.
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
// jack_lsp with these arguments, on the server the environment names.
std::string jackPorts(const Environment& environment, const std::vector<std::string>& arguments = {});
// True once the app's JACK client shows both inputs and both outputs.
bool appPortsAppear(const Environment& environment, int milliseconds = 20000);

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

// Writes `voice` on both channels of a 24-bit WAV with this much silence
// around it (jack-play drops its first block and part of the end).
bool writeStereoWav(const juce::File& file, const std::vector<float>& voice, int rate, int leadSamples,
                    int tailSamples);
juce::AudioBuffer<float> readWav(const juce::File& file);
// One channel of a buffer; empty when it has no such channel.
std::vector<float> channel(const juce::AudioBuffer<float>& buffer, int index);
float peak(const std::vector<float>& samples);
} // namespace liveapp

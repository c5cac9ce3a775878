// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/LiveApp.h"

#include "processor/ParameterDefinitions.h"
#include "processor/TransvoxAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <cstdlib>
#include <regex>

using namespace vocalith;

namespace liveapp
{
const char* const pipewireJackLibraries = "/usr/lib/x86_64-linux-gnu/pipewire-0.3/jack";

juce::MemoryBlock stateWithPitch(float ratio)
{
    TransvoxAudioProcessor processor;
    auto* pitch = processor.getValueTreeState().getParameter(definitions::pitch.id);
    pitch->setValueNotifyingHost(ratioToParameter(ratio));
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

juce::PropertiesFile::Options settingsFormat()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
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
    juce::PropertiesFile settings(file, settingsFormat());
    for (const auto& [key, value] : values)
        settings.setValue(key, value);
    return settings.save();
}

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
    std::vector<std::string> arguments{other != nullptr && *other != '\0' ? other : VOCALITH_APP};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return std::make_unique<TestProcess>(arguments, TestProcess::Options{environment, logFile});
}

std::string jackPorts(const Environment& environment, const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{"jack_lsp"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runTool(command, environment).output;
}

bool appPortsAppear(const Environment& environment, int milliseconds)
{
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

PipeWireSession::PipeWireSession(const std::string& runtimeFolder) : folder(runtimeFolder)
{
    const auto started =
        runTool({VOCALITH_SOURCE_DIR "/tools/pipewire-session.sh", "start", folder}, {}, 30000);
    output = started.output;
    // "export NAME=VALUE" lines.
    Environment found;
    const std::regex line(R"(export ([A-Z_]+)=(\S+))");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator();
         ++it)
        found[(*it)[1].str()] = (*it)[2].str();
    if (started.exitCode == 0 && found.count("XDG_RUNTIME_DIR") == 1)
        exports = found;
}

Environment appOnPipeWire(const PipeWireSession& session, const std::string& display, const std::string& home)
{
    Environment environment = session.environment();
    environment["DISPLAY"] = display;
    environment["HOME"] = home;
    environment["XDG_CONFIG_HOME"] = home + "/config";
    environment["LD_LIBRARY_PATH"] = pipewireJackLibraries;
    return environment;
}

PipeWireSession::~PipeWireSession()
{
    runTool({VOCALITH_SOURCE_DIR "/tools/pipewire-session.sh", "stop", folder}, {}, 30000);
}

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
            if (!std::regex_search(list, match, std::regex(R"((jack-record[^:\n]*):in_2)")))
                return false;
            input = match[1].str() + ":in_2";
            return jackPorts(environment, {"-c", input}).find("Vocalith:out_2") != std::string::npos;
        },
        milliseconds);
    return found ? input : std::string();
}

bool JackRecorder::finish() { return process.waitForExit((seconds + 10) * 1000).has_value(); }

bool writeStereoWav(const juce::File& file, const std::vector<float>& voice, int rate, int leadSamples,
                    int tailSamples)
{
    juce::AudioBuffer<float> buffer(2, leadSamples + static_cast<int>(voice.size()) + tailSamples);
    buffer.clear();
    for (int channel = 0; channel < 2; ++channel)
        buffer.copyFrom(channel, leadSamples, voice.data(), static_cast<int>(voice.size()));
    file.deleteFile();
    juce::WavAudioFormat format;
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

float peak(const std::vector<float>& samples)
{
    float result = 0.0f;
    for (float s : samples)
        result = std::max(result, std::abs(s));
    return result;
}
} // namespace liveapp

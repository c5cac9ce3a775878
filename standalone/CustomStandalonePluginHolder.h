// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "processor/TransvoxAudioProcessor.h"
#include "standalone/DeviceFollower.h"
#include "standalone/DeviceReconnector.h"
#include "standalone/VirtualMicrophone.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vocalith
{
// Runs the processor on the audio device: owns the processor, the device
// manager and the player, is the device's audio callback, keeps the device
// set-up, the input-mute switch and the processor state in the user's
// settings, and carries out the audio settings dialog and the state-file
// actions of the main window's menu.
//
// Settings keys: "audioSetup" (device manager state, one line of XML),
// "shouldMuteInput" (bool), "filterState" (the state block as
// MemoryBlock::toBase64Encoding text), "lastStateFile" (path),
// "virtualMicrophone" (bool: offer the converted voice to other applications).
// Thread rules: the audio callbacks on the device's thread; everything else
// on the message thread. The mute switch reaches the audio thread through an
// atomic that is set whenever the mute value is, so the callback never reads
// the message thread's var.
// Callbacks of any length: a JACK server (PipeWire's included) may send
// blocks longer than the buffer size it announced, from its first cycle on,
// while the player's own buffers hold only the announced size; a longer
// callback goes to the player in pieces of that size. The device is prepared
// (audioDeviceAboutToStart) only under the device manager's callback lock, so
// the piece length never changes during a callback.
class CustomStandalonePluginHolder : public juce::AudioIODeviceCallback,
                                     private juce::ChangeListener,
                                     private juce::Timer
{
public:
    struct PluginInOuts
    {
        short numIns;
        short numOuts;
    };

    // Makes every processor the holder runs: the first one and the fresh one
    // of a reset. Without one, the holder makes plain processors.
    using ProcessorFactory = std::function<std::unique_ptr<TransvoxAudioProcessor>()>;

    CustomStandalonePluginHolder(
        juce::PropertySet* settingsToUse, bool takeOwnershipOfSettings = false,
        const juce::String& preferredDefaultDeviceName = {},
        const juce::AudioDeviceManager::AudioDeviceSetup* preferredSetupOptions = nullptr,
        const juce::Array<PluginInOuts>& channels = {}, ProcessorFactory processorFactory = {});
    ~CustomStandalonePluginHolder() override;

    virtual void createProcessor();
    virtual void deleteProcessor();
    void startProcessing();
    void stopProcessing();

    void saveProcessorState();
    void restoreProcessorState();
    // The reset's middle part: the processor is replaced by a fresh one with
    // default parameters and curve, and "filterState" is forgotten. Callers
    // stop processing and drop the editor first.
    void replaceWithDefaultProcessor();

    void saveDeviceSettings();
    void restoreDeviceSettings();

    void openAudioSettings();
    void saveStateToFile();
    void loadStateFromFile();
    // The file actions after the chooser: false (and a warning box) on failure.
    bool saveStateTo(const juce::File& file);
    bool loadStateFrom(const juce::File& file);

    // The virtual microphone follows the "virtualMicrophone" setting and the
    // device's rate. Switching it returns an empty string or why it cannot run
    // (the wish is remembered either way).
    juce::String setVirtualMicrophoneEnabled(bool enabled);
    bool isVirtualMicrophoneEnabled() const;
    const vocalith::VirtualMicrophone& getVirtualMicrophone() const { return virtualMicrophone; }
    // Why the microphone is not running although it is wanted (kept while it
    // starts again); empty otherwise.
    juce::String virtualMicrophoneProblem() const { return microphoneProblem; }

    juce::Value& muteInputValue() { return shouldMuteInput; }
    bool hasFeedbackRisk() const { return processorHasPotentialFeedbackLoop; }

    TransvoxAudioProcessor* getProcessor() { return processor.get(); }
    juce::AudioDeviceManager& getDeviceManager() { return deviceManager; }
    juce::AudioProcessorPlayer& getPlayer() { return player; }
    juce::PropertySet* getSettings() { return settings.get(); }
    // Follows the running device's rate changes; knows the latency the user gets.
    DeviceFollower& getDeviceFollower() { return *deviceFollower; }
    // Why no audio runs although a device ran (its server went away); empty
    // otherwise. The window shows it; onDeviceStatusChanged hears each change.
    juce::String deviceStatus() const
    {
        return reconnector != nullptr ? reconnector->status() : juce::String();
    }
    std::function<void(const juce::String&)> onDeviceStatusChanged;

    void audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                          float* const* outputChannelData, int numOutputChannels,
                                          int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    // The callback length the player was prepared for; 0 while no device runs.
    int getPreparedBlockSize() const { return preparedBlockSize; }

protected:
    // The only messages the user sees; tests record them instead.
    virtual void showWarning(const juce::String& title, const juce::String& message);

private:
    class MuteSource;

    class DeviceAsPrepared;

    void changeListenerCallback(juce::ChangeBroadcaster*) override { applyVirtualMicrophone(); }
    // The player takes the callback in pieces no longer than it was prepared for.
    void playInPieces(const float* const* inputChannelData, int numInputChannels,
                      float* const* outputChannelData, int numOutputChannels, int numSamples,
                      const juce::AudioIODeviceCallbackContext& context);
    void applyVirtualMicrophone();
    // Once a second while the device runs: a microphone whose server went
    // away, or whose rate the device left, or whose start failed, is started
    // again.
    void keepVirtualMicrophoneUp();
    // While the microphone starts: takes up how its start ended.
    void timerCallback() override;
    void setMicrophoneProblem(const juce::String& problem);
    void deviceCameBack();
    void setupAudioDevices();
    void shutDownAudioDevices();
    int preferredInputChannels() const;
    int preferredOutputChannels() const;
    juce::File initialStateFile() const;
    void rememberStateFile(const juce::File& file);
    std::unique_ptr<juce::FileChooser> makeStateChooser(const juce::String& title);
    // Asks for a file; a chosen one becomes the last state file and goes to action.
    void chooseStateFile(const juce::String& title, int flags, std::function<void(const juce::File&)> action);

    juce::OptionalScopedPointer<juce::PropertySet> settings;
    ProcessorFactory makeProcessor;
    std::unique_ptr<TransvoxAudioProcessor> processor;
    juce::AudioDeviceManager deviceManager;
    juce::AudioProcessorPlayer player;
    juce::Array<PluginInOuts> channelConfiguration;
    bool processorHasPotentialFeedbackLoop = true;
    juce::ReferenceCountedObjectPtr<MuteSource> muteSource;
    juce::Value shouldMuteInput;
    // What the player was prepared with, and the channel pointers of one
    // piece of a longer callback: sized when a device starts, never in a callback.
    int preparedBlockSize = 0;
    double preparedSampleRate = 0.0;
    std::vector<const float*> inputPiece;
    std::vector<float*> outputPiece;
    std::optional<juce::AudioDeviceManager::AudioDeviceSetup> options;
    juce::String preferredDeviceName;
    std::unique_ptr<juce::FileChooser> stateFileChooser;
    juce::Component::SafePointer<juce::DialogWindow> settingsDialog;
    // Destroyed after the device stops calling us (the destructor removes the callback).
    vocalith::VirtualMicrophone virtualMicrophone;
    juce::String microphoneProblem;
    bool microphoneWanted = false;
    std::unique_ptr<DeviceFollower> deviceFollower;
    std::unique_ptr<DeviceReconnector> reconnector;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CustomStandalonePluginHolder)
};
} // namespace vocalith

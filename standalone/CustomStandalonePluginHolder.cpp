// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "standalone/CustomStandalonePluginHolder.h"

#include "editor/TransvoxAudioProcessorEditor.h"
#include "standalone/SettingsComponent.h"
#include "standalone/StateFile.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>

namespace vocalith
{
namespace
{
// These strings are what earlier runs stored their values under. Changing one leaves the stored
// value behind, and the reader falls back to its default, for example false for the mute switch
// and for the microphone wish.
const char* const audioSetupKey = "audioSetup";
const char* const shouldMuteInputKey = "shouldMuteInput";
const char* const filterStateKey = "filterState";
const char* const lastStateFileKey = "lastStateFile";
const char* const virtualMicrophoneKey = "virtualMicrophone";
// The microphone's rate when no device is open; nothing feeds it then anyway.
constexpr double rateWithoutDevice = 48000.0;
} // namespace

// The mute value's storage. Setting it (the toggle, the settings load) also
// sets an atomic, which is all the audio thread reads.
class CustomStandalonePluginHolder::MuteSource : public juce::Value::ValueSource
{
public:
    juce::var getValue() const override { return muted.load(std::memory_order_relaxed); }

    // Any value is turned into a bool first, so getValue hands back a bool whatever was set.
    void setValue(const juce::var& newValue) override
    {
        const bool mute = static_cast<bool>(newValue);
        // exchange returns the old value, so listeners hear only real changes: setting true over
        // true sends nothing. The false asks for an asynchronous message, and the atomic already
        // holds the new state when listeners run. Relaxed order is enough because no other data is
        // published through the flag.
        if (muted.exchange(mute, std::memory_order_relaxed) != mute)
            sendChangeMessage(false);
    }

    bool isMuted() const noexcept { return muted.load(std::memory_order_relaxed); }

private:
    // Input starts muted. restoreDeviceSettings replaces this only when there are settings to
    // read; a missing key there means not muted.
    std::atomic<bool> muted{true};
};

// The running device as the player is prepared for it: rate, block length
// and channels read once. A JACK server's buffer size can change between two
// reads, and the holder must know the very length the player sized its
// buffers for.
class CustomStandalonePluginHolder::DeviceAsPrepared : public juce::AudioIODevice
{
public:
    // Copies the values out of the real device and keeps no reference to it, so later changes of
    // the device cannot show through.
    explicit DeviceAsPrepared(juce::AudioIODevice& device)
        : juce::AudioIODevice(device.getName(), device.getTypeName()), rate(device.getCurrentSampleRate()),
          block(device.getCurrentBufferSizeSamples()), inputs(device.getActiveInputChannels()),
          outputs(device.getActiveOutputChannels())
    {
    }

    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return {rate}; }
    juce::Array<int> getAvailableBufferSizes() override { return {block}; }
    int getDefaultBufferSize() override { return block; }
    // The calls that would control a device do nothing here: the player only asks for rate, block
    // length and channels, and the real device stays under the device manager's control.
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start(juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return block; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return outputs; }
    juce::BigInteger getActiveInputChannels() const override { return inputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    // Constant, so that each question the player asks gets the same answer that the holder takes
    // for its own piece length.
    const double rate;
    const int block;
    const juce::BigInteger inputs, outputs;
};

CustomStandalonePluginHolder::CustomStandalonePluginHolder(
    juce::PropertySet* settingsToUse, bool takeOwnershipOfSettings,
    const juce::String& preferredDefaultDeviceName,
    const juce::AudioDeviceManager::AudioDeviceSetup* preferredSetupOptions,
    const juce::Array<PluginInOuts>& channels, ProcessorFactory processorFactory)
    : settings(settingsToUse, takeOwnershipOfSettings),
      makeProcessor(processorFactory != nullptr ? std::move(processorFactory)
                                                : [] { return std::make_unique<TransvoxAudioProcessor>(); }),
      channelConfiguration(channels), muteSource(new MuteSource()), shouldMuteInput(muteSource.get()),
      preferredDeviceName(preferredDefaultDeviceName)
{
    // The processor comes before the devices because, without a fixed channel configuration, its
    // main buses decide how many channels are requested. Called from the constructor, this runs
    // the class's own version even if a subclass overrides it.
    createProcessor();
    if (preferredSetupOptions != nullptr)
        options = *preferredSetupOptions;
    // initialise reads the preferred set-up, so options has to be filled by now.
    setupAudioDevices();
    // Before any device prepares the processor: the first engine then starts
    // with the restored curve.
    restoreProcessorState();
    // The device opened above may already be calling back, with silence as the result. Handing
    // over the processor makes the player prepare it at once if a device has given it a rate and
    // block length.
    startProcessing();
    deviceFollower = std::make_unique<DeviceFollower>(deviceManager, player, *this);
    deviceManager.addChangeListener(this);
    // Read before applyVirtualMicrophone, which decides by this flag whether to start or stop.
    microphoneWanted = settings != nullptr && settings->getBoolValue(virtualMicrophoneKey, false);
    applyVirtualMicrophone();
    // Comes last because its callbacks reach into the microphone and the rest of the holder, which
    // must be set up before the first check.
    reconnector = std::make_unique<DeviceReconnector>(
        deviceManager,
        DeviceReconnector::Callbacks{[this](const juce::String& status)
                                     {
                                         if (onDeviceStatusChanged != nullptr)
                                             onDeviceStatusChanged(status);
                                     },
                                     [this] { deviceCameBack(); }, [this] { keepVirtualMicrophoneUp(); }});
    reconnector->check();
}

CustomStandalonePluginHolder::~CustomStandalonePluginHolder()
{
    // Everything that could call back into the holder is silenced first: the timer, then the
    // reconnector and the follower, which work on the device manager and player, then the change
    // listener.
    stopTimer();
    reconnector = nullptr;
    deviceFollower = nullptr;
    deviceManager.removeChangeListener(this);
    // An open settings dialog points at our device manager and mute value.
    delete settingsDialog.getComponent();
    // The device may still be running here. Detaching the processor from the player before freeing
    // it keeps the audio thread off it; the remaining callbacks play silence until the callback is
    // removed.
    deleteProcessor();
    shutDownAudioDevices();
}

void CustomStandalonePluginHolder::createProcessor()
{
    // The wrapper type is global state. It reads as standalone only while the factory and the
    // editor hook run, and is put back to undefined afterwards.
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
    processor = makeProcessor();
    provideEditorFor(*processor);
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;

    processor->disableNonMainBuses();
    // Gives the processor a usable rate and block size while no device is known; the player
    // replaces both when it prepares the processor.
    processor->setRateAndBufferSizeDetails(44100, 512);
    // The device's blocks reach the player at the length it was prepared for
    // (longer callbacks in pieces of it), so the hop queue may play sooner.
    processor->promiseSteadyBlocks();

    // Sound can loop from speaker to microphone only with both directions in use: 1 input and 2
    // outputs give true, 0 inputs and 2 outputs give false.
    processorHasPotentialFeedbackLoop = preferredInputChannels() > 0 && preferredOutputChannels() > 0;
}

void CustomStandalonePluginHolder::deleteProcessor()
{
    // The player holds a plain pointer, so it has to let go before the processor is destroyed.
    stopProcessing();
    processor = nullptr;
}

void CustomStandalonePluginHolder::startProcessing() { player.setProcessor(processor.get()); }

void CustomStandalonePluginHolder::stopProcessing() { player.setProcessor(nullptr); }

int CustomStandalonePluginHolder::preferredInputChannels() const
{
    // A given configuration wins over the processor's own buses, and only its first entry counts.
    if (!channelConfiguration.isEmpty())
        return channelConfiguration.getReference(0).numIns;
    return processor != nullptr ? processor->getMainBusNumInputChannels() : 0;
}

int CustomStandalonePluginHolder::preferredOutputChannels() const
{
    if (!channelConfiguration.isEmpty())
        return channelConfiguration.getReference(0).numOuts;
    return processor != nullptr ? processor->getMainBusNumOutputChannels() : 0;
}

void CustomStandalonePluginHolder::saveProcessorState()
{
    if (settings == nullptr || processor == nullptr)
        return;
    juce::MemoryBlock block;
    processor->getStateInformation(block);
    // The settings hold text, so the binary state is stored as base64 and replaces the previous
    // one.
    settings->setValue(filterStateKey, block.toBase64Encoding());
}

void CustomStandalonePluginHolder::restoreProcessorState()
{
    if (settings == nullptr || processor == nullptr)
        return;
    juce::MemoryBlock block;
    // Text that does not decode, or decodes to no bytes, leaves the processor with the state it
    // already has.
    if (block.fromBase64Encoding(settings->getValue(filterStateKey)) && block.getSize() > 0)
        processor->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

void CustomStandalonePluginHolder::replaceWithDefaultProcessor()
{
    // The old processor goes before the new one is made, so two never exist side by side. The new
    // one is not playing yet: the caller has to follow with startProcessing.
    deleteProcessor();
    if (settings != nullptr)
        settings->removeValue(filterStateKey);
    createProcessor();
}

void CustomStandalonePluginHolder::setupAudioDevices()
{
    // The callbacks are registered before the device is opened, so they are in place for its first
    // start. The empty identifier listens to every enabled MIDI input.
    deviceManager.addAudioCallback(this);
    deviceManager.addMidiInputDeviceCallback({}, &player);
    restoreDeviceSettings();
}

void CustomStandalonePluginHolder::shutDownAudioDevices()
{
    // Saved while the device manager still has its set-up.
    saveDeviceSettings();
    deviceManager.removeMidiInputDeviceCallback({}, &player);
    deviceManager.removeAudioCallback(this);
}

void CustomStandalonePluginHolder::saveDeviceSettings()
{
    if (settings == nullptr)
        return;
    // This is null while no set-up has been chosen explicitly. An empty value is then stored, and
    // the next start picks a device by default.
    const auto state = deviceManager.createStateXml();
    settings->setValue(audioSetupKey, state.get());
    settings->setValue(shouldMuteInputKey, static_cast<bool>(shouldMuteInput.getValue()));
}

void CustomStandalonePluginHolder::restoreDeviceSettings()
{
    std::unique_ptr<juce::XmlElement> savedState;
    if (settings != nullptr)
    {
        savedState = settings->getXmlValue(audioSetupKey);
        // Set before the device is opened below, so that its first callback already obeys the
        // switch.
        shouldMuteInput.setValue(settings->getBoolValue(shouldMuteInputKey, false));
    }

    // The returned error is not shown: with no usable device the program
    // runs without audio, and the settings dialog lists what there is.
    deviceManager.initialise(preferredInputChannels(), preferredOutputChannels(), savedState.get(), true,
                             preferredDeviceName, options ? &*options : nullptr);
}

void CustomStandalonePluginHolder::audioDeviceIOCallbackWithContext(
    const float* const* inputChannelData, int numInputChannels, float* const* outputChannelData,
    int numOutputChannels, int numSamples, const juce::AudioIODeviceCallbackContext& context)
{
    // No device has been prepared, so there is no piece length, and playInPieces would never
    // advance with a step of 0. The outputs are cleared because the device plays whatever they
    // hold; null marks a channel without a buffer. The microphone gets nothing on this path.
    if (preparedBlockSize <= 0)
    {
        for (int channel = 0; channel < numOutputChannels; ++channel)
            if (outputChannelData[channel] != nullptr)
                juce::FloatVectorOperations::clear(outputChannelData[channel], numSamples);
        return;
    }
    // Muted: no input channels at all, which the player turns into silence
    // on every processor input, whatever the block's length.
    if (muteSource->isMuted())
        numInputChannels = 0;
    // With 256 samples prepared, a callback of 256 or fewer goes straight through, and one of 1024
    // goes as four pieces.
    if (numSamples <= preparedBlockSize)
        player.audioDeviceIOCallbackWithContext(inputChannelData, numInputChannels, outputChannelData,
                                                numOutputChannels, numSamples, context);
    else
        playInPieces(inputChannelData, numInputChannels, outputChannelData, numOutputChannels, numSamples,
                     context);
    // Both outputs carry the converted voice; the microphone takes the first,
    // one push per device block (each starts one cycle of its feed).
    if (numOutputChannels > 0)
        virtualMicrophone.push(outputChannelData[0], numSamples);
}

void CustomStandalonePluginHolder::playInPieces(const float* const* inputChannelData, int numInputChannels,
                                                float* const* outputChannelData, int numOutputChannels,
                                                int numSamples,
                                                const juce::AudioIODeviceCallbackContext& context)
{
    // More channels than the device announced have no pointers here: the
    // extra inputs are left out and the extra outputs given silence.
    const int inputs = std::min(numInputChannels, static_cast<int>(inputPiece.size()));
    const int outputs = std::min(numOutputChannels, static_cast<int>(outputPiece.size()));
    // Cleared over the full callback length, since the loop below never touches these channels.
    for (int channel = outputs; channel < numOutputChannels; ++channel)
        if (outputChannelData[channel] != nullptr)
            juce::FloatVectorOperations::clear(outputChannelData[channel], numSamples);

    // A null channel has to stay null: adding an offset would make it look like a real buffer.
    const auto offset = [](auto* samples, int done) { return samples != nullptr ? samples + done : nullptr; };
    // For 700 samples and a prepared length of 256, done takes the values 0, 256 and 512, and the
    // pieces are 256, 256 and 188 samples long.
    for (int done = 0; done < numSamples; done += preparedBlockSize)
    {
        for (int channel = 0; channel < inputs; ++channel)
            inputPiece[static_cast<std::size_t>(channel)] = offset(inputChannelData[channel], done);
        for (int channel = 0; channel < outputs; ++channel)
            outputPiece[static_cast<std::size_t>(channel)] = offset(outputChannelData[channel], done);
        // Declared outside the if because the piece's context points at it until the player
        // returns.
        std::uint64_t pieceTime = 0;
        juce::AudioIODeviceCallbackContext pieceContext;
        if (context.hostTimeNs != nullptr && preparedSampleRate > 0.0)
        {
            // Each piece gets the time of its own first sample: at 48000 Hz, the piece starting at
            // 256 lies 5333333 ns after the callback's time. The product is formed in double, so a
            // large offset cannot overflow an int.
            pieceTime = *context.hostTimeNs + static_cast<std::uint64_t>(1.0e9 * done / preparedSampleRate);
            pieceContext.hostTimeNs = &pieceTime;
        }
        // The minimum shortens the last piece to what is left, so nothing is read or written past
        // the callback's end.
        player.audioDeviceIOCallbackWithContext(inputPiece.data(), inputs, outputPiece.data(), outputs,
                                                std::min(preparedBlockSize, numSamples - done), pieceContext);
    }
}

void CustomStandalonePluginHolder::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    // One snapshot sizes the piece arrays, prepares the player and sets the piece length, so the
    // three agree even if the device changes meanwhile.
    DeviceAsPrepared prepared(*device);
    // One pointer slot per active channel. Allocating here keeps the callback free of allocation.
    inputPiece.assign(static_cast<std::size_t>(prepared.inputs.countNumberOfSetBits()), nullptr);
    outputPiece.assign(static_cast<std::size_t>(prepared.outputs.countNumberOfSetBits()), nullptr);
    player.audioDeviceAboutToStart(&prepared);
    preparedBlockSize = prepared.block;
    preparedSampleRate = prepared.rate;
    player.setMidiOutput(deviceManager.getDefaultMidiOutput());
}

void CustomStandalonePluginHolder::audioDeviceStopped()
{
    player.setMidiOutput(nullptr);
    player.audioDeviceStopped();
    // From here on, the callback's first check answers with silence until another device is
    // prepared.
    preparedBlockSize = 0;
}

juce::String CustomStandalonePluginHolder::setVirtualMicrophoneEnabled(bool enabled)
{
    // The wish is kept and stored before the attempt, so a failed start is retried later and after
    // a restart. If the start is still under way on return, the text returned is the previous
    // problem, not the outcome.
    microphoneWanted = enabled;
    if (settings != nullptr)
        settings->setValue(virtualMicrophoneKey, enabled);
    applyVirtualMicrophone();
    return microphoneProblem;
}

bool CustomStandalonePluginHolder::isVirtualMicrophoneEnabled() const { return microphoneWanted; }

void CustomStandalonePluginHolder::applyVirtualMicrophone()
{
    if (!isVirtualMicrophoneEnabled())
    {
        // Switched off: a start still being polled is dropped too, and the old problem is cleared
        // because nothing is wanted any more.
        virtualMicrophone.stop();
        stopTimer();
        setMicrophoneProblem({});
        return;
    }
    // With no device open, the microphone still starts, at the fallback rate and with an empty
    // device name. Once a device runs at another rate, keepVirtualMicrophoneUp sees the difference
    // and starts it again.
    auto* device = deviceManager.getCurrentAudioDevice();
    const double rate = device != nullptr ? device->getCurrentSampleRate() : rateWithoutDevice;
    const auto deviceName =
        device != nullptr ? (device->getTypeName() + ": " + device->getName()).toStdString() : std::string();
    const auto failure = virtualMicrophone.start(rate, deviceName);
    if (virtualMicrophone.isStarting())
        startTimer(50); // the last problem stays until the start ends
    else
        setMicrophoneProblem(failure);
}

void CustomStandalonePluginHolder::timerCallback()
{
    // Runs every 50 ms during a start. Its result counts only once the start has ended; then the
    // polling stops and the outcome is recorded.
    const auto failure = virtualMicrophone.update();
    if (virtualMicrophone.isStarting())
        return;
    stopTimer();
    setMicrophoneProblem(failure);
}

void CustomStandalonePluginHolder::setMicrophoneProblem(const juce::String& problem)
{
    // The start is retried again and again, so an unchanged problem must not write the same log
    // line each time.
    if (problem == microphoneProblem)
        return;
    // An emptied problem is logged as a recovery only if the microphone really runs; switching it
    // off also empties the text but logs nothing. The member is assigned last because these checks
    // need the old text.
    if (problem.isNotEmpty())
        juce::Logger::writeToLog("Virtual microphone not running: " + problem);
    else if (microphoneProblem.isNotEmpty() && virtualMicrophone.isRunning())
        juce::Logger::writeToLog("Virtual microphone running again");
    microphoneProblem = problem;
}

void CustomStandalonePluginHolder::keepVirtualMicrophoneUp()
{
    // A start in progress is left to the timer; starting over here could keep it from ever
    // finishing.
    if (!isVirtualMicrophoneEnabled() || virtualMicrophone.isStarting())
        return;
    auto* device = deviceManager.getCurrentAudioDevice();
    // True, for example, when the device went from 48000 to 44100 Hz. Without a device there is no
    // rate to follow, so the microphone keeps its own.
    const bool rateLeft =
        device != nullptr && device->getCurrentSampleRate() != virtualMicrophone.sampleRate();
    if (!virtualMicrophone.isRunning() || !virtualMicrophone.streamError().empty() || rateLeft)
        applyVirtualMicrophone();
}

void CustomStandalonePluginHolder::deviceCameBack()
{
    // A fresh device is a fresh client in the graph: the feed joins its group
    // anew, so that it follows the device's blocks again.
    if (isVirtualMicrophoneEnabled())
        virtualMicrophone.stop();
    // Also called when the microphone is not wanted, where it merely confirms the stopped state.
    applyVirtualMicrophone();
}

void CustomStandalonePluginHolder::openAudioSettings()
{
    if (processor == nullptr)
        return;

    // The minimums start at the top and the maximums at 0, so the first count folded in replaces
    // both. A configuration of 1 input and a bus with 2 give a range of 1 to 2.
    int minIns = INT_MAX, maxIns = 0, minOuts = INT_MAX, maxOuts = 0;
    const auto fold = [](int& minimum, int& maximum, int count)
    {
        minimum = juce::jmin(minimum, count);
        maximum = juce::jmax(maximum, count);
    };
    if (!channelConfiguration.isEmpty())
    {
        fold(minIns, maxIns, channelConfiguration.getReference(0).numIns);
        fold(minOuts, maxOuts, channelConfiguration.getReference(0).numOuts);
    }
    if (auto* bus = processor->getBus(true, 0))
        fold(minIns, maxIns, bus->getDefaultLayout().size());
    if (auto* bus = processor->getBus(false, 0))
        fold(minOuts, maxOuts, bus->getDefaultLayout().size());
    // If nothing was folded in, the minimum is still INT_MAX; this brings it down to the maximum,
    // giving 0 to 0.
    minIns = juce::jmin(minIns, maxIns);
    minOuts = juce::jmin(minOuts, maxOuts);

    juce::DialogWindow::LaunchOptions dialog;
    // The dialog owns this component, which refers to the holder and its device manager, so the
    // dialog must not outlive the holder.
    dialog.content.setOwned(new SettingsComponent(*this, deviceManager, minIns, maxIns, minOuts, maxOuts));
    dialog.content->setSize(500, 580);
    dialog.dialogTitle = "Audio/MIDI Settings";
    dialog.dialogBackgroundColour =
        dialog.content->getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId);
    dialog.escapeKeyTriggersCloseButton = true;
    dialog.useNativeTitleBar = true;
    dialog.resizable = false;
    // At most one dialog stays open. The safe pointer turns null when the user has closed the
    // dialog, and deleting null does nothing.
    delete settingsDialog.getComponent();
    settingsDialog = dialog.launchAsync();
}

juce::File CustomStandalonePluginHolder::initialStateFile() const
{
    const auto path = settings != nullptr ? settings->getValue(lastStateFileKey) : juce::String();
    // Only an absolute path can be turned into a file reliably; otherwise the chooser opens in the
    // documents folder.
    if (path.isNotEmpty() && juce::File::isAbsolutePath(path))
        return juce::File(path);
    return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
}

void CustomStandalonePluginHolder::rememberStateFile(const juce::File& file)
{
    if (settings != nullptr)
        settings->setValue(lastStateFileKey, file.getFullPathName());
}

std::unique_ptr<juce::FileChooser> CustomStandalonePluginHolder::makeStateChooser(const juce::String& title)
{
    return std::make_unique<juce::FileChooser>(title, initialStateFile(), "*");
}

void CustomStandalonePluginHolder::saveStateToFile()
{
    chooseStateFile("Save current state",
                    juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                        juce::FileBrowserComponent::warnAboutOverwriting,
                    [this](const juce::File& file) { saveStateTo(file); });
}

void CustomStandalonePluginHolder::loadStateFromFile()
{
    chooseStateFile("Load a saved state",
                    juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                    [this](const juce::File& file) { loadStateFrom(file); });
}

void CustomStandalonePluginHolder::chooseStateFile(const juce::String& title, int flags,
                                                   std::function<void(const juce::File&)> action)
{
    // The chooser is kept in a member because launchAsync returns before the user has picked, and
    // destroying it would close the dialog. A new request therefore replaces one that is still
    // open.
    stateFileChooser = makeStateChooser(title);
    stateFileChooser->launchAsync(flags,
                                  [this, action = std::move(action)](const juce::FileChooser& chooser)
                                  {
                                      const auto file = chooser.getResult();
                                      // An empty file means the user cancelled: neither the
                                      // remembered path nor the state changes.
                                      if (file == juce::File())
                                          return;
                                      // Remembered before the action runs, so the next chooser
                                      // starts at this file even if saving or loading it fails.
                                      rememberStateFile(file);
                                      action(file);
                                  });
}

bool CustomStandalonePluginHolder::saveStateTo(const juce::File& file)
{
    juce::MemoryBlock block;
    if (processor != nullptr)
        processor->getStateInformation(block);
    // A missing processor ends in the same warning as a failed write, and the file is then not
    // touched.
    if (processor != nullptr && statefile::replaceFileContents(file, block.getData(), block.getSize()))
        return true;
    showWarning("Error whilst saving", "Couldn't write to the specified file!");
    return false;
}

bool CustomStandalonePluginHolder::loadStateFrom(const juce::File& file)
{
    juce::MemoryBlock block;
    // The whole file is read before the processor sees any of it, so a failed read leaves the
    // current state as it was.
    if (!statefile::readWholeFile(file, block))
    {
        showWarning("Error whilst loading", "Couldn't read from the specified file!");
        return false;
    }
    if (processor != nullptr)
        processor->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    return true;
}

void CustomStandalonePluginHolder::showWarning(const juce::String& title, const juce::String& message)
{
    // Returns at once, so saveStateTo and loadStateFrom report failure to their caller while the
    // box is still open.
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message);
}
} // namespace vocalith

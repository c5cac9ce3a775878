// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "standalone/CustomStandalonePluginHolder.h"

#include "editor/TransvoxAudioProcessorEditor.h"
#include "standalone/SettingsComponent.h"
#include "standalone/StateFile.h"

#include <atomic>
#include <climits>

namespace vocalith
{
namespace
{
// Holds the voice processor and connects it to the audio and MIDI devices, the settings and the
// virtual microphone. On the audio thread each block passes through the mute switch, then the
// player that runs the processor, and the first output channel is then pushed to the microphone.
// The remaining work sets this path up, changes it or takes it down, and moves processor state to
// and from the settings or a file. The player uses the processor without owning it, so it has to
// be detached before the processor is deleted. Most settings access is guarded, since the holder
// also works with no settings at all.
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

    void setValue(const juce::var& newValue) override
    {
        // exchange() hands back the old value, so listeners hear only of real changes, and the
        // false lets them hear of it asynchronously. Relaxed order is enough because no other data
        // is published through this flag.
        const bool mute = static_cast<bool>(newValue);
        if (muted.exchange(mute, std::memory_order_relaxed) != mute)
            sendChangeMessage(false);
    }

    bool isMuted() const noexcept { return muted.load(std::memory_order_relaxed); }

private:
    // The input starts muted and stays so until restoreDeviceSettings() sets the stored value;
    // without settings nothing there changes it.
    std::atomic<bool> muted{true};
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
    // The processor comes first because setupAudioDevices() asks it for its channel counts when no
    // channel configuration was given.
    createProcessor();
    if (preferredSetupOptions != nullptr)
        options = *preferredSetupOptions;
    // A device may start running in here. The player has no processor yet and gives silence until
    // startProcessing() below.
    setupAudioDevices();
    // Before any device prepares the processor: the first engine then starts
    // with the restored curve.
    restoreProcessorState();
    startProcessing();
    deviceFollower = std::make_unique<DeviceFollower>(deviceManager, player);
    deviceManager.addChangeListener(this);
    // The application stores its --virtual-microphone switch under this same key before it creates
    // the window, so the switch takes effect here.
    microphoneWanted = settings != nullptr && settings->getBoolValue(virtualMicrophoneKey, false);
    // By now the device has been opened, so the microphone can start at the device's rate.
    applyVirtualMicrophone();
}

CustomStandalonePluginHolder::~CustomStandalonePluginHolder()
{
    // The follower was given the device manager and the player, so it goes while both are still
    // whole.
    deviceFollower = nullptr;
    deviceManager.removeChangeListener(this);
    // An open settings dialog points at our device manager and mute value.
    delete settingsDialog.getComponent();
    // The audio callback is still registered at this point; deleteProcessor() detaches the player
    // first, so later blocks find no processor instead of a deleted one.
    deleteProcessor();
    shutDownAudioDevices();
}

void CustomStandalonePluginHolder::createProcessor()
{
    // The wrapper type is a global. It reads standalone only while the processor and its editor
    // hook are set up, and goes back to undefined straight after.
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
    processor = makeProcessor();
    provideEditorFor(*processor);
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;

    processor->disableNonMainBuses();
    // Provisional values until a device starts; this call only records them and does not prepare
    // the processor.
    processor->setRateAndBufferSizeDetails(44100, 512);

    // Sound can run from the output back into the input only if both exist: 1 in and 2 out gives
    // true, 0 in gives false. The counts may come from the processor's main buses, so this has to
    // follow its creation.
    processorHasPotentialFeedbackLoop = preferredInputChannels() > 0 && preferredOutputChannels() > 0;
}

void CustomStandalonePluginHolder::deleteProcessor()
{
    // The player swaps processors under the lock its audio callback takes, so once this returns no
    // block is using the old one.
    stopProcessing();
    processor = nullptr;
}

// If a device is already running, the player prepares the processor with that device's rate and
// block size before using it.
void CustomStandalonePluginHolder::startProcessing() { player.setProcessor(processor.get()); }

void CustomStandalonePluginHolder::stopProcessing() { player.setProcessor(nullptr); }

int CustomStandalonePluginHolder::preferredInputChannels() const
{
    // A given configuration wins over the processor, and only its first entry counts.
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
    // The state is binary and the settings hold text, hence Base64. This changes the settings in
    // memory; writing the file is left to their owner.
    settings->setValue(filterStateKey, block.toBase64Encoding());
}

void CustomStandalonePluginHolder::restoreProcessorState()
{
    if (settings == nullptr || processor == nullptr)
        return;
    juce::MemoryBlock block;
    // Only text that decodes to at least one byte reaches the processor; otherwise it keeps its
    // defaults.
    if (block.fromBase64Encoding(settings->getValue(filterStateKey)) && block.getSize() > 0)
        processor->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

// The stored state is removed as well, so the next start does not bring the old one back unless a
// state has been saved since. The caller must have removed the editor beforehand and must call
// startProcessing() afterwards.
void CustomStandalonePluginHolder::replaceWithDefaultProcessor()
{
    deleteProcessor();
    if (settings != nullptr)
        settings->removeValue(filterStateKey);
    createProcessor();
}

void CustomStandalonePluginHolder::setupAudioDevices()
{
    // Registered before the devices are opened, so that audioDeviceAboutToStart() can size the
    // silent buffer ahead of the first block.
    deviceManager.addAudioCallback(this);
    // The empty identifier stands for every enabled MIDI input.
    deviceManager.addMidiInputDeviceCallback({}, &player);
    restoreDeviceSettings();
}

void CustomStandalonePluginHolder::shutDownAudioDevices()
{
    // Saved first, while the device set-up is still in place.
    saveDeviceSettings();
    deviceManager.removeMidiInputDeviceCallback({}, &player);
    deviceManager.removeAudioCallback(this);
}

void CustomStandalonePluginHolder::saveDeviceSettings()
{
    if (settings == nullptr)
        return;
    // This is null when no device was ever explicitly chosen. Storing the null clears the key, and
    // the next start then falls back to the default device.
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
        // Set before the device opens, so a stored mute already holds for the first block.
        // Settings without this key give an unmuted input.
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
    // Muting swaps the input for silence and does not skip the player, so the processor keeps
    // running and MIDI is still handled.
    if (muteSource->isMuted())
    {
        // With a silent buffer of 2 channels by 512 samples, a block of 2 by 256 fits and one of 2
        // by 1024 does not. Enlarging the buffer here would allocate on the audio thread.
        if (numInputChannels <= silentInput.getNumChannels() && numSamples <= silentInput.getNumSamples())
        {
            silentInput.clear();
            inputChannelData = silentInput.getArrayOfReadPointers();
        }
        else
        {
            // A device delivering more than it announced: no input channels
            // at all also gives the processor silence, without allocating.
            numInputChannels = 0;
        }
    }
    // The player fills the output buffers, so the push to the microphone has to come after it.
    player.audioDeviceIOCallbackWithContext(inputChannelData, numInputChannels, outputChannelData,
                                            numOutputChannels, numSamples, context);
    // Both outputs carry the converted voice; the microphone takes the first.
    if (numOutputChannels > 0)
        virtualMicrophone.push(outputChannelData[0], numSamples);
}

void CustomStandalonePluginHolder::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    // The callback receives only the active channels, so the set bits are counted: with inputs 0
    // and 2 active the buffer gets 2 channels. Allocating here keeps the callback free of it.
    silentInput.setSize(device->getActiveInputChannels().countNumberOfSetBits(),
                        device->getCurrentBufferSizeSamples());
    silentInput.clear();
    // This prepares the processor, if the player has one, for the device's rate and block size.
    player.audioDeviceAboutToStart(device);
    player.setMidiOutput(deviceManager.getDefaultMidiOutput());
}

void CustomStandalonePluginHolder::audioDeviceStopped()
{
    // The MIDI output belongs to the device manager, so the player drops its pointer to it when
    // the device stops.
    player.setMidiOutput(nullptr);
    player.audioDeviceStopped();
    silentInput.setSize(0, 0);
}

juce::String CustomStandalonePluginHolder::setVirtualMicrophoneEnabled(bool enabled)
{
    // The wish is kept and stored whether or not the start succeeds, so it is tried again at the
    // next launch. The returned text is empty when there was no problem, which includes switching
    // off.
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
        virtualMicrophone.stop();
        microphoneProblem = {};
        return;
    }
    // Null when no device is open. The microphone is then started at the fallback rate and with an
    // empty device name.
    auto* device = deviceManager.getCurrentAudioDevice();
    const double rate = device != nullptr ? device->getCurrentSampleRate() : rateWithoutDevice;
    // Type and name are joined, so a device "Default" of type "ALSA" becomes "ALSA: Default".
    const auto deviceName =
        device != nullptr ? (device->getTypeName() + ": " + device->getName()).toStdString() : std::string();
    microphoneProblem = virtualMicrophone.start(rate, deviceName);
}

void CustomStandalonePluginHolder::openAudioSettings()
{
    if (processor == nullptr)
        return;

    // The extremes start reversed so that the first count replaces both. A configuration of 1
    // input and a bus that defaults to 2 give a minimum of 1 and a maximum of 2.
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
    // If no count was folded in, the minimum is still INT_MAX and the maximum 0; this brings the
    // minimum down to 0.
    minIns = juce::jmin(minIns, maxIns);
    minOuts = juce::jmin(minOuts, maxOuts);

    juce::DialogWindow::LaunchOptions dialog;
    // The dialog owns the component, which works directly on this holder and its device manager.
    dialog.content.setOwned(new SettingsComponent(*this, deviceManager, minIns, maxIns, minOuts, maxOuts));
    dialog.content->setSize(500, 580);
    dialog.dialogTitle = "Audio/MIDI Settings";
    dialog.dialogBackgroundColour =
        dialog.content->getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId);
    dialog.escapeKeyTriggersCloseButton = true;
    dialog.useNativeTitleBar = true;
    dialog.resizable = false;
    // At most one settings dialog is open: an earlier one is deleted here, and if it was already
    // closed the pointer is null and nothing happens.
    delete settingsDialog.getComponent();
    settingsDialog = dialog.launchAsync();
}

juce::File CustomStandalonePluginHolder::initialStateFile() const
{
    const auto path = settings != nullptr ? settings->getValue(lastStateFileKey) : juce::String();
    // Only an absolute path is used, as juce::File expects one; otherwise the chooser opens in the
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
    // Kept in a member because the chooser must live on after this function returns, until the
    // user has answered. A new request destroys the previous chooser.
    stateFileChooser = makeStateChooser(title);
    stateFileChooser->launchAsync(flags,
                                  [this, action = std::move(action)](const juce::FileChooser& chooser)
                                  {
                                      const auto file = chooser.getResult();
                                      // An empty file means the user cancelled; neither the
                                      // remembered path nor the processor is touched.
                                      if (file == juce::File())
                                          return;
                                      // Remembered before the action runs, so the next chooser
                                      // starts from this file even if saving or loading fails.
                                      rememberStateFile(file);
                                      action(file);
                                  });
}

bool CustomStandalonePluginHolder::saveStateTo(const juce::File& file)
{
    juce::MemoryBlock block;
    if (processor != nullptr)
        processor->getStateInformation(block);
    // Having no processor counts as a failed save: the file is left alone and the same warning
    // appears.
    if (processor != nullptr && statefile::replaceFileContents(file, block.getData(), block.getSize()))
        return true;
    showWarning("Error whilst saving", "Couldn't write to the specified file!");
    return false;
}

bool CustomStandalonePluginHolder::loadStateFrom(const juce::File& file)
{
    juce::MemoryBlock block;
    // The whole file is read before the processor is touched, so a failed read leaves the current
    // voice settings as they were.
    if (!statefile::readWholeFile(file, block))
    {
        showWarning("Error whilst loading", "Couldn't read from the specified file!");
        return false;
    }
    if (processor != nullptr)
        processor->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    // True means that the file was read; setStateInformation() returns nothing that could tell
    // whether the processor accepted the data.
    return true;
}

void CustomStandalonePluginHolder::showWarning(const juce::String& title, const juce::String& message)
{
    // The box does not block, so saveStateTo() and loadStateFrom() return false while it is still
    // on screen.
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message);
}
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "standalone/DeviceReconnector.h"

namespace vocalith
{
DeviceReconnector::DeviceReconnector(juce::AudioDeviceManager& deviceManager, Callbacks callbacksToUse)
    : devices(deviceManager), callbacks(std::move(callbacksToUse))
{
    startTimer(1000);
}

DeviceReconnector::~DeviceReconnector() { stopTimer(); }

bool DeviceReconnector::deviceRuns() const
{
    auto* device = devices.getCurrentAudioDevice();
    return device != nullptr && device->isOpen();
}

void DeviceReconnector::check()
{
    if (deviceRuns())
    {
        // Back by itself, or the user chose another device meanwhile.
        setStatus({});
        lastRunning = devices.getAudioDeviceSetup();
        lastRunningType = devices.getCurrentAudioDeviceType();
        if (callbacks.running != nullptr)
            callbacks.running();
        return;
    }
    // A server gone leaves the manager holding a closed device; a device the
    // user switched off ("none") leaves it none, and stays off.
    auto* device = devices.getCurrentAudioDevice();
    const bool reconnecting = currentStatus.isNotEmpty();
    if (!lastRunning.has_value() || (!reconnecting && device == nullptr))
        return;
    if (!reconnecting)
    {
        lostAt = juce::Time::getMillisecondCounterHiRes();
        const auto name = lastRunning->outputDeviceName.isNotEmpty() ? lastRunning->outputDeviceName
                                                                     : lastRunning->inputDeviceName;
        setStatus("no audio: the " + lastRunningType + " device \"" + name + "\" went away; reconnecting");
        juce::Logger::writeToLog("Audio device lost: " + lastRunningType + " \"" + name + "\"");
    }
    if (!tryToReopen())
        return;
    const double outage = juce::Time::getMillisecondCounterHiRes() - lostAt;
    juce::Logger::writeToLog("Audio device back after " + juce::String(outage / 1000.0, 1) + " s");
    setStatus({});
    if (callbacks.reconnected != nullptr)
        callbacks.reconnected();
}

bool DeviceReconnector::tryToReopen()
{
    // The dead device goes first: the manager would only reopen it, and its
    // server connection is gone.
    devices.closeAudioDevice();
    auto* type = devices.getCurrentDeviceTypeObject();
    if (type == nullptr || type->getTypeName() != lastRunningType)
        return false;
    type->scanForDevices();
    const auto listed = [type](const juce::String& name, bool input)
    { return name.isEmpty() || type->getDeviceNames(input).contains(name); };
    if (!listed(lastRunning->inputDeviceName, true) || !listed(lastRunning->outputDeviceName, false))
        return false;
    auto setup = *lastRunning;
    return devices.setAudioDeviceSetup(setup, true).isEmpty() && deviceRuns();
}

void DeviceReconnector::setStatus(const juce::String& text)
{
    if (text == currentStatus)
        return;
    currentStatus = text;
    if (callbacks.statusChanged != nullptr)
        callbacks.statusChanged(currentStatus);
}
} // namespace vocalith

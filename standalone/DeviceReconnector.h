// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <optional>

namespace vocalith
{
// Brings a lost audio device back. A JACK server that dies (or PipeWire,
// under its JACK layer) closes the app's device behind its back; the device
// manager keeps the dead device and never opens it again. Once a second this
// looks whether the device that ran is still open; when it is not, it says so
// and tries the same set-up again (names, rate, block, channels), rescanning
// the device type first, since the server's client list went with it.
// Only a device that once opened is brought back: an app that started
// without one, or whose device the user switched off, waits for the user's
// choice, as before.
// Thread rules: message thread only (a 1 s timer); the callbacks run there.
class DeviceReconnector : private juce::Timer
{
public:
    struct Callbacks
    {
        // The line the window shows; empty while all is well.
        std::function<void(const juce::String&)> statusChanged;
        // The device runs again, freshly started.
        std::function<void()> reconnected;
        // Each look that finds the device running.
        std::function<void()> running;
    };

    DeviceReconnector(juce::AudioDeviceManager& deviceManager, Callbacks callbacks);
    ~DeviceReconnector() override;

    // Empty while the device runs (or none was ever open); else what the user is told.
    const juce::String& status() const { return currentStatus; }

    // One look, as the timer takes it; tests call it directly.
    void check();

private:
    void timerCallback() override { check(); }
    bool deviceRuns() const;
    bool tryToReopen();
    void setStatus(const juce::String& text);

    juce::AudioDeviceManager& devices;
    Callbacks callbacks;
    // The set-up of the device while it last ran: what comes back.
    std::optional<juce::AudioDeviceManager::AudioDeviceSetup> lastRunning;
    juce::String lastRunningType;
    juce::String currentStatus;
    double lostAt = 0.0; // ms, when the loss was noticed
};
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "processor/TransvoxAudioProcessor.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <optional>

namespace vocalith
{
// Follows what a running device changes on its own. A JACK server (or
// PipeWire through its JACK layer) may change its block length and its sample
// rate at any time without telling the app: new block lengths need no new
// engine (the processor's queue takes blocks of any length; one that breaks
// the steady length it was prepared for makes the queue one hop long, and the
// latency the processor reports follows), but a new rate needs an engine
// built for it, so the device's callback (which prepares the player) is
// started afresh then, under the device manager's callback lock as when a
// device starts.
// Also works out the latency the user gets: the device's own input and
// output latency (a JACK server's counts its periods: one in, and two out
// when it runs asynchronously, as jackd does by default; a PipeWire null
// sink none), the processor's hop queue and the voice engine's own delay.
// Thread rules: message thread (a 250 ms timer polls the device).
class DeviceFollower : private juce::Timer
{
public:
    struct Latency
    {
        double sampleRate = 0.0;
        int deviceBlock = 0;  // samples
        int deviceInput = 0;  // samples, as the device reports them
        int deviceOutput = 0; // samples, as the device reports them
        int queue = 0;        // samples
        int engine = 0;       // samples

        double totalMilliseconds() const;
        // "Latency: 20.8 ms (device in 2.7 + out 5.3 + queue 1.3 + voice engine 11.5 ms; block 2.7 ms)"
        juce::String describe() const;
    };

    DeviceFollower(juce::AudioDeviceManager& deviceManager, juce::AudioProcessorPlayer& player,
                   juce::AudioIODeviceCallback& deviceCallback);
    ~DeviceFollower() override;

    // Re-prepares the player's processor if the running device's sample rate
    // is no longer the one it was prepared with. True when it did.
    bool followSampleRate(juce::AudioIODevice& device);

    // With the device manager's current device; nothing while no device runs
    // or no processor has an engine.
    std::optional<Latency> currentLatency() const;
    std::optional<Latency> latencyWith(juce::AudioIODevice& device) const;

private:
    void timerCallback() override;
    void followQueueLatency();

    juce::AudioDeviceManager& devices;
    juce::AudioProcessorPlayer& player;
    juce::AudioIODeviceCallback& callback;
};
} // namespace vocalith

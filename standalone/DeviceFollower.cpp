// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "standalone/DeviceFollower.h"

namespace vocalith
{
// Keeps the processor in step with whichever device is current at each timer tick, and acts only
// on a difference. A changed sample rate restarts the device callback first; the latency check
// comes after it in the same tick and so sees the processor as the restart left it. The latency
// figures are worked out on request from the same device and processor, as sample counts sharing
// one rate. The manager, player and callback are held by reference and must outlive this object.
double DeviceFollower::Latency::totalMilliseconds() const
{
    // The device block is left out of the sum. At 48000 Hz, 128 in + 256 out + 64 queue + 552
    // engine = 1000 samples, or 20.8 ms.
    return sampleRate > 0.0 ? 1000.0 * (deviceInput + deviceOutput + queue + engine) / sampleRate : 0.0;
}

juce::String DeviceFollower::Latency::describe() const
{
    // Needs a positive rate, which latencyWith() ensures for the values it returns.
    const auto ms = [this](int samples) { return juce::String(1000.0 * samples / sampleRate, 1); };
    return "Latency: " + juce::String(totalMilliseconds(), 1) + " ms (device in " + ms(deviceInput) +
           " + out " + ms(deviceOutput) + " + queue " + ms(queue) + " + voice engine " + ms(engine) +
           " ms; block " + ms(deviceBlock) + " ms)";
}

DeviceFollower::DeviceFollower(juce::AudioDeviceManager& deviceManager,
                               juce::AudioProcessorPlayer& playerToFollow,
                               juce::AudioIODeviceCallback& deviceCallback)
    : devices(deviceManager), player(playerToFollow), callback(deviceCallback)
{
    startTimer(250);
}

DeviceFollower::~DeviceFollower() { stopTimer(); }

void DeviceFollower::timerCallback()
{
    if (auto* device = devices.getCurrentAudioDevice())
        followSampleRate(*device);
    followQueueLatency();
}

void DeviceFollower::followQueueLatency()
{
    // The audio thread lengthens the queue when a block breaks the steady
    // length; the bypass's delay follows the latency the processor reports.
    auto* processor = dynamic_cast<TransvoxAudioProcessor*>(player.getCurrentProcessor());
    // The cast also gives null when the player has no processor, so one test covers that case too.
    if (processor == nullptr || processor->getEngine() == nullptr)
        return;
    const int latency =
        processor->getQueueLatency() + TransvoxAudioProcessor::engineFixedDelay(*processor->getEngine());
    // Comparing first keeps a tick without a change from notifying the host.
    if (latency != processor->getLatencySamples())
        processor->updateHostLatency();
}

bool DeviceFollower::followSampleRate(juce::AudioIODevice& device)
{
    auto* processor = player.getCurrentProcessor();
    // A device that is not playing is left alone, since its next start prepares the callback
    // anyway.
    if (processor == nullptr || !device.isPlaying())
        return false;
    const double rate = device.getCurrentSampleRate();
    if (rate <= 0.0 || rate == processor->getSampleRate())
        return false;
    // As when a device starts: the callback prepares the player (and it the
    // processor) for the device's rate and block length, while no audio
    // callback runs.
    const juce::ScopedLock lock(devices.getAudioCallbackLock());
    callback.audioDeviceAboutToStart(&device);
    return true;
}

std::optional<DeviceFollower::Latency> DeviceFollower::currentLatency() const
{
    if (auto* device = devices.getCurrentAudioDevice())
        return latencyWith(*device);
    return std::nullopt;
}

std::optional<DeviceFollower::Latency> DeviceFollower::latencyWith(juce::AudioIODevice& device) const
{
    auto* processor = dynamic_cast<TransvoxAudioProcessor*>(player.getCurrentProcessor());
    if (processor == nullptr || processor->getEngine() == nullptr)
        return std::nullopt;
    Latency latency;
    latency.sampleRate = device.getCurrentSampleRate();
    latency.deviceBlock = device.getCurrentBufferSizeSamples();
    latency.deviceInput = device.getInputLatencyInSamples();
    latency.deviceOutput = device.getOutputLatencyInSamples();
    latency.queue = processor->getQueueLatency();
    latency.engine = TransvoxAudioProcessor::engineFixedDelay(*processor->getEngine());
    // Without a rate the sample counts cannot become milliseconds, so the caller gets no figures
    // at all.
    if (latency.sampleRate <= 0.0)
        return std::nullopt;
    return latency;
}
} // namespace vocalith

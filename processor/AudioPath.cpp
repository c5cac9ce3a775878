// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/AudioPath.h"

#include "common/VectorOps.h"

#include <algorithm>
#include <cmath>

namespace vocalith
{
namespace
{
float gainFactor(float decibels) { return decibels > -100.0f ? std::pow(10.0f, decibels * 0.05f) : 0.0f; }

constexpr double gainRampSeconds = 0.02;
} // namespace

AudioPath::AudioPath(EngineHost& engineHost, const std::atomic<float>& gainDecibels,
                     const juce::AudioParameterBool& bypassSwitch)
    : engines(engineHost), gainValue(gainDecibels), bypassParameter(bypassSwitch)
{
}

void AudioPath::prepare(double sampleRate, int blockSize, bool steadyBlocks)
{
    dropoutFade.setParameters({sampleRate, 3.0});
    gainRamp.reset(sampleRate, gainRampSeconds);
    gainRamp.setCurrentAndTargetValue(gainFactor(gainValue.load()));
    // Room for the longest latency at this rate: the largest hop (a plug-in's
    // nominal block, or the app's device block) plus the engine's delay with
    // the lowest F0 of the widest range.
    const int largestHop = std::max(blockSize, nominalBlockForRate(sampleRate));
    const int largestEngineDelay =
        (1 << std::min(rateExponent(sampleRate) + 10, 14)) / 2 + static_cast<int>(sampleRate / 50.0) * 2 + 64;
    bypass = std::make_unique<BypassCrossfade>(BypassCrossfade::Parameters{
        largestHop + largestEngineDelay, EngineHost::largestChunk, sampleRate, 10.0});
    engines.prepare(sampleRate, largestHop, steadyBlocks ? blockSize : 0);
    resetRequested.store(false, std::memory_order_relaxed);
}

void AudioPath::forgetThePastIfAsked() noexcept
{
    // A plain load first: the exchange is a locked instruction, and a host
    // with one-sample blocks calls this 48 000 times a second.
    if (resetRequested.load(std::memory_order_relaxed) &&
        resetRequested.exchange(false, std::memory_order_acq_rel))
        forgetThePast();
}

void AudioPath::forgetThePast() noexcept
{
    if (bypass != nullptr)
        bypass->reset();
    dropoutFade.reset();
    gainRamp.setCurrentAndTargetValue(gainRamp.getTargetValue());
    engines.forgetThePast();
}

void AudioPath::process(juce::AudioBuffer<float>& buffer, bool hostBypassed, bool offline)
{
    const int n = buffer.getNumSamples();
    if (buffer.getNumChannels() == 0 || n == 0)
        return;
    float* left = buffer.getWritePointer(0);
    float* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer(1) : nullptr;
    // Chunks bound the bypass's delay line; the queue itself takes any length.
    for (int done = 0; done < n; done += EngineHost::largestChunk)
    {
        const int m = std::min(EngineHost::largestChunk, n - done);
        const bool bypassed = hostBypassed || bypassParameter.get();
        processChunk(left + done, right != nullptr ? right + done : nullptr, m, bypassed, offline);
    }
}

void AudioPath::processChunk(float* left, float* right, int n, bool bypassed, bool offline)
{
    if (bypass != nullptr)
        bypass->writeInput(left, right, n);

    // The latency changes with rebuilds only; most calls find it as it was.
    const int latency = reportedLatency.load(std::memory_order_relaxed);
    if (bypass != nullptr && latency != bypass->getDelay())
        bypass->setDelay(latency);

    // The engine goes on converting while bypassed, so that switching back
    // fades into converted voice, not into an engine starting from silence.
    applyGain(left, n);
    // A one-channel buffer is converted in place: each hop is read before it is written.
    float* converted = right != nullptr ? right : left;
    const auto conversion = engines.convert(left, converted, n, offline);
    if (conversion.startedAfresh)
        dropoutFade.reset(); // nothing before the reset fades out into this block
    if (conversion.converted)
        dropoutFade.passConverted(converted, n);
    else
        dropoutFade.replaceDropout(converted, n);
    if (right != nullptr)
        copyConverted(right, left, n);
    if (bypass != nullptr && (bypassed || !bypass->isFullyProcessed()))
        bypass->mix(left, right, n, bypassed);
}

void AudioPath::copyConverted(const float* from, float* to, int n) noexcept
{
    // One-sample blocks would pay a library copy's setup for a single sample.
    if (n == 1)
        to[0] = from[0];
    else
        vec::copy(from, to, n);
}

void AudioPath::applyGain(float* samples, int n) noexcept
{
    const float decibels = gainValue.load(std::memory_order_relaxed);
    if (decibels != gainDecibelsSeen)
    {
        gainDecibelsSeen = decibels;
        gainFactorSeen = gainFactor(decibels);
    }
    const float target = gainFactorSeen;
    if (gainJumpPending.load(std::memory_order_relaxed) &&
        gainJumpPending.exchange(false, std::memory_order_acq_rel))
        gainRamp.setCurrentAndTargetValue(target);
    gainRamp.setTargetValue(target);
    if (!gainRamp.isSmoothing())
    {
        // Unity changes no sample: skip the pass.
        if (gainRamp.getCurrentValue() != 1.0f)
            vec::scaleInPlace(samples, gainRamp.getCurrentValue(), n);
        return;
    }
    for (int i = 0; i < n; ++i)
        samples[i] *= gainRamp.getNextValue();
}
} // namespace vocalith

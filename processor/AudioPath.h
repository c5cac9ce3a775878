// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "processor/BypassCrossfade.h"
#include "processor/DropoutFade.h"
#include "processor/EngineHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace vocalith
{
// The processor's audio callback: the left input channel, after the input
// gain (ramped over 20 ms), is converted by the engines (EngineHost, one hop
// late) and written to both outputs; a one-channel buffer is converted in
// place. Blocks of any length pass, in runs no longer than the bypass's
// delay line takes. A block that cannot be converted (engine lock busy, no
// engine yet) fades to silence and the next
// converted one fades back in (DropoutFade): the output never carries an
// input channel. Bypassed (the parameter, or the host's own bypass), the
// output is the input delayed by the reported latency, cross-faded both
// ways; the engine keeps converting meanwhile, so switching back fades into
// converted voice.
// Thread rules: process() and forgetThePastIfAsked() on the audio thread
// only; they allocate nothing and wait for no lock in real time (offline the
// engine lock is waited for). prepare() on a control thread while no block
// runs. requestReset(), startNextEngineAtItsGain() and setLatency() from any
// thread: they only set atomics the next block reads.
// Latency: that of the engines and their queue; the bypass is delayed to match.
class AudioPath
{
public:
    AudioPath(EngineHost& engines, const std::atomic<float>& gainDecibels,
              const juce::AudioParameterBool& bypassSwitch);

    // Sizes the bypass's delay line and the engines' queues for this rate
    // and the host's largest block, and forgets any reset asked for.
    // `steadyBlocks`: every block will be blockSize long (the queue plays sooner).
    void prepare(double sampleRate, int blockSize, bool steadyBlocks = false);

    // Forgets the queue, the engines' histories, the input ring, the bypass's
    // delay line and the fades at the start of the next block.
    void requestReset() noexcept { resetRequested.store(true, std::memory_order_release); }
    // A new engine starts from silence: the gain it starts with is the
    // parameter's, not a ramp from the old engine's (a loaded state is in force at once).
    void startNextEngineAtItsGain() noexcept { gainJumpPending.store(true, std::memory_order_release); }
    // The latency reported to the host, which the bypassed output matches.
    void setLatency(int samples) noexcept { reportedLatency.store(samples, std::memory_order_relaxed); }

    void forgetThePastIfAsked() noexcept;
    void process(juce::AudioBuffer<float>& buffer, bool hostBypassed, bool offline);

private:
    void processChunk(float* left, float* right, int n, bool bypassed, bool offline);
    void applyGain(float* samples, int n) noexcept;
    static void copyConverted(const float* from, float* to, int n) noexcept;
    void forgetThePast() noexcept;

    EngineHost& engines;
    const std::atomic<float>& gainValue;
    const juce::AudioParameterBool& bypassParameter;
    juce::SmoothedValue<float> gainRamp{1.0f};
    // The factor of the last Gain seen: hosts with blocks of a few samples
    // would otherwise pay a pow() per call.
    float gainDecibelsSeen = 0.0f;
    float gainFactorSeen = 1.0f;
    std::unique_ptr<BypassCrossfade> bypass; // sized at prepare
    DropoutFade dropoutFade;                 // outside the engine lock: it must work when the lock is busy
    std::atomic<bool> resetRequested{false};
    std::atomic<bool> gainJumpPending{false};
    std::atomic<int> reportedLatency{0};
};
} // namespace vocalith

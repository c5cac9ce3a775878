// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/Buffers.h"
#include "engine/SnapshotRing.h"
#include "engine/VoiceEngine.h"
#include "processor/DropoutFade.h"
#include "processor/HopAligner.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// The plug-in processor: eight parameters, the audio callback, the building
// and replacing of the voice engine, and the saved state.
//
// Audio path: the left input channel, after the input gain, is converted and
// written to both outputs. A one-channel buffer is converted in place.
// Blocks of any length, changing from call to call and longer than prepared,
// pass through a one-hop queue (HopAligner), in plug-ins, the desktop app and
// offline renderers alike: every sample is converted, one hop late. A block
// that cannot be converted (engine lock busy, no engine, an exception) fades
// to silence and the next converted one fades back in (DropoutFade): the
// output never carries an input channel.
// Inside plug-ins the hop depends on Quality and the sample rate only, not on
// the host's maximum block; the reported latency is the queue plus the
// engine's delay fixed by the configuration.
// A state loaded into a running processor rebuilds the engine, so that the
// loaded settings and curve are in force at once.
// Thread rules: processBlock() on the audio thread only; it try-locks
// engineLock and leaves a block unconverted when the lock is busy. Everything
// else (prepare, rebuild, state, listeners) on the message thread; callers of
// rebuildEngine() outside prepareToPlay() hold engineLock around it.
class TransvoxAudioProcessor : public juce::AudioProcessor
{
public:
    // Told around every rebuild; implementations take engineLock themselves.
    class ProcessorListener
    {
    public:
        virtual ~ProcessorListener() = default;
        virtual void processorWillRebuild() = 0;
        virtual void processorDidRebuild() = 0;
    };

    TransvoxAudioProcessor();
    ~TransvoxAudioProcessor() override;

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "Vocalith"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // Builds a new engine from the current parameter values and replaces the
    // old one; the user's curve is carried over through the state tree.
    void rebuildEngine();

    // Tells the host the latency of the current engine: its hop queue plus
    // the engine's own delay fixed by the configuration. A host may react at
    // once, re-preparing the plug-in, so call it after a rebuild once
    // engineLock is released; prepareToPlay() and setStateInformation() do.
    void updateHostLatency();

    // Samples of delay the hop queue adds (one hop); 0 before the first rebuild.
    int getQueueLatency() const { return queueLatency.load(std::memory_order_relaxed); }

    // The most recent input, oldest sample first, as it stood between two
    // blocks (null before the first rebuild). Message thread.
    FloatBuffer* latestInput();

    VoiceEngine* getEngine() { return engine.get(); }
    std::mutex& getEngineLock() { return engineLock; }
    juce::AudioProcessorValueTreeState& getValueTreeState() { return parameters; }
    std::vector<ProcessorListener*>& getListeners() { return listeners; }
    float getGain() const { return gain.load(std::memory_order_relaxed); }
    void setGain(float decibels) { gain.store(decibels, std::memory_order_relaxed); }
    int getBlockSize() const { return blockSize; }

    // True when a plug-in wrapper created this processor: the hop then
    // follows a nominal block for the sample rate, not the host's maximum.
    bool isPlugIn() const;

    // The block a plug-in's hop is derived from: 512 samples at 44.1/48 kHz,
    // doubled per octave above.
    static int nominalPlugInBlock(double sampleRate);

    // The engine's delay in device samples that its configuration fixes: the
    // synthesizer's mark delay and longest period, and the period at the
    // centre of the F0 search range (the voice's own period varies around it).
    static int engineFixedDelay(const VoiceEngine& engine);

    // A parameter's real (denormalised) value, by ID.
    float parameterValue(const char* id) const;

    // The pitch-tracking choice of the state tree: Refined for a new
    // instance, Classic for a loaded state that does not name one. Like the
    // Quality, a change takes effect at the next rebuild. Message thread.
    bool usesRefinedPitchTracking() const;
    void setRefinedPitchTracking(bool refined);

private:
    static BusesProperties stereoBuses();
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    void notifyWillRebuild();
    void notifyDidRebuild();
    void saveCurveToState();
    void keepParametersMissingFrom(juce::ValueTree& tree);
    bool convertBlock(juce::AudioBuffer<float>& buffer, int numSamples);
    void putLoadedStateInForce();

    juce::AudioProcessorValueTreeState parameters;
    std::mutex engineLock;
    std::unique_ptr<FloatBuffer> snapshot;
    std::unique_ptr<SnapshotRing> inputRing;
    std::unique_ptr<VoiceEngine> engine;
    std::unique_ptr<HopAligner> hopAligner;
    std::vector<ProcessorListener*> listeners;
    int blockSize = 512;
    std::atomic<float> gain{0.0f};
    std::atomic<int> queueLatency{0};
    DropoutFade dropoutFade; // audio thread, outside engineLock: it must work when the lock is busy

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TransvoxAudioProcessor)
};

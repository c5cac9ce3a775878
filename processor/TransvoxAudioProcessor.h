// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Buffers.h"
#include "engine/VoiceEngine.h"
#include "processor/BypassCrossfade.h"
#include "processor/DropoutFade.h"
#include "processor/EngineHost.h"
#include "processor/ProcessorStateCodec.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vocalith
{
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
//
// Parameter flow, one place for every source (editor, host, state load):
// Pitch and Gain are read by the audio thread each block (gain ramped over
// 20 ms); a Formant change shifts the curve on the message thread, as the
// Formant slider does; a change of Quality, the F0 range, the noise gate or
// the whisper threshold schedules one rebuild on the message thread, once
// the values have rested for 50 ms, keeping the user's curve. The editor
// holds rebuilds while its configuration window is open.
// A rebuild while audio runs leaves no gap: the new engine is built outside
// engineLock and primed with the recent input; the audio thread keeps the
// old one converting the same input through the new one's warm-up, then
// cross-fades into the new one (EngineHandover). The old engine is freed off
// the audio thread, at the next rebuild or timer tick.
// Bypass: a parameter of its own (outside the saved state); the bypassed
// output is the input delayed by the reported latency, crossfaded both ways.
// The engine keeps converting while bypassed, so switching back fades into
// converted voice.
// Offline (isNonRealtime(): a host's bounce, the render tool) nothing depends
// on when the message thread runs: each block first puts in force the
// changes it sees (the Formant's curve shift, a rebuild at once, without the
// settling time; on the message thread while an editor is open, the block
// waiting for it), waits for the curve table, and waits for engineLock
// rather than dropping a block; the timer leaves the changes to the blocks.
// The same input, settings and automation give the same samples.
// Thread rules: processBlock() on the audio thread only. It try-locks
// engineLock only for a block that runs the engine (one that completes a hop,
// follows a reset or a rebuild) and leaves such a block unconverted when the
// lock is busy; other blocks only move samples through the queue, which the
// audio thread owns. A rebuild never frees what those blocks touch. Every
// other call may come from any thread (hosts prepare, release, reset, save
// and load states on threads of their own while the message thread's timer
// runs) and runs under controlLock, so that the curve, the engine hand-over
// and the parameter tree are never worked on by two threads at once; the
// timer skips a tick while a host call runs. A rebuild asked for on another
// thread runs there at once while no listener (editor) is registered, else
// it is posted to the message thread, where the editor's views live.
// Listener calls on the message thread. Callers of rebuildEngine() hold
// engineLock around it, on the message thread or under controlLock.
class TransvoxAudioProcessor : public juce::AudioProcessor,
                               private juce::Timer,
                               private juce::AudioProcessorValueTreeState::Listener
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
    // Forgets the queue, the engine's histories, the input ring, the bypass's
    // delay line and the fades, as after a transport jump. Safe from any
    // thread: it only raises a flag; the audio thread does the work, without
    // allocating, at the start of its next block.
    void reset() override;
    // Entering offline rendering starts a bounce, which begins from a fresh
    // state (as after reset()) whatever played before: LV2 hosts say so only
    // through the free-wheeling port, with no reset, and every export must
    // give the same samples.
    void setNonRealtime(bool offline) noexcept override;
    // The Bypass parameter, which hosts take for their bypass switch; none in
    // LV2, where the host's `enabled` port is that switch (the wrapper would
    // otherwise set the parameter from the port every block, undoing its
    // automation). There either one bypasses.
    juce::AudioProcessorParameter* getBypassParameter() const override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    // A host's own bypass: the same delayed, cross-faded output as the parameter's.
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;

    // The editor lives in a layer above the processor: the front ends that
    // show one (the app, the plug-ins) hand the processor a factory for it.
    // Without one, the processor has no editor (the render tool, most tests).
    using EditorFactory = std::function<juce::AudioProcessorEditor*(TransvoxAudioProcessor&)>;
    void setEditorFactory(EditorFactory factory) { editorFactory = std::move(factory); }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return editorFactory != nullptr; }

    const juce::String getName() const override { return "Vocalith"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    // The programs are the factory voices (FactoryVoices.h), so that hosts
    // list them as programs and presets; choosing one applies the voice
    // through the state load. Defined in ProcessorPrograms.cpp.
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // Builds a new engine from the current parameter values and replaces the
    // old one; the user's curve is carried over through the state tree.
    // The caller holds engineLock (the whole build then runs under it).
    void rebuildEngine();

    // The one way to put the current parameters in force: listeners told
    // before, the rebuild under engineLock, listeners told after, the host
    // told the new latency. Message thread.
    void applySettingsAndRebuild();

    // While held, changes of the rebuild parameters wait (the configuration
    // window edits them and rebuilds when it closes). Message thread.
    void holdRebuilds(bool held)
    {
        const std::lock_guard<std::recursive_mutex> control(controlLock);
        rebuildsHeld = held;
    }

    void addListener(ProcessorListener* listener);
    void removeListener(ProcessorListener* listener);
    bool hasListeners() const { return listenerCount.load() > 0; }

    // Tells the host the latency of the current engine: its hop queue plus
    // the engine's own delay fixed by the configuration. A host may react at
    // once, re-preparing the plug-in, so call it after a rebuild once
    // engineLock is released; prepareToPlay() and setStateInformation() do.
    void updateHostLatency();

    // Samples of delay the hop queue adds (one hop); 0 before the first rebuild.
    int getQueueLatency() const { return engines.getQueueLatency(); }

    // The most recent input, oldest sample first, as it stood between two
    // blocks (null before the first rebuild). Message thread.
    FloatBuffer* latestInput();

    VoiceEngine* getEngine() { return engines.getNewest(); }
    std::mutex& getEngineLock() { return engines.getLock(); }
    juce::AudioProcessorValueTreeState& getValueTreeState() { return parameters; }
    // The Gain parameter in dB; setting it is a parameter change like any other.
    float getGain() const { return parameterValue("gain"); }
    void setGain(float decibels);
    int getBlockSize() const { return blockSize; }

    // True when a plug-in wrapper created this processor: the hop then
    // follows a nominal block for the sample rate, not the host's maximum.
    bool isPlugIn() const;

    // The block a plug-in's hop is derived from: 512 samples at 44.1/48 kHz,
    // doubled per octave above.
    static int nominalPlugInBlock(double sampleRate);

    // The engine's delay in device samples that its configuration fixes (see
    // engineDelayOf: the voice's own period moves the real delay around it).
    static int engineFixedDelay(const VoiceEngine& engine);

    // The latency (queue and engine, device samples at the current rate, 48 kHz
    // before the first prepare) the current parameters would give at the next
    // rebuild, with low or standard latency: what the configuration window
    // shows while the user edits. Message thread.
    int latencyOfSettings(bool lowLatency) const;
    // The rate latencyOfSettings() counts in: the last prepare's, else 48 kHz. Any thread.
    double latencyRate() const;

    // A parameter's real (denormalised) value, by ID.
    float parameterValue(const char* id) const;

    // The pitch-tracking choice of the state tree: Refined for a new
    // instance, Classic for a loaded state that does not name one. Like the
    // Quality, a change takes effect at the next rebuild. Message thread.
    bool usesRefinedPitchTracking() const;
    void setRefinedPitchTracking(bool refined);

    // The latency choice of the state tree: low for a new instance, standard
    // for a loaded state that does not name one. Low latency needs refined
    // tracking; with Classic it has no effect. Takes effect at the next
    // rebuild. Message thread.
    bool usesLowLatency() const;
    void setLowLatency(bool low);

private:
    static BusesProperties stereoBuses();
    EngineSettings currentEngineSettings() const;
    void notifyWillRebuild();
    void notifyDidRebuild();
    void processAudio(juce::AudioBuffer<float>& buffer, bool hostBypassed);
    void processChunk(float* left, float* right, int n, bool hostBypassed);
    void applyGain(float* samples, int n) noexcept;
    static void copyConverted(const float* from, float* to, int n) noexcept;
    bool convertChunk(const float* voice, float* converted, int n);
    void forgetThePastOutsideTheLock() noexcept;
    std::unique_ptr<VoiceEngine> buildEngine();
    void installEngine(std::unique_ptr<VoiceEngine> newEngine);
    void rebuildOutsideTheEngineLock();
    void putLoadedStateInForce();
    void rebuildFromAnyThread();
    void putChangesInForceAtThisBlock();
    void putChangesInForce();
    bool changesWaiting() const;
    void timerCallback() override;
    void followFormant();
    void parameterChanged(const juce::String& parameterID, float newValue) override;
    void rebuildWhenSettled();

    // The five values an engine is built from.
    struct RebuildSettings
    {
        float values[5] = {};
        bool operator==(const RebuildSettings& other) const;
        bool operator!=(const RebuildSettings& other) const { return !(*this == other); }
    };
    RebuildSettings currentRebuildSettings() const;

    juce::AudioProcessorValueTreeState parameters;
    ProcessorStateCodec stateCodec; // under controlLock
    // Every call but the audio thread's, one at a time: the message thread's
    // timer, listener and editor calls, and the host's prepare, state and
    // editor calls from whatever thread it makes them on. Taken before
    // engineLock, never while holding it; never by the audio thread.
    mutable std::recursive_mutex controlLock;
    double preparedRate = 0.0; // the rate of the last prepare; under controlLock
    EngineHost engines;
    std::vector<ProcessorListener*> listeners;
    EditorFactory editorFactory;
    std::atomic<int> listenerCount{0};
    int blockSize = 512;
    DropoutFade dropoutFade; // audio thread, outside engineLock: it must work when the lock is busy

    // Parameter flow. Audio thread: the live values and the gain ramp.
    std::atomic<float>* gainValue = nullptr;
    std::atomic<float>* pitchValue = nullptr;
    std::atomic<float>* formantValue = nullptr;
    juce::AudioParameterBool* bypassParameter = nullptr; // owned by the AudioProcessor base
    juce::SmoothedValue<float> gainRamp{1.0f};
    // The factor of the last Gain seen: hosts with blocks of a few samples
    // would otherwise pay a pow() per call.
    float gainDecibelsSeen = 0.0f;
    float gainFactorSeen = 1.0f;
    std::unique_ptr<BypassCrossfade> bypass; // sized at prepare; audio thread
    std::atomic<bool> resetRequested{false}; // any thread -> audio thread
    // A new engine starts from silence: the gain it starts with is the
    // parameter's, not a ramp from the old engine's (a loaded state is in force at once).
    std::atomic<bool> gainJumpPending{false}; // rebuilding thread -> audio thread
    std::atomic<int> reportedLatency{0};
    std::atomic<int> currentProgram{0}; // the factory voice chosen last
    // Under controlLock: what the running engine and curve were made from.
    RebuildSettings builtWith;
    RebuildSettings lastSeen;
    double lastChangeMs = 0.0;
    bool rebuildsHeld = false;
    float appliedFormant = 0.5f;

    JUCE_DECLARE_WEAK_REFERENCEABLE(TransvoxAudioProcessor)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TransvoxAudioProcessor)
};
} // namespace vocalith

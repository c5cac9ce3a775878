// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Buffers.h"
#include "engine/VoiceEngine.h"
#include "processor/AudioPath.h"
#include "processor/EngineHost.h"
#include "processor/ParameterFlow.h"
#include "processor/ProcessorStateCodec.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vocalith
{
// The plug-in processor: what the host and the front ends see. It composes
// the parts that do the work and decides when and on which thread an engine
// is rebuilt:
// - ParameterFactory: the eight parameters (plus Bypass, outside the saved state);
// - ProcessorStateCodec: saving and loading the state, with older blocks' defaults;
// - EngineHost: building engines, handing them to the audio thread, the hop queue;
// - ParameterFlow: Formant following the curve, settled changes rebuilt, offline blocks;
// - AudioPath: the audio callback (gain, dropouts, bypass, reset);
// itself it keeps the host's latency, the listeners told around each
// rebuild, and the editor factory.
// Inside plug-ins the hop depends on Quality and the sample rate only, not on
// the host's maximum block; the reported latency is the queue plus the
// engine's delay fixed by the configuration. A state loaded into a running
// processor rebuilds the engine, so that the loaded settings and curve are
// in force at once. The same input, settings and automation give the same
// samples offline (isNonRealtime(): a host's bounce, the render tool).
// Thread rules: processBlock() on the audio thread only (AudioPath's rules).
// Every other call may come from any thread (hosts prepare, release, reset,
// save and load states on threads of their own while the message thread's
// timer runs) and runs under controlLock, so that the curve, the engine
// hand-over and the parameter tree are never worked on by two threads at
// once; the timer skips a tick while a host call runs. A rebuild asked for
// on another thread runs there at once while no listener (editor) is
// registered, else it is posted to the message thread, where the editor's
// views live. Listener calls on the message thread. Callers of
// rebuildEngine() hold the engine lock around it, on the message thread or
// under controlLock.
class TransvoxAudioProcessor : public juce::AudioProcessor, private juce::Timer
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
        parameterFlow.holdRebuilds(held);
    }

    void addListener(ProcessorListener* listener);
    void removeListener(ProcessorListener* listener);
    // The framework's own listeners (hosts' change notices) stay reachable beside ours.
    using juce::AudioProcessor::addListener;
    using juce::AudioProcessor::removeListener;
    bool hasListeners() const { return listenerCount.load() > 0; }

    // Tells the host the latency of the current engine: its hop queue plus
    // the engine's own delay fixed by the configuration. A host may react at
    // once, re-preparing the plug-in, so call it after a rebuild once
    // engineLock is released; prepareToPlay() and setStateInformation() do.
    void updateHostLatency();

    // Samples of delay the hop queue adds (one hop, less with steady blocks);
    // 0 before the first rebuild.
    int getQueueLatency() const { return engines.getQueueLatency(); }

    // A host that sends every block at the prepared length (a desktop app on
    // one audio device) promises it before its first prepare: the hop queue
    // then plays as soon as each hop is converted (HopAligner), none at all
    // when the block is a whole number of hops. A plug-in host makes no such
    // promise. Message thread, before prepareToPlay().
    void promiseSteadyBlocks() { steadyBlocks = true; }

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
    std::unique_ptr<VoiceEngine> buildEngine();
    void installEngine(std::unique_ptr<VoiceEngine> newEngine);
    void rebuildOutsideTheEngineLock();
    void putLoadedStateInForce();
    void rebuildFromAnyThread();
    void timerCallback() override;

    juce::AudioProcessorValueTreeState parameters;
    // Every call but the audio thread's, one at a time: the message thread's
    // timer, listener and editor calls, and the host's prepare, state and
    // editor calls from whatever thread it makes them on. Taken before the
    // engine lock, never while holding it; never by the audio thread.
    mutable std::recursive_mutex controlLock;
    ProcessorStateCodec stateCodec; // under controlLock
    EngineHost engines;
    ParameterFlow parameterFlow;
    juce::AudioParameterBool* bypassParameter; // owned by the AudioProcessor base
    AudioPath audioPath;
    double preparedRate = 0.0; // the rate of the last prepare; under controlLock
    std::vector<ProcessorListener*> listeners;
    EditorFactory editorFactory;
    std::atomic<int> listenerCount{0};
    int blockSize = 512;
    bool steadyBlocks = false;
    std::atomic<int> currentProgram{0}; // the factory voice chosen last

    JUCE_DECLARE_WEAK_REFERENCEABLE(TransvoxAudioProcessor)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TransvoxAudioProcessor)
};
} // namespace vocalith

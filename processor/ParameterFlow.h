// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "processor/EngineHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <mutex>

namespace vocalith
{
// Puts the parameters that need more than a value read in force, one way for
// every source (editor, host, state load). Pitch and Gain need nothing here:
// the audio thread reads them each block.
// - Formant shifts the newest engine's curve, as the Formant slider does (a
//   change on the message thread at once, others at the next tick).
// - A change of Quality, the F0 range, the noise gate or the whisper
//   threshold asks for one rebuild, once the values have rested for 50 ms;
//   none while rebuilds are held (the configuration window edits them and
//   rebuilds when it closes).
// - Offline (a host's bounce, the render tool) nothing depends on when the
//   message thread runs: each block puts in force the changes it sees,
//   without the settling time, and waits for the curve table; the ticks
//   leave the changes to the blocks.
// Thread rules: tick(), holdRebuilds(), engineBuilt() and stateLoaded()
// under the processor's control lock, from any control thread (tick() from
// the message thread's timer). putChangesInForceAtThisBlock() on the audio
// thread, offline only: it takes the control lock, and while an editor is
// open it hands the work to the message thread, where the editor's views
// live, and waits for it. The Formant listener only tries the control lock
// (it may run inside the parameter tree's own lock): a busy one leaves the
// change to the next tick. `rebuild` runs under the control lock.
class ParameterFlow : private juce::AudioProcessorValueTreeState::Listener
{
public:
    using Rebuild = std::function<void()>;

    ParameterFlow(juce::AudioProcessorValueTreeState& parameters, std::recursive_mutex& controlLock,
                  EngineHost& engines, Rebuild rebuild);
    ~ParameterFlow() override;

    // The timer's work in real time: the Formant followed, a settled change rebuilt.
    void tick();
    void putChangesInForceAtThisBlock(bool editorOpen);
    void holdRebuilds(bool held) { rebuildsHeld = held; }

    // A new engine was built from the current values and curve.
    void engineBuilt();
    // A loaded state's curve already carries its Formant.
    void stateLoaded();

private:
    // The five values an engine is built from.
    struct RebuildSettings
    {
        float values[5] = {};
        bool operator==(const RebuildSettings& other) const;
        bool operator!=(const RebuildSettings& other) const { return !(*this == other); }
    };
    RebuildSettings currentRebuildSettings() const;

    void parameterChanged(const juce::String& parameterID, float newValue) override;
    void followFormant();
    void rebuildWhenSettled();
    bool rebuildWaiting() const;
    bool changesWaiting() const;
    void putChangesInForce();
    void waitForTheCurveTable();

    juce::AudioProcessorValueTreeState& parameters;
    std::recursive_mutex& controlLock;
    EngineHost& engines;
    Rebuild rebuild;
    const std::atomic<float>& formantValue;
    // Under controlLock: what the running engine and curve were made from.
    RebuildSettings builtWith;
    RebuildSettings lastSeen;
    double lastChangeMs = 0.0;
    bool rebuildsHeld = false;
    float appliedFormant = 0.5f;

    JUCE_DECLARE_WEAK_REFERENCEABLE(ParameterFlow)
};
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vkit-editor/CurveProperties.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace vocalith
{
// Saves and loads the processor's state: the parameter tree with the curve
// and the two choices kept as tree properties (pitch tracking, latency), as
// the block described in StateBlock.h. Blocks saved by earlier versions keep
// loading and sounding as they did: a parameter missing from a block keeps
// its value, a value that is no finite number takes the default, a block
// naming no pitch tracking gets Classic and one naming no latency standard
// latency (a new instance has Refined and low latency).
// A loaded curve stays in the tree until the rebuild that puts it in force;
// until then saves take it from there, not from the running engine.
// Thread rules: every call under the processor's control lock, on whatever
// thread the host calls from; never on the audio thread. The running curve
// is read by the caller, which holds the engine lock for it.
class ProcessorStateCodec
{
public:
    explicit ProcessorStateCodec(juce::AudioProcessorValueTreeState& parameters);

    // A new instance's tree: every parameter at its default, children in
    // layout order (the framework would sort them), Refined tracking, low latency.
    void putDefaultsInForce();

    // The block of the current state; the running curve, when given, is
    // written into the tree first.
    juce::MemoryBlock save(const std::vector<vkit::CurvePointData>* runningCurve);

    // Replaces the tree with a block's; false, with nothing changed, when the
    // block is not usable.
    bool load(const void* data, int sizeInBytes);

    // Before a rebuild the running curve goes into the tree, so that the new
    // engine is built with it (unless a loaded curve waits: that is newer).
    void writeCurve(const std::vector<vkit::CurvePointData>& points);
    // The curve the tree holds (fewer than two points: none).
    std::vector<vkit::CurvePointData> curveInTree() const;

    // After a load into a running processor: a curve in the loaded tree waits
    // for the rebuild, which calls loadedCurveInForce().
    void holdLoadedCurveForTheRebuild();
    void loadedCurveInForce() { loadedCurveWaiting = false; }
    bool isLoadedCurveWaiting() const { return loadedCurveWaiting; }

    bool refinedPitchTracking() const;
    void setRefinedPitchTracking(bool refined);
    bool lowLatency() const;
    void setLowLatency(bool low);

private:
    void keepParametersMissingFrom(juce::ValueTree& tree) const;

    juce::AudioProcessorValueTreeState& parameters;
    bool loadedCurveWaiting = false;
};
} // namespace vocalith

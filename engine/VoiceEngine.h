// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Buffers.h"
#include "engine/EngineConfig.h"
#include "engine/FrameResampler.h"
#include "engine/GrainSynthesizer.h"
#include "engine/Oversampler.h"
#include "engine/PitchDetector.h"
#include "vkit/WaveShaper.h"

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace vocalith
{
// Turns one channel of voice into the converted voice, hop by hop:
// pitch detection -> oversampling -> formant update from the curve ->
// pitch-synchronous resynthesis -> resampling back onto the hop.
//
// Contract: process() converts whole hops in place of the output; samples past
// the last whole hop of a block are neither read nor written. A non-finite
// input sample enters the stages as silence, so it cannot poison the filter
// states and the accumulator for good.
// process() cannot throw: its one call outside the engine's stages, the
// curve's valueAt(), reads a table or evaluates the curve with the identity
// mapping, and the listeners it asks (the curve editor) read an atomic flag.
// Thread rules: process() on the audio thread only, under the owner's engine
// lock; setPitchRatio() from any thread without a lock (an atomic the next hop
// reads; the synthesizer's mark ratio is derived from it on the audio thread only).
// Construction and destruction while no hop runs.
// Latency: the synthesizer's delay, G + T + P internal samples (about 37 ms at
// 44.1 kHz for a 200 Hz voice with the lowest F0 at 50 Hz). The engine does
// not report it; its owner does, from engineDelayOf() (EngineConfig.h).
class VoiceEngine
{
public:
    // Everything an engine is built from: one struct for all its stages,
    // filled by makeEngineConfig().
    using Parameters = EngineConfig;

    explicit VoiceEngine(const Parameters& config);
    ~VoiceEngine();

    VoiceEngine(const VoiceEngine&) = delete;
    VoiceEngine& operator=(const VoiceEngine&) = delete;

    // input and output may be the same memory: each hop is read before it is written.
    void process(const float* input, float* output, int count) noexcept;

    // Forgets every stage's history, so that the next hop converts as the
    // first hop of a new engine with the same settings and curve did. The
    // pitch ratio and the curve stay. Allocates nothing; call it where
    // process() may run (the audio thread, or under the engine lock).
    void reset() noexcept;

    void setPitchRatio(float ratio);
    float getPitchRatio() const { return pitchRatio.load(std::memory_order_relaxed); }
    float getFormantRatio() const { return formantRatio.load(std::memory_order_relaxed); }

    vkit::WaveShaper<float>& getCurve() { return *curve; }
    // The pointer through which the engine owns its curve, for the curve
    // editor; read-only, so that nothing outside can replace the curve.
    const std::unique_ptr<vkit::WaveShaper<float>>& getCurveHolder() const { return curve; }
    PitchDetector& getDetector() { return detector; }
    const GrainSynthesizer& getSynthesizer() const { return synthesizer; }

    const EngineConfig& getConfig() const { return config; }
    int getBlockSize() const { return blockSize; }
    int getHop() const { return hop; }
    int getOversamplingOrder() const { return oversamplingOrder; }
    int getOversamplingFactor() const { return factor; }
    int getBaseOrder() const { return baseOrder; }
    int getTableOrder() const { return tableOrder; }
    int getTableSize() const { return tableSize; }
    double getSampleRate() const { return sampleRate; }
    const F0Range& getF0Range() const { return f0Range; }
    std::pair<float, float> getSynthesisRatioBounds() const { return {synthesisRatioMin, synthesisRatioMax}; }
    std::pair<float, float> getOutputRatioBounds() const { return {outputRatioMin, outputRatioMax}; }

    // Where the detected pitch lies between the lowest and the highest F0, on
    // a log axis, clamped to 0..1: the curve's x for the formant update.
    float pitchPosition(float f0) const;

private:
    void processHop(float* hopData) noexcept;
    void updateFormant(float f0) noexcept;
    void updateMarkRatio() noexcept;

    const EngineConfig config;
    const int blockSize;
    const int baseOrder;
    const int tableOrder;
    const int oversamplingOrder;
    const int tableSize;
    const int factor;
    const int hop;
    const double sampleRate;
    const F0Range f0Range;
    const float logLowest;
    const float logHighest;
    const float synthesisRatioMin, synthesisRatioMax;
    const float outputRatioMin, outputRatioMax;
    std::atomic<float> pitchRatio;
    std::atomic<float> formantRatio;
    const float initialFormantRatio;

    FloatBuffer hopBuffer;
    FloatBuffer upsampledBuffer;
    FloatBuffer synthesizedBuffer;
    FrameResampler resampler;
    GrainSynthesizer synthesizer;
    PitchDetector detector;
    Oversampler oversampler;
    std::unique_ptr<vkit::WaveShaper<float>> curve;
};
} // namespace vocalith

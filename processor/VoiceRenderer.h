// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "processor/TransvoxAudioProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vocalith
{
// The settings of an offline conversion, in the units a user sees. Unset
// values keep what the processor holds (its defaults, or a loaded state).
struct RenderSettings
{
    std::optional<float> pitchRatio;          // 0.75..2
    std::optional<float> formantRatio;        // 0.75..2, applied by shifting the curve
    std::optional<float> gainDecibels;        // -6..30
    std::optional<float> quality;             // 0 (Very Low) .. 5 (Ultimate)
    std::optional<float> f0Low;               // Hz, 50..200
    std::optional<float> f0High;              // Hz, 400..2000
    std::optional<float> noiseGateDecibels;   // -60..0
    std::optional<float> zerocrossThreshold;  // 0..100
    std::optional<bool> refinedPitchTracking; // false: Classic
    std::optional<bool> lowLatency;           // false: standard latency
    std::string voice;                        // a factory voice's name, applied before the values above
    int blockSize = 512;                      // 16..16384

    // Empty when every value lies in its range, else a message naming the first one that does not.
    std::string validate() const;
};

// Drives a real TransvoxAudioProcessor as a host does: parameters set,
// prepared with a block size, then processBlock block by block with the voice
// in the left input channel. The output is aligned with the input as the
// engine alone would give it: the processor's hop queue delays it by one hop,
// so the first hop of output is dropped and finish() converts the last hop
// by feeding silence after the input.
// Thread rules: one thread, which must own a JUCE message manager.
class VoiceRenderer
{
public:
    // A saved state block, when given, is loaded first, then the factory
    // voice the settings name; the settings that are set then override both.
    VoiceRenderer(double sampleRate, const RenderSettings& settings,
                  const juce::MemoryBlock* state = nullptr);

    // Converts n samples, any number (longer runs go to the processor in
    // blocks of the prepared size); `right` may be null (silent right input).
    // Writes the output samples that are ready to `out` (fewer than n while
    // the first hop is still queued) and returns their count.
    int processBlock(const float* left, const float* right, float* out, int n);

    // The rest of the output: as many samples as the input held in all,
    // minus those processBlock() returned.
    std::vector<float> finish();

    TransvoxAudioProcessor& getProcessor() { return *processor; }
    int getBlockSize() const { return blockSize; }

private:
    void applyParameters(const RenderSettings& settings);
    void setParameter(const char* id, float value);
    void waitForCurveTable();

    int convert(const float* left, const float* right, float* out, int n);

    std::unique_ptr<TransvoxAudioProcessor> processor;
    int blockSize;
    long long fed = 0;
    long long emitted = 0;
    int queueSamplesToDrop = 0;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

// Converts a whole mono recording.
std::vector<float> renderVoice(const std::vector<float>& voice, double sampleRate,
                               const RenderSettings& settings);
} // namespace vocalith

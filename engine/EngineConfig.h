// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/F0Range.h"

namespace vocalith
{
// Everything a VoiceEngine is built from; filled once per rebuild. A change of
// any field means a new engine, never a resized one.
struct EngineConfig
{
    int blockSize = 512;       // the host's prepared block size
    int hop = 512;             // samples per frame
    int oversamplingOrder = 0; // k: number of x2 stages (0..4)
    int baseOrder = 10;        // log2 of the short analysis window
    int extraOrder = 2;        // octaves the detector's FFT exceeds the long window
    F0Range f0Range;           // highestHz never below lowestHz
    float synthesisRatioMin = 0.75f;
    float synthesisRatioMax = 2.0f; // sizes the synthesizer's buffers
    float outputRatioMin = 0.75f;
    float outputRatioMax = 2.0f; // sizes the engine's synthesis output
    double sampleRate = 44100.0; // Hz
    float pitchRatio = 1.0f;
    float formantRatio = 1.0f;
    bool refinedPitch = false; // marks aligned on the waveform, grains cross-faded (see GrainSynthesizer)
    bool lowLatency =
        false; // with refinedPitch: short grains, marks placed looking back (see GrainSynthesizer)
};

// The user-facing settings an engine configuration derives from.
struct EngineSettings
{
    float quality = 0.0f;
    // The two F0 parameters as set; the configuration's range raises the
    // highest to the lowest.
    float detectionHzLow = defaultF0Range.lowestHz;
    float detectionHzHigh = defaultF0Range.highestHz;
    float pitchRatio = 1.0f;
    float formantRatio = 1.0f;
    int blockSize = 512;
    double sampleRate = 44100.0;
    bool refinedPitch = false;
    bool lowLatency = false;
};

// Octaves a sample rate lies above 44.1 or 48 kHz (0 for those, for rates
// below them and for rates that are multiples of neither).
int rateExponent(double sampleRate);

// Samples per hop for a Quality level: the block size halved at most
// `quality` times while it stays even and at least 32; 16 at the top level.
int hopForQuality(int quality, int blockSize);

// Length of the processor's input ring and snapshot for a sample rate.
int inputHistoryLength(double sampleRate);

EngineConfig makeEngineConfig(const EngineSettings& settings);

// Whether a configuration runs low-latency grains (they need refined marks).
bool usesLowLatencyGrains(const EngineConfig& c);

// How far the synthesizer's analysis marks lag the newest input, in internal
// samples: half the detector's short window, or none with low-latency grains
// (their mark search waits for the cycles it compares).
int markDelayOf(const EngineConfig& c);

// The half-length limit L of low-latency grains in internal samples (0 without them).
int shortGrainHalfLengthOf(const EngineConfig& c);

// The engine's delay in device samples that the configuration fixes: the
// synthesizer's mark delay and grain placement, and for the voice's own
// period (which moves the real delay around it) the period at the centre of
// the F0 range, or half of it with low-latency grains, whose placement does
// not depend on the period.
int engineDelayOf(const EngineConfig& c);
} // namespace vocalith

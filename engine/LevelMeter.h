// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Buffers.h"

namespace vocalith
{
// RMS level in dB over the last `length` input samples, floored at -100 dB.
// Also keeps the user's noise-gate threshold for its readers; the meter itself
// does not act on it.
// Thread rules: one thread at a time; measure() neither allocates nor locks.
// Latency: the level covers the newest `length` samples that were measured.
class LevelMeter
{
public:
    // A non-positive length makes the constructor throw std::invalid_argument.
    struct Parameters
    {
        int length = 2048; // samples the level covers
    };

    explicit LevelMeter(const Parameters& parameters);

    // Takes in the first min(n, length) samples of a hop and returns the new level.
    float measure(const float* input, int n) noexcept;

    // Forgets the measured samples (the level reads the floor again); the
    // noise-gate threshold is a setting and stays. Allocates nothing.
    void reset() noexcept;

    float getLevel() const noexcept { return level; }
    int getLength() const noexcept { return length; }

    void setNoiseGateThreshold(float decibels) noexcept { noiseGateThreshold = decibels; }
    float getNoiseGateThreshold() const noexcept { return noiseGateThreshold; }

    static constexpr float floorDecibels = -100.0f;

private:
    int length;
    float noiseGateThreshold = -60.0f;
    float level = floorDecibels;
    // The squares of the last `length` samples, circular, and their running
    // sum, summed afresh at every turn of the circle so that the additions
    // and subtractions in between cannot drift: a hop then costs its own
    // samples instead of the whole window.
    FloatBuffer squares;
    int writeIndex = 0;
    double total = 0.0;
};
} // namespace vocalith

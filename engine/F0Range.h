// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cmath>

namespace vocalith
{
// The fundamental frequencies (F0) the engine works with: the pitch detector
// accepts estimates strictly inside the range, and the grain synthesizer and
// its mark aligner size their buffers and searches for its periods. The user
// sets it with the "Min F0 Hz" and "Max F0 Hz" parameters (detection_hz_low,
// detection_hz_high; --f0-low and --f0-high on the command line).
// A highest F0 below the lowest counts as the lowest.
struct F0Range
{
    float lowestHz = 50.0f;
    float highestHz = 800.0f;

    // The period of the lowest F0 in samples at `rate` Hz, rounded up: the
    // longest period P that grains, histories and mark searches hold.
    int longestPeriodSamples(int rate) const noexcept
    {
        return static_cast<int>(std::ceil(static_cast<float>(rate) / lowestHz));
    }

    // The period of the highest F0 in samples at `rate` Hz, rounded down.
    int shortestPeriodSamples(int rate) const noexcept
    {
        return static_cast<int>(static_cast<float>(rate) / std::max(highestHz, lowestHz));
    }

    // Where an estimate starts before the first voiced hop.
    float midpointHz() const noexcept { return (lowestHz + highestHz) / 2.0f; }

    // The centre on a log axis: the voice a delay figure assumes.
    float geometricCentreHz() const noexcept { return std::sqrt(lowestHz * highestHz); }
};

// The range the parameters start at and the engine is built with by default.
inline constexpr F0Range defaultF0Range{};
} // namespace vocalith

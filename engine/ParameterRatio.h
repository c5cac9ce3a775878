// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace vocalith
{
// Pitch and Formant positions 0..1 map to ratios 0.75..1..2 (no clamping:
// values outside extrapolate the nearer segment). The engine turns the curve's
// value into a formant ratio with it, the processor its parameters; so it
// lives here, below both.
inline constexpr float lowerRatio = 0.75f;
inline constexpr float upperRatio = 2.0f;

inline float parameterToRatio(float v)
{
    if (v < 0.5f)
        return lowerRatio + (v + v) * (1.0f - lowerRatio);
    return 1.0f + ((v - 0.5f) + (v - 0.5f)) * (upperRatio - 1.0f);
}

// The inverse, for callers that speak in ratios (the render tool).
inline float ratioToParameter(float ratio)
{
    if (ratio < 1.0f)
        return (ratio - lowerRatio) / (2.0f * (1.0f - lowerRatio));
    return 0.5f + (ratio - 1.0f) / (2.0f * (upperRatio - 1.0f));
}
} // namespace vocalith

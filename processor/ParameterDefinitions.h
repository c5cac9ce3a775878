// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/F0Range.h"
#include "engine/ParameterRatio.h"

#include <string>

namespace vocalith
{
// The eight automatable parameters. Every module names a parameter through
// these records, never through a repeated literal. Saved states and hosts key
// on the IDs, so they never change.

using ValueToText = std::string (*)(float value, int maximumLength);

template <typename T> struct ParameterDefinition
{
    const char* id;
    const char* name;
    T defaultValue;
    T minimum;
    T maximum;
    ValueToText toText;
};

namespace parameterText
{
std::string qualityName(float value, int maximumLength);
std::string integer(float value, int maximumLength);
std::string decibels(float value, int maximumLength);
std::string ratioPercent(float value, int maximumLength);
} // namespace parameterText

namespace definitions
{
inline constexpr ParameterDefinition<int> quality{
    "new_quality", "Quality", 0, 0, 5, parameterText::qualityName};
// The engine's F0 range (F0Range), lowest and highest.
inline constexpr ParameterDefinition<float> detectionHzLow{
    "detection_hz_low", "DetectionHzLow", defaultF0Range.lowestHz, 50.0f, 200.0f, parameterText::integer};
inline constexpr ParameterDefinition<float> detectionHzHigh{
    "detection_hz_high",   "DetectionHzHigh", defaultF0Range.highestHz, 400.0f, 2000.0f,
    parameterText::integer};
inline constexpr ParameterDefinition<float> noisegateThreshold{
    "noisegate_threshold", "NoisegateThreshold", -30.0f, -60.0f, 0.0f, parameterText::decibels};
inline constexpr ParameterDefinition<int> zerocrossThreshold{
    "zerocross_threshold", "ZerocrossThreshold", 10, 0, 100, parameterText::integer};
inline constexpr ParameterDefinition<float> gain{"gain", "Gain", 0.0f, -6.0f, 30.0f, parameterText::decibels};
inline constexpr ParameterDefinition<float> formant{"formant", "Formant", 0.5f,
                                                    0.0f,      1.0f,      parameterText::ratioPercent};
inline constexpr ParameterDefinition<float> pitch{"pitch", "Pitch", 0.5f,
                                                  0.0f,    1.0f,    parameterText::ratioPercent};

// Not parameters: the curve's property prefix and the state-format version key.
inline constexpr const char* waveShaperId = "wave_shaper";
inline constexpr const char* parameterVersionId = "parameter_version";
inline constexpr int parameterVersion = 3;

// Not a parameter either (hosts key on the parameter list): the pitch-tracking
// choice, a property of the state tree. A state without it is Classic, so a
// saved session sounds as it did when it was saved.
inline constexpr const char* pitchTrackingId = "pitch_tracking";
inline constexpr const char* pitchTrackingClassic = "classic";
inline constexpr const char* pitchTrackingRefined = "refined";
inline constexpr const char* pitchTrackingNames[] = {"Classic", "Refined"};

// The latency choice, a state property like the pitch tracking: "low" runs
// short grains placed from marks that look back (refined tracking only). A
// state without it is "standard", as every state was before the choice.
inline constexpr const char* latencyId = "latency";
inline constexpr const char* latencyStandard = "standard";
inline constexpr const char* latencyLow = "low";
inline constexpr const char* latencyNames[] = {"Standard", "Low"};

inline constexpr const char* qualityNames[] = {"Very Low", "Low", "Middle", "High", "Very High", "Ultimate"};
} // namespace definitions
} // namespace vocalith

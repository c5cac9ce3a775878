// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/ParameterDefinitions.h"

#include <algorithm>
#include <cstdio>

namespace vocalith
{
namespace parameterText
{
std::string qualityName(float value, int)
{
    // The stored value is continuous and truncates to its level: 2.9 reads "Middle". The clamp
    // keeps the index within the six names.
    const int index = std::clamp(static_cast<int>(value), 0, 5);
    return definitions::qualityNames[index];
}

std::string integer(float value, int) { return std::to_string(static_cast<int>(value)); }

std::string decibels(float value, int)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1fdB", static_cast<double>(value));
    return text;
}

std::string ratioPercent(float value, int)
{
    // The fraction is dropped, not rounded: a ratio of 1.509 reads "150%", which the factory's
    // text parser allows for.
    const float percent = parameterToRatio(value) * 100.0f;
    return std::to_string(static_cast<int>(percent)) + "%";
}
} // namespace parameterText
} // namespace vocalith

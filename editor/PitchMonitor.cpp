// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/PitchMonitor.h"

#include <algorithm>
#include <cmath>

namespace vocalith
{
PitchMonitor::PitchMonitor(int baseOrder, int extraOrder, double sampleRate, float lowestF0, float highestF0)
    : minHz(lowestF0), maxHz(std::max(highestF0, lowestF0)), logMin(std::log10(minHz)),
      logMax(std::max(std::log10(maxHz), logMin)),
      detector({baseOrder, extraOrder, sampleRate, {minHz, maxHz}})
{
}

float PitchMonitor::pitchPosition() const { return (std::log10(f0) - logMin) / (logMax - logMin); }
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/PitchMonitor.h"

#include <algorithm>
#include <cmath>

namespace vocalith
{
namespace
{
// Puts an F0 range in order for the detector and places f0 on the log axis of that range.
PitchDetector::Parameters withTheHighestRaised(PitchDetector::Parameters p)
{
    p.f0Range.highestHz = std::max(p.f0Range.highestHz, p.f0Range.lowestHz);
    return p;
}
} // namespace

// detector is declared before the two logs, whose initialisers read it through range().
PitchMonitor::PitchMonitor(const PitchDetector::Parameters& parameters)
    : detector(withTheHighestRaised(parameters)), logMin(std::log10(range().lowestHz)),
      logMax(std::max(std::log10(range().highestHz), logMin))
{
}

// With a range of 100 to 400 Hz, an f0 of 200 gives 0.5.
float PitchMonitor::pitchPosition() const { return (std::log10(f0) - logMin) / (logMax - logMin); }
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/PitchDetector.h"

#include <mutex>

namespace vocalith
{
// The editor's own pitch detector over the processor's latest input, so that
// the pitch cursor and the configuration meters never touch the engine's
// detector. Built with the engine's views from the parameters of that build.
// Thread rules: message thread. The editor's timer holds lock while the
// detector runs; the meters read the detector's results without it.
struct PitchMonitor
{
    // A highest F0 below the lowest is raised to it.
    explicit PitchMonitor(const PitchDetector::Parameters& parameters);

    // Position of f0 on the monitor's log axis: 0 at the lowest F0, 1 at the highest.
    float pitchPosition() const;
    const F0Range& range() const noexcept { return detector.getF0Range(); }

    PitchDetector detector;
    float logMin;
    float logMax;
    float f0 = 100.0f;
    std::mutex lock;
};
} // namespace vocalith

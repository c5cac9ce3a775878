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
    // highestF0 below lowestF0 is raised to it.
    PitchMonitor(int baseOrder, int extraOrder, double sampleRate, float lowestF0, float highestF0);

    // Position of f0 on the monitor's log axis: 0 at minHz, 1 at maxHz.
    float pitchPosition() const;

    float minHz;
    float maxHz;
    float logMin;
    float logMax;
    float f0 = 100.0f;
    PitchDetector detector;
    std::mutex lock;
};
} // namespace vocalith

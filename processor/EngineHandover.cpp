// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/EngineHandover.h"

#include <algorithm>
#include <cmath>

namespace vocalith
{
// One sample counter drives the hand-over across blocks: start() zeroes it, mix() advances it, and
// reset() parks it where isActive() turns false.
void EngineHandover::setParameters(const Parameters& parameters)
{
    fadeLength = std::max(
        1, static_cast<int>(std::lround(parameters.sampleRate * parameters.fadeMilliseconds * 1e-3)));
    // Must follow the new fadeLength, or the old position could count as mid-fade.
    reset();
}

void EngineHandover::start(int warmUpSamples) noexcept
{
    warmUp = std::max(0, warmUpSamples);
    position = 0;
}

void EngineHandover::reset() noexcept
{
    warmUp = 0;
    position = fadeLength;
}

void EngineHandover::mix(const float* outgoing, float* incoming, int n) noexcept
{
    constexpr double quarterTurn = 1.5707963267948966;
    for (int i = 0; i < n && isActive(); ++i, ++position)
    {
        if (position < warmUp)
        {
            incoming[i] = outgoing[i];
            continue;
        }
        // Halfway through a 480-sample fade, 240 samples past the warm-up, both gains are about
        // 0.707, so their squares still sum to one.
        const double angle = quarterTurn * static_cast<double>(position - warmUp) / fadeLength;
        incoming[i] = static_cast<float>(outgoing[i] * std::cos(angle) + incoming[i] * std::sin(angle));
    }
}
} // namespace vocalith

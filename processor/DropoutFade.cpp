// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/DropoutFade.h"

#include <algorithm>
#include <cmath>

namespace vocalith
{
// Bridges gaps in the converted signal: replaceDropout holds the last sample put out and fades it,
// and passConverted fades the returning signal in. Both record the last sample they leave, so
// every block must pass through one of them, in order.
DropoutFade::DropoutFade() : DropoutFade(Parameters{}) {}

DropoutFade::DropoutFade(const Parameters& parameters) { setParameters(parameters); }

void DropoutFade::setParameters(const Parameters& parameters)
{
    const double samples = parameters.sampleRate * parameters.fadeMilliseconds / 1000.0;
    fadeLength = std::max(1, static_cast<int>(std::lround(samples)));
    fadeInPosition = fadeLength;
    fadeOutPosition = 0;
}

void DropoutFade::reset() noexcept
{
    fadeInPosition = fadeLength;
    fadeOutPosition = 0;
    heldSample = 0.0f;
    inDropout = false;
    lastOutput = 0.0f;
}

void DropoutFade::passConverted(float* samples, int n) noexcept
{
    inDropout = false;
    for (int i = 0; i < n && fadeInPosition < fadeLength; ++i)
        samples[i] *= gainAt(++fadeInPosition);
    if (n > 0)
        lastOutput = samples[n - 1];
}

void DropoutFade::replaceDropout(float* samples, int n) noexcept
{
    // Only a gap's first block takes the held sample; later blocks carry on the same fade.
    if (!inDropout)
    {
        inDropout = true;
        heldSample = lastOutput;
        fadeOutPosition = fadeLength;
    }
    // Rearmed by each dropout block, so the signal's return starts a full fade-in even if the gap
    // cut an earlier one short.
    fadeInPosition = 0;
    for (int i = 0; i < n; ++i)
    {
        fadeOutPosition = std::max(0, fadeOutPosition - 1);
        samples[i] = heldSample * gainAt(fadeOutPosition);
    }
    if (n > 0)
        lastOutput = samples[n - 1];
}
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/EngineConfig.h"

#include <algorithm>

namespace vocalith
{
// Derives an engine's sizes from the user's settings. makeEngineConfig() takes the rate's octave
// from rateExponent() and the hop from hopForQuality(); each octave lengthens the analysis window
// and saves an oversampling stage. The functions keep no state.
int rateExponent(double rate)
{
    // Whole hertz: device rates are; a fraction is cut off.
    const int sampleRate = static_cast<int>(rate);
    for (const int base : {44100, 48000})
    {
        if (sampleRate % base == 0)
        {
            // Halving once before counting gives the rounded-down log2 of the multiple: 192000 /
            // 48000 = 4 starts at 2 and yields 2.
            int d = sampleRate / base / 2;
            int halvings = 0;
            while (d > 0)
            {
                d /= 2;
                ++halvings;
            }
            return halvings;
        }
    }
    return 0;
}

int hopForQuality(int quality, int blockSize)
{
    constexpr int topQuality = 5;
    if (quality == topQuality)
        return 16;
    int h = blockSize;
    for (int i = 0; i < quality; ++i)
    {
        // Tested before halving, so 32 still becomes 16.
        if (h % 2 != 0 || h < 32)
            break;
        h /= 2;
    }
    return h;
}

int inputHistoryLength(double sampleRate) { return 1 << std::min(rateExponent(sampleRate) + 11, 14); }

EngineConfig makeEngineConfig(const EngineSettings& settings)
{
    EngineConfig c;
    c.lowestF0 = settings.detectionHzLow;
    c.highestF0 = std::max(settings.detectionHzHigh, settings.detectionHzLow);
    const int q = static_cast<int>(settings.quality);
    const int e = rateExponent(settings.sampleRate);
    c.blockSize = settings.blockSize;
    c.hop = std::max(1, hopForQuality(q, settings.blockSize)); // a zero block size must not divide by zero
    // Level 3 gives 3 stages at 48 kHz but 2 at 96 kHz, for the same internal rate.
    c.oversamplingOrder = std::max(0, std::min(std::max(q, 0), 4) - e);
    c.baseOrder = std::min(e + 10, 14);
    // The two orders sum to at most 14: base 13 leaves 1, base 14 none.
    c.extraOrder = std::min(c.baseOrder + 2, 14) - c.baseOrder;
    c.synthesisRatioMin = c.outputRatioMin = 0.75f;
    c.synthesisRatioMax = c.outputRatioMax = 2.0f;
    c.sampleRate = settings.sampleRate;
    c.pitchRatio = settings.pitchRatio;
    c.formantRatio = settings.formantRatio;
    c.refinedPitch = settings.refinedPitch;
    return c;
}
} // namespace vocalith

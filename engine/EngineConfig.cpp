// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/EngineConfig.h"

#include <algorithm>
#include <cmath>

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
    c.f0Range = {settings.detectionHzLow, std::max(settings.detectionHzHigh, settings.detectionHzLow)};
    const int q = static_cast<int>(settings.quality);
    const int e = rateExponent(settings.sampleRate);
    c.blockSize = settings.blockSize;
    c.hop = std::max(1, hopForQuality(q, settings.blockSize)); // a zero block size must not divide by zero
    c.oversamplingOrder = std::max(0, std::min(std::max(q, 0), 4) - e);
    c.baseOrder = std::min(e + 10, 14);
    c.extraOrder = std::min(c.baseOrder + 2, 14) - c.baseOrder;
    c.synthesisRatioMin = c.outputRatioMin = 0.75f;
    c.synthesisRatioMax = c.outputRatioMax = 2.0f;
    c.sampleRate = settings.sampleRate;
    c.pitchRatio = settings.pitchRatio;
    c.formantRatio = settings.formantRatio;
    c.refinedPitch = settings.refinedPitch;
    c.lowLatency = settings.lowLatency;
    return c;
}

namespace
{
// Grains of a voice above 1 / 4.5 ms = 222 Hz keep their two periods; lower
// voices get shorter grains, which cost them less accuracy than the delay would.
constexpr double lowLatencyHalfLengthSeconds = 0.0045;

int internalRateOf(const EngineConfig& c) { return static_cast<int>(c.sampleRate) << c.oversamplingOrder; }

int longestPeriodOf(const EngineConfig& c) { return c.f0Range.longestPeriodSamples(internalRateOf(c)); }
} // namespace

bool usesLowLatencyGrains(const EngineConfig& c) { return c.lowLatency && c.refinedPitch; }

int markDelayOf(const EngineConfig& c)
{
    // Marks that look back wait for the cycles they compare; nothing else
    // needs the future.
    if (usesLowLatencyGrains(c))
        return 0;
    const int factor = 1 << c.oversamplingOrder;
    return (factor * (1 << c.baseOrder)) / 2;
}

int shortGrainHalfLengthOf(const EngineConfig& c)
{
    if (!usesLowLatencyGrains(c))
        return 0;
    const int limit = static_cast<int>(std::lround(lowLatencyHalfLengthSeconds * internalRateOf(c)));
    return std::min(limit, longestPeriodOf(c));
}

int engineDelayOf(const EngineConfig& c)
{
    const float factor = static_cast<float>(1 << c.oversamplingOrder);
    const int limit = shortGrainHalfLengthOf(c);
    const int placement = limit > 0 ? 2 * limit : longestPeriodOf(c);
    const float internal = static_cast<float>(markDelayOf(c) + placement);
    const float centreF0 = c.f0Range.geometricCentreHz();
    const float periodShare = limit > 0 ? 0.5f : 1.0f;
    return static_cast<int>(
        std::lround(internal / factor + periodShare * static_cast<float>(c.sampleRate) / centreF0));
}
} // namespace vocalith

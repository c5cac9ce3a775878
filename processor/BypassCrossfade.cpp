// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/BypassCrossfade.h"

#include <algorithm>
#include <cmath>

namespace vocalith
{
namespace
{
int crossfadeLength(const BypassCrossfade::Parameters& p)
{
    return std::max(1, static_cast<int>(std::lround(p.sampleRate * p.crossfadeMilliseconds / 1000.0)));
}
} // namespace

BypassCrossfade::BypassCrossfade(const Parameters& p)
    : capacity(std::max(p.maximumDelay, 0) + std::max(p.chunkLimit, 1)),
      chunkLimit(std::max(p.chunkLimit, 1)), step(1.0f / static_cast<float>(crossfadeLength(p))),
      history{FloatBuffer(static_cast<std::size_t>(capacity)),
              FloatBuffer(static_cast<std::size_t>(capacity))},
      delayedChunk{FloatBuffer(static_cast<std::size_t>(chunkLimit)),
                   FloatBuffer(static_cast<std::size_t>(chunkLimit))}
{
}

void BypassCrossfade::setDelay(int samples) noexcept
{
    delay = std::clamp(samples, 0, capacity - chunkLimit);
}

void BypassCrossfade::reset() noexcept
{
    for (auto& channel : history)
        std::fill(channel.begin(), channel.end(), 0.0f);
    writeIndex = 0;
}

void BypassCrossfade::writeInput(const float* left, const float* right, int n) noexcept
{
    if (n == 1)
    {
        writeOneSample(left[0], right != nullptr ? right[0] : left[0]);
        return;
    }
    n = std::min(n, chunkLimit);
    // Two plain runs, up to the ring's end and on from its start: this runs
    // for every block, one sample long in some hosts.
    const int untilEnd = std::min(n, capacity - writeIndex);
    const float* sources[] = {left, right != nullptr ? right : left};
    for (int channel = 0; channel < 2; ++channel)
    {
        const float* __restrict source = sources[channel];
        float* __restrict ring = history[channel].data();
        for (int i = 0; i < untilEnd; ++i)
            ring[writeIndex + i] = source[i];
        for (int i = untilEnd; i < n; ++i)
            ring[i - untilEnd] = source[i];
    }
    // The capacity holds a whole chunk, so one wrap at most.
    writeIndex += n;
    if (writeIndex >= capacity)
        writeIndex -= capacity;
    lastChunk = n;
}

void BypassCrossfade::writeOneSample(float left, float right) noexcept
{
    // Hosts with one-sample blocks: the general loops' setup would cost more than the copy.
    history[0][static_cast<std::size_t>(writeIndex)] = left;
    history[1][static_cast<std::size_t>(writeIndex)] = right;
    writeIndex = writeIndex + 1 == capacity ? 0 : writeIndex + 1;
    lastChunk = 1;
}

const float* BypassCrossfade::delayedInput(int channel, int n) noexcept
{
    // The chunk just written starts lastChunk samples back; its delayed twin `delay` further.
    const float* ring = history[channel].data();
    float* out = delayedChunk[channel].data();
    int r = writeIndex - lastChunk - delay;
    while (r < 0)
        r += capacity;
    for (int i = 0; i < n; ++i)
    {
        out[i] = ring[r];
        r = r + 1 == capacity ? 0 : r + 1;
    }
    return out;
}

void BypassCrossfade::mix(float* left, float* right, int n, bool bypassed) noexcept
{
    n = std::min(n, lastChunk);
    const float target = bypassed ? 1.0f : 0.0f;
    if (dryGain == target && target == 0.0f)
        return;
    float* outputs[] = {left, right};
    const float startGain = dryGain;
    for (int channel = 0; channel < 2; ++channel)
    {
        float* out = outputs[channel];
        if (out == nullptr)
            continue;
        const float* dry = delayedInput(channel, n);
        float g = startGain;
        for (int i = 0; i < n; ++i)
        {
            g = target > g ? std::min(target, g + step) : std::max(target, g - step);
            // Fully bypassed: the dry samples themselves, not a product that could differ in the last bit.
            out[i] = g >= 1.0f ? dry[i] : out[i] * (1.0f - g) + dry[i] * g;
        }
        dryGain = g;
    }
}
} // namespace vocalith

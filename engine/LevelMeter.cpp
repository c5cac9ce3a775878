// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/LevelMeter.h"

#include "common/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vocalith
{
namespace
{
// Runs in the initializer list, so a negative length throws before the cast to std::size_t could
// turn it into a huge buffer size.
int checkedLength(int length)
{
    if (length <= 0)
        throw std::invalid_argument("level meter length must be positive");
    return length;
}
} // namespace

LevelMeter::LevelMeter(const Parameters& p)
    : length(checkedLength(p.length)), squares(static_cast<std::size_t>(p.length))
{
}

void LevelMeter::reset() noexcept
{
    // The squares and their sum go together: measure() subtracts each old square from total.
    squares.clear();
    writeIndex = 0;
    total = 0.0;
    level = floorDecibels;
}

float LevelMeter::measure(const float* input, int n) noexcept
{
    int remaining = std::min(length, n);
    const float* next = input;
    while (remaining > 0)
    {
        // Up to the end of the circle, in four lanes so that the additions
        // do not wait on each other.
        const int count = std::min(remaining, length - writeIndex);
        // With length 2048, writeIndex 2000 and 100 samples, the first pass takes 48 up to the end
        // and the second 52 from index 0.
        float* square = squares.data() + writeIndex;
        double change[4] = {0.0, 0.0, 0.0, 0.0};
        int i = 0;
        for (; i + 4 <= count; i += 4)
            for (int j = 0; j < 4; ++j)
            {
                const float s = next[i + j] * next[i + j];
                // The outgoing square must be read before the next line overwrites it.
                change[j] += static_cast<double>(s) - static_cast<double>(square[i + j]);
                square[i + j] = s;
            }
        for (; i < count; ++i)
        {
            const float s = next[i] * next[i];
            change[0] += static_cast<double>(s) - static_cast<double>(square[i]);
            square[i] = s;
        }
        total += (change[0] + change[1]) + (change[2] + change[3]);
        next += count;
        remaining -= count;
        writeIndex += count;
        if (writeIndex == length)
        {
            writeIndex = 0;
            total = vec::sumInLanes(squares.data(), length);
        }
    }
    // Rounding can leave the running sum slightly below zero, which would make the square root
    // NaN.
    const float sum = std::max(static_cast<float>(total), 0.0f);
    // Divides by the full length even soon after a reset, so the level climbs as the circle fills.
    const float rms = std::sqrt(sum / static_cast<float>(length));
    // An rms of 0.1 gives -20 dB.
    level = rms > 0.0f ? std::max(20.0f * std::log10(rms), floorDecibels) : floorDecibels;
    return level;
}
} // namespace vocalith

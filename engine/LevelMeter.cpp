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
int checkedLength(int length)
{
    if (length <= 0)
        throw std::invalid_argument("level meter length must be positive");
    return length;
}
} // namespace

LevelMeter::LevelMeter(int length_)
    : length(checkedLength(length_)), squares(static_cast<std::size_t>(length_))
{
}

void LevelMeter::reset() noexcept
{
    squares.clear();
    writeIndex = 0;
    total = 0.0;
    level = floorDecibels;
}

float LevelMeter::measure(const float* input, int n)
{
    const int m = std::min(length, n);
    float* square = squares.data();
    for (int i = 0; i < m; ++i)
    {
        const float s = input[i] * input[i];
        total += static_cast<double>(s) - static_cast<double>(square[writeIndex]);
        square[writeIndex] = s;
        if (++writeIndex == length)
        {
            writeIndex = 0;
            total = vec::sumInLanes(square, length);
        }
    }
    const float sum = std::max(static_cast<float>(total), 0.0f);
    const float rms = std::sqrt(sum / static_cast<float>(length));
    level = rms > 0.0f ? std::max(20.0f * std::log10(rms), floorDecibels) : floorDecibels;
    return level;
}
} // namespace vocalith

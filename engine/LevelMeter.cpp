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
// Runs before the buffers are sized, since length is declared first, so a negative length throws
// instead of becoming a huge size_t.
int checkedLength(int length)
{
    if (length <= 0)
        throw std::invalid_argument("level meter length must be positive");
    return length;
}
} // namespace

LevelMeter::LevelMeter(int length_)
    : length(checkedLength(length_)), squares(static_cast<std::size_t>(length_)),
      scratch(static_cast<std::size_t>(length_))
{
}

void LevelMeter::reset() noexcept
{
    squares.clear();
    scratch.clear();
    level = floorDecibels;
}

float LevelMeter::measure(const float* input, int n)
{
    const int m = std::min(length, n);
    // With n at zero or below nothing is written, and the level is recomputed from the squares
    // already held.
    if (m > 0)
    {
        vec::multiply(input, input, scratch.data(), m);
        squares.write(scratch.data(), m);
    }
    // Reuses scratch, whose new squares are already in the ring; summing the whole window afresh
    // lets no rounding error build up across hops.
    squares.readInOrder(scratch.data());
    const float rms = std::sqrt(vec::sumInLanes(scratch.data(), length) / static_cast<float>(length));
    // An rms of 0.1 gives -20 dB; 1e-6 would give -120 and is raised to -100. Zero or NaN fails
    // the test and yields the floor without reaching log10.
    level = rms > 0.0f ? std::max(20.0f * std::log10(rms), floorDecibels) : floorDecibels;
    return level;
}
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/GapBridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

using namespace vocalith;

namespace
{
constexpr int halfLength = 48; // L at 48 kHz: 1 ms
constexpr int cycle = 480;     // a 100 Hz voice, far longer than a short grain
constexpr int accumulatorLength = 4096;

// The longest stretch of accumulator positions [first, end) (in hop order)
// whose every sample lies below a tenth of the input's level.
int longestQuietRun(const std::vector<float>& accumulator, int start, int first, int end)
{
    int longest = 0, run = 0;
    for (int x = first; x < end; ++x)
    {
        const float value = accumulator[static_cast<std::size_t>((start + x) % accumulatorLength)];
        run = std::abs(value) < 0.05f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}
} // namespace

// A grain's bridge covers the space up to the next grain, also where the
// accumulator wraps, and reaches a next grain that turns out later than the
// spacing said when the grain was placed.
TEST(GapBridge, LeavesNoSilenceBeforeTheNextGrain)
{
    constexpr double pi = 3.14159265358979323846;
    std::vector<float> history(3000);
    for (std::size_t i = 0; i < history.size(); ++i)
        // Offset, so that only a missing bridge reads quiet, never a zero crossing.
        history[i] = static_cast<float>(0.4 + 0.2 * std::sin(2.0 * pi * static_cast<double>(i) / cycle));
    struct Case
    {
        const char* name;
        int accumulatorStart;
        int laterCentre; // 0: the next grain comes at the spacing
    };
    for (const Case c : {Case{"at the spacing", 0, 0}, Case{"through the wrap", accumulatorLength - 300, 0},
                         Case{"later than expected", 0, 1100}})
    {
        SCOPED_TRACE(c.name);
        GapBridge bridge({halfLength, 960, accumulatorLength, 256});
        std::vector<float> accumulator(accumulatorLength, 0.0f);
        const GapBridge::Buffers buffers{
            {history.data(), static_cast<int>(history.size()), 0}, accumulator.data(), c.accumulatorStart};
        constexpr int centre = 200;
        bridge.start({centre, halfLength, 1500, cycle}, static_cast<float>(cycle));
        bridge.write(buffers, 400); // a hop's worth, as the synthesizer writes it
        int nextCentre = centre + cycle;
        if (c.laterCentre > 0)
        {
            // Learnt at a hop's end; the output up to that grain is emitted before it is placed.
            bridge.reachNextGrainAt(c.laterCentre);
            nextCentre = c.laterCentre;
            bridge.write(buffers, nextCentre);
        }
        else
            bridge.endBefore(nextCentre, halfLength, buffers);
        // The grains themselves cover h on either side of their centres. A
        // later grain is reached by the read before it (the two reads,
        // Hann halves, only meet where the spacing outgrew the cycle).
        const int from = c.laterCentre > 0 ? nextCentre - cycle / 2 : centre + halfLength;
        EXPECT_EQ(longestQuietRun(accumulator, c.accumulatorStart, from, nextCentre - halfLength), 0);
        EXPECT_EQ(longestQuietRun(accumulator, c.accumulatorStart, nextCentre, accumulatorLength),
                  accumulatorLength - nextCentre)
            << "the bridge ends at the next grain's centre";
    }
    EXPECT_THROW(GapBridge({-1, 960, accumulatorLength, 256}), std::invalid_argument);
    EXPECT_THROW(GapBridge({halfLength, 40, accumulatorLength, 256}), std::invalid_argument);
}

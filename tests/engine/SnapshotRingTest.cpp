// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/SnapshotRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <random>
#include <thread>
#include <vector>

using namespace vocalith;

namespace
{
TEST(SnapshotRing, KeepsTheNewestSamplesOldestFirst)
{
    struct Case
    {
        const char* name;
        std::vector<int> writes; // block lengths, samples numbered from 1 on
        bool clearAtEnd;
    };
    const Case cases[] = {
        {"partly filled", {3}, false},
        {"wraps", {5, 4}, false},
        {"exactly full twice", {8, 8}, false},
        {"block longer than the ring", {3, 19}, false},
        {"empty blocks change nothing", {6, 0, 0, 5}, false},
        {"cleared", {6, 7}, true},
    };
    constexpr std::size_t capacity = 8;
    for (const Case& c : cases)
    {
        SnapshotRing ring({capacity});
        std::deque<float> expected(capacity, 0.0f);
        float next = 1.0f;
        for (int length : c.writes)
        {
            std::vector<float> block(static_cast<std::size_t>(length));
            for (float& s : block)
            {
                s = next++;
                expected.push_back(s);
                expected.pop_front();
            }
            ring.write(block.data(), length);
        }
        if (c.clearAtEnd)
        {
            ring.reset();
            expected.assign(capacity, 0.0f);
        }
        std::vector<float> copy(capacity, -1.0f);
        EXPECT_TRUE(ring.readInOrder(copy.data()));
        EXPECT_EQ(copy, std::vector<float>(expected.begin(), expected.end())) << c.name;
    }
}

// The writer numbers every sample; a copy taken while a block is half written
// would show a jump in the numbering.
TEST(SnapshotRing, CopiesRacingWritesAreAlwaysOneConsistentHistory)
{
    constexpr std::size_t capacity = 2048;
    SnapshotRing ring({capacity});
    std::vector<float> first(capacity);
    for (std::size_t i = 0; i < capacity; ++i)
        first[i] = static_cast<float>(i + 1);
    ring.write(first.data(), static_cast<std::int64_t>(capacity));

    std::atomic<bool> stop{false};
    std::thread writer(
        [&]
        {
            std::mt19937 rng(5);
            std::uniform_int_distribution<int> length(1, 700);
            std::vector<float> block(700);
            float next = static_cast<float>(capacity + 1);
            // Sample numbers stay exact in single precision below 2^24.
            while (!stop.load(std::memory_order_relaxed) && next < 16'000'000.0f)
            {
                const int n = length(rng);
                for (int i = 0; i < n; ++i)
                    block[static_cast<std::size_t>(i)] = next++;
                ring.write(block.data(), n);
                // Blocks arrive apart, as from a device; back-to-back writes
                // could overlap every attempt of a slow (instrumented) reader.
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });

    std::vector<float> copy(capacity);
    int broken = 0;
    int consistent = 0;
    for (int k = 0; k < 3000; ++k)
    {
        // A copy that gave up says so; only those it vouches for must hold.
        if (!ring.readInOrder(copy.data()))
            continue;
        ++consistent;
        for (std::size_t i = 1; i < capacity; ++i)
            if (copy[i] != copy[i - 1] + 1.0f)
            {
                ++broken;
                break;
            }
    }
    stop = true;
    writer.join();
    EXPECT_EQ(broken, 0) << "of " << consistent << " consistent copies";
    EXPECT_GT(consistent, 1500);
}
} // namespace

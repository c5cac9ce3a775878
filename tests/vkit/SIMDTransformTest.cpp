// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "vkit/SIMDTransform.h"

#include "CurveTestSupport.h"
#include "vkit/CurveTable.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace vocalith;

using vkit::detail::SIMDTransform;
using vkit::detail::SIMDTransformLinear;
using vkit::detail::SIMDTransformRound;

namespace
{
// A table of L entries of a bent source, so that neighbouring entries differ.
class TransformTest : public testing::Test
{
protected:
    // Posts the whole table, so no entry keeps its initial zero. A failed ASSERT leaves only this
    // helper, not the test that called it, and it needs the helper to return void.
    void fill(std::size_t length)
    {
        table.setSize(length);
        table.post(0, length);
        ASSERT_TRUE(curvetest::waitUntilReady(table));
    }

    float at(std::size_t i) const { return table.entry(i); }

    // What each variant must give at x, computed entry by entry.
    float nearest(float x) const
    {
        const float lastIndex = static_cast<float>(table.size() - 1);
        // In the default rounding mode nearbyint sends ties to the even index. With 5 entries, 0.9
        // becomes 3.6 and reads entry 4.
        return at(static_cast<std::size_t>(std::nearbyint(x * lastIndex)));
    }

    float linear(float x) const
    {
        const float p = x * static_cast<float>(table.size() - 1);
        const auto i = static_cast<std::size_t>(p);
        const float f = p - static_cast<float>(i);
        // With 5 entries, x = 0.3 gives p = 1.2, i = 1 and f = 0.2. At x = 1 the index i + 1 would
        // lie past the end; it is held at the last entry, which then has weight 0. Results are
        // compared exactly with this sum, so regrouping its terms may break the tests.
        return f * at(std::min(i + 1, table.size() - 1)) + (1.0f - f) * at(i);
    }

    // Values run from 1 to 11, so neither a zero entry nor the negative sentinel below can pass
    // for a table value.
    vkit::CurveTable table{[](float x) { return 1.0f + 10.0f * x * x; }};
};

TEST_F(TransformTest, KindsAndChunkSize)
{
    SIMDTransformRound<float> round(&table, 1024);
    SIMDTransformLinear<float> linear(&table, 1024);
    EXPECT_EQ(round.getKind(), 1);
    EXPECT_EQ(linear.getKind(), 2);
    // Resizing changes the work buffers only: the chunk size stays as constructed, whether the new
    // size is larger or smaller.
    round.resize(4096);
    linear.resize(16);
    EXPECT_EQ(round.getChunkSize(), 1024);
    EXPECT_EQ(linear.getChunkSize(), 1024);
}

TEST_F(TransformTest, LinearInterpolatesAndClampsTheUpperIndex)
{
    fill(5);
    SIMDTransformLinear<float> transform(&table, 1024);
    const float input[] = {0.3f, 1.0f, 0.0f, 0.5f};
    float output[4] = {};
    transform.process(input, output, 4);

    // Position 1.2 mixes 0.8 * 1.625 + 0.2 * 3.5 = 2.0. The fraction is rounded, hence the
    // tolerance; the other inputs land on entries 4, 0 and 2 and must match exactly.
    EXPECT_NEAR(output[0], 0.8f * at(1) + 0.2f * at(2), 1e-5f);
    EXPECT_EQ(output[1], at(4));
    EXPECT_EQ(output[2], at(0));
    EXPECT_EQ(output[3], at(2));
}

TEST_F(TransformTest, RoundReadsTheNearestEntry)
{
    fill(5);
    SIMDTransformRound<float> transform(&table, 1024);
    // With last index 4 these become 1.2, 3.6, 0, 4 and 2.4. Cutting off the fraction would give
    // entry 3 instead of 4 for the second.
    const float input[] = {0.3f, 0.9f, 0.0f, 1.0f, 0.6f};
    float output[5] = {};
    transform.process(input, output, 5);

    EXPECT_EQ(output[0], at(1));
    EXPECT_EQ(output[1], at(4));
    EXPECT_EQ(output[2], at(0));
    EXPECT_EQ(output[3], at(4));
    EXPECT_EQ(output[4], at(2));
}

// 1500 positions with chunk 1024 run as a pass of 1024 and one of 476; work
// buffers resized below the chunk size make shorter passes instead of overrunning.
TEST_F(TransformTest, LongBlocksRunInChunksAndLeaveTheRestOfTheOutput)
{
    // 1500 positions over 1000 entries step by about 0.67 of an entry, so many fall between two
    // entries.
    fill(1000);
    const int count = 1500;
    std::vector<float> input(count);
    for (int k = 0; k < count; ++k)
        input[k] = static_cast<float>(k) / static_cast<float>(count - 1);
    const float sentinel = -7.0f;

    for (const std::size_t workSize : {std::size_t{1024}, std::size_t{100}})
    {
        std::unique_ptr<SIMDTransform<float>> transforms[] = {
            std::make_unique<SIMDTransformRound<float>>(&table, 1024),
            std::make_unique<SIMDTransformLinear<float>>(&table, 1024)};
        for (auto& transform : transforms)
        {
            SCOPED_TRACE(testing::Message() << "kind " << transform->getKind() << ", work size " << workSize);
            transform->resize(workSize);
            // The 8 spare values catch stores past the count. The last pass of 476 is no multiple
            // of 8, so a full store of 8 floats at its end would reach 4 values too far.
            std::vector<float> output(count + 8, sentinel);
            transform->process(input.data(), output.data(), count);
            for (int k = 0; k < count; ++k)
            {
                // Expected values do not depend on the work size, so splitting a block differently
                // must not change a single result.
                const float expected = transform->getKind() == 1 ? nearest(input[k]) : linear(input[k]);
                ASSERT_EQ(output[k], expected) << k;
            }
            for (int k = count; k < count + 8; ++k)
                ASSERT_EQ(output[k], sentinel) << k;
        }
    }
}
} // namespace

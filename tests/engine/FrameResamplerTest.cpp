// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/FrameResampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace vocalith;

namespace
{
struct TableCase
{
    int m;
    std::vector<int> indices;
    std::vector<float> fractions;
    std::vector<float> expectedFromRamp; // output for input y[k] = 10 + k
};

std::vector<float> rampInput(int m)
{
    std::vector<float> y(static_cast<std::size_t>(m));
    for (int k = 0; k < m; ++k)
        y[static_cast<std::size_t>(k)] = 10.0f + static_cast<float>(k);
    return y;
}

class FrameResamplerTableTest : public ::testing::TestWithParam<TableCase>
{
};

TEST_P(FrameResamplerTableTest, TableAndOutputForFourOutputs)
{
    const TableCase& c = GetParam();
    FrameResampler resampler({4});
    resampler.setInputLength(c.m);
    ASSERT_EQ(resampler.getInputLength(), c.m);

    for (int i = 0; i < 4; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        EXPECT_EQ(resampler.getIndices()[k], c.indices[k]) << "i=" << i;
        EXPECT_FLOAT_EQ(resampler.getFractions()[k], c.fractions[k]) << "i=" << i;
        EXPECT_FLOAT_EQ(resampler.getComplements()[k], 1.0f - c.fractions[k]) << "i=" << i;
        EXPECT_LE(resampler.getIndices()[k] + 1, c.m - 1);
    }

    const std::vector<float> y = rampInput(c.m);
    std::vector<float> z(4, -1.0f);
    resampler.resample(y.data(), z.data());
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(z[static_cast<std::size_t>(i)], c.expectedFromRamp[static_cast<std::size_t>(i)])
            << "i=" << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameResamplerTableTest,
    ::testing::Values(
        // m = 8: every other input sample.
        TableCase{8, {0, 2, 4, 6}, {0.0f, 0.0f, 0.0f, 0.0f}, {10.0f, 12.0f, 14.0f, 16.0f}},
        // m = 6: positions 0, 1.5, 3, 4.5.
        TableCase{6, {0, 1, 3, 4}, {0.0f, 0.5f, 0.0f, 0.5f}, {10.0f, 11.5f, 13.0f, 14.5f}},
        // m = 3: positions 0, 0.75, 1.5, 2.25; the last reaches m - 1 and takes y[2] exactly.
        TableCase{3, {0, 0, 1, 1}, {0.0f, 0.75f, 0.5f, 1.0f}, {10.0f, 10.75f, 11.5f, 12.0f}},
        // m = n: identity, except that the last output is reached from index n - 2 with weight 1.
        TableCase{4, {0, 1, 2, 2}, {0.0f, 0.0f, 0.0f, 1.0f}, {10.0f, 11.0f, 12.0f, 13.0f}}));

// The engine's lengths: every output index stays inside m, the tail takes the
// last input exactly, and a linear ramp is reproduced (linear interpolation is
// exact on it).
TEST(FrameResamplerTest, StaysInsideInputAndFollowsRampForEngineLengths)
{
    for (const int n : {16, 64, 512})
    {
        FrameResampler resampler({n});
        for (const int m : {n * 3 / 4, n * 3 / 4 + 1, n - 1, n + 1, 2 * n - 1, 2 * n, 16 * n, 32 * n})
        {
            resampler.setInputLength(m);
            const std::vector<float> y = rampInput(m);
            std::vector<float> z(static_cast<std::size_t>(n));
            resampler.resample(y.data(), z.data());
            for (int i = 0; i < n; ++i)
            {
                const int index = resampler.getIndices()[static_cast<std::size_t>(i)];
                ASSERT_GE(index, 0);
                ASSERT_LE(index, m - 2) << "n=" << n << " m=" << m << " i=" << i;
                const float position =
                    std::min(static_cast<float>(i) * (static_cast<float>(m) / n), static_cast<float>(m - 1));
                EXPECT_NEAR(z[static_cast<std::size_t>(i)], 10.0f + position,
                            1e-5f * static_cast<float>(10 + m))
                    << "n=" << n << " m=" << m << " i=" << i;
            }
        }
    }
}

TEST(FrameResamplerTest, TooShortInputGivesHeldSampleOrSilence)
{
    FrameResampler resampler({8});
    const float one[] = {0.25f};
    std::vector<float> z(8, -1.0f);

    resampler.setInputLength(1);
    resampler.resample(one, z.data());
    for (const float v : z)
        EXPECT_EQ(v, 0.25f);

    resampler.setInputLength(0);
    resampler.resample(one, z.data());
    for (const float v : z)
        EXPECT_EQ(v, 0.0f);

    // Back to a normal length: the table is rebuilt.
    resampler.setInputLength(16);
    const std::vector<float> y = rampInput(16);
    resampler.resample(y.data(), z.data());
    EXPECT_FLOAT_EQ(z[3], 16.0f);
}
} // namespace

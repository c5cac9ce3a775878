// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/EngineConfig.h"

#include <gtest/gtest.h>

using namespace vocalith;

// Pins the engine's derived sizes to tables of known results: the rate exponent, the hop, the
// transform orders and history length, and the F0 range. The calls are independent, so a failing
// row points straight at its inputs.
TEST(EngineConfig, RateExponentCountsOctavesAboveTheBaseRates)
{
    // Ratios between octaves round down: 132300 is three times 44100 and gives 1. Rates below the
    // base, zero included, give 0.
    const std::pair<int, int> cases[] = {{44100, 0},  {48000, 0},  {0, 0},      {88200, 1},  {96000, 1},
                                         {176400, 2}, {192000, 2}, {352800, 3}, {384000, 3}, {22050, 0},
                                         {32000, 0},  {132300, 1}, {16000, 0}};
    for (const auto& [rate, exponent] : cases)
        EXPECT_EQ(rateExponent(rate), exponent) << rate;
}

TEST(EngineConfig, HopHalvesTheBlockPerQualityLevel)
{
    struct Case
    {
        int block, quality, hop;
    };
    // 480 at quality 4 is halved four times to 30, but 48 stops at 24, as 12 would be under 16.
    // The odd 441 stays whole at quality 2, yet gives 16 at quality 5.
    const Case cases[] = {{512, 0, 512}, {512, 1, 256}, {512, 2, 128}, {512, 3, 64},
                          {512, 4, 32},  {512, 5, 16},  {480, 4, 30},  {480, 3, 60},
                          {441, 5, 16},  {441, 2, 441}, {32, 4, 16},   {48, 4, 24}};
    for (const auto& c : cases)
        EXPECT_EQ(hopForQuality(c.quality, c.block), c.hop) << c.block << " q" << c.quality;
}

TEST(EngineConfig, OrdersFollowQualityAndRate)
{
    struct Case
    {
        double rate;
        float quality;
        int hop, oversampling, base, extra, history;
    };
    // Higher rates trade oversampling for longer transforms: quality 3 gives order 3 at 44100 and
    // 2 at 96000. The order stays within 0 to 4, and quality 2.9 counts as 2.
    const Case cases[] = {{44100, 3, 64, 3, 10, 2, 2048},    {96000, 3, 64, 2, 11, 2, 4096},
                          {22050, 4, 32, 4, 10, 2, 2048},    {48000, 5, 16, 4, 10, 2, 2048},
                          {192000, 1, 256, 0, 12, 2, 8192},  {384000, 2, 128, 0, 13, 1, 16384},
                          {48000, 2.9f, 128, 2, 10, 2, 2048}};
    for (const auto& c : cases)
    {
        EngineSettings s;
        s.sampleRate = c.rate;
        s.quality = c.quality;
        s.blockSize = 512;
        const EngineConfig config = makeEngineConfig(s);
        EXPECT_EQ(config.hop, c.hop) << c.rate << " q" << c.quality;
        EXPECT_EQ(config.oversamplingOrder, c.oversampling) << c.rate << " q" << c.quality;
        EXPECT_EQ(config.baseOrder, c.base) << c.rate;
        EXPECT_EQ(config.extraOrder, c.extra) << c.rate;
        EXPECT_EQ(inputHistoryLength(c.rate), c.history) << c.rate;
    }
}

TEST(EngineConfig, HighestF0NeverBelowLowest)
{
    // The low limit wins: a high limit of 150 is raised to 200.
    EngineSettings s;
    s.detectionHzLow = 200.0f;
    s.detectionHzHigh = 150.0f;
    const EngineConfig config = makeEngineConfig(s);
    EXPECT_EQ(config.f0Range.lowestHz, 200.0f);
    EXPECT_EQ(config.f0Range.highestHz, 200.0f);
    EXPECT_EQ(config.synthesisRatioMax, 2.0f);
    EXPECT_EQ(config.outputRatioMin, 0.75f);
}

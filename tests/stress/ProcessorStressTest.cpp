// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The whole processor under two threads, for a bounded number of message-
// thread actions. Its main purpose is to run under ThreadSanitizer (the test
// command builds it with -fsanitize=thread); the checks below hold in any build.
#include "support/ProcessorStress.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{
TEST(ProcessorStress, AudioThreadConvertsWhileTheMessageThreadChangesEverything)
{
    stress::Options options;
    options.messageActions = 240;
    const stress::Report report = stress::run(options);

    EXPECT_GT(report.blocks, 50);
    EXPECT_EQ(report.nonFiniteSamples, 0);
    EXPECT_GT(report.rebuilds, 0);
    EXPECT_GT(report.stateLoads, 0);
    EXPECT_GT(report.drags, 0);
    EXPECT_GT(report.snapshotsTaken, 0);
    // Pitch moves raced formant updates from the curve; one hop after the
    // last change the synthesizer must use the ratio both ask for.
    EXPECT_FLOAT_EQ(report.markRatio, report.expectedMarkRatio);

    // Figures only: timings in a sanitizer build say nothing about the real thing.
    std::printf("blocks %ld, longest processBlock %.0f us, 99th percentile %.0f us\n", report.blocks,
                stress::percentile(report.blockMicroseconds, 1.0),
                stress::percentile(report.blockMicroseconds, 0.99));
}

// Blocks much shorter than a hop, as hosts with tiny buffers send them: most
// only pass through the queue without the engine lock while the message
// thread rebuilds, so a rebuild must never free or reshape what they touch.
TEST(ProcessorStress, ShortBlocksBetweenHopsRaceNothingWhileTheEngineIsRebuilt)
{
    stress::Options options;
    options.messageActions = 120;
    options.blockLengths = {1, 5, 31, 64, 3, 17, 2, 100};
    const stress::Report report = stress::run(options);

    EXPECT_GT(report.blocks, 500);
    EXPECT_EQ(report.nonFiniteSamples, 0);
    EXPECT_GT(report.rebuilds, 0);
    EXPECT_GT(report.snapshotsTaken, 0);
    EXPECT_FLOAT_EQ(report.markRatio, report.expectedMarkRatio);
}
} // namespace

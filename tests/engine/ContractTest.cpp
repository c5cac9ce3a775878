// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Stated contracts abort where they are checked: Debug and sanitizer builds.
#include "common/Buffers.h"
#include "engine/GrainSynthesizer.h"
#include "engine/WindowedSpectrum.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vocalith;

// Breaks one precondition per case in a child process and expects it to die with the text of the
// failed condition. Where contracts are compiled out the calls would not abort, so the test is
// skipped.
TEST(ContractDeathTest, BrokenContractsAbortWithTheirCondition)
{
#if VOCALITH_CHECK_CONTRACTS
    // Runs the child by starting the test program anew instead of only forking, which matters once
    // other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        const char* name;
        std::function<void()> breakIt;
        // Matched as a regular expression against the child's error output, so special characters
        // in a new condition would need escaping.
        const char* message;
    };
    const Case cases[] = {
        {"index past the buffer",
         []
         {
             FloatBuffer b(4);
             b[4] = 1.0f;
         },
         "contract broken: i < count"},
        {"stretch past the synthesis ratio maximum",
         []
         {
             GrainSynthesizer::Parameters p;
             p.blockLength = 64;
             p.internalRate = 48000;
             p.synthesisRatioMax = 2.0f;
             p.f0Range = {50.0f, 800.0f};
             GrainSynthesizer synth(p);
             synth.setStretch(2.5f);
         },
         "contract broken: ratio > 0.0f && ratio <= stretchMaximum"},
        {"bin past the half spectrum",
         []
         {
             WindowedSpectrum s({6, 7});
             s.magnitudeAt(64);
         },
         "contract broken: k >= 0 && k < fftLength / 2"},
    };
    for (const Case& c : cases)
        EXPECT_DEATH(c.breakIt(), c.message) << c.name;
#else
    GTEST_SKIP() << "contracts are checked in Debug and sanitizer builds";
#endif
}

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/HissMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

using namespace vocalith;

namespace
{
// The share the meter reads once it has measured `signal` in hops of `hop`.
float shareOf(const std::vector<float>& signal, int hop, int rate)
{
    HissMeter meter({hop, static_cast<double>(rate)});
    // With a start offset of 0, position p in the circular window is simply signal[p].
    const MarkAligner::Window window{signal.data(), static_cast<int>(signal.size()), 0};
    float share = 0.0f;
    // Each pass needs a whole hop left in the signal, so a shorter tail is dropped. Only the last
    // reading is returned, and a signal too short for one pass gives 0.
    for (int first = meter.getStep(); first + hop <= static_cast<int>(signal.size()); first += hop)
        share = meter.measure(window, first);
    return share;
}
} // namespace

TEST(HissMeter, ReadsAVoiceLowAndNoiseHigh)
{
    constexpr double pi = 3.14159265358979323846;
    for (const int rate : {48000, 192000})
    {
        SCOPED_TRACE(rate);
        // 50 ms of signal: 2400 samples at 48 kHz, 9600 at 192 kHz.
        const auto count = static_cast<std::size_t>(rate / 20);
        std::vector<float> vowel(count), noise(count);
        // The fixed seed keeps the noise the same on every run, so the tolerance below cannot fail
        // by chance.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
        for (std::size_t i = 0; i < count; ++i)
        {
            const double t = static_cast<double>(i) / rate;
            // A 150 Hz voice with a formant's worth of harmonics up to 1.2 kHz.
            double x = 0.0;
            for (int k = 1; k <= 8; ++k)
                x += std::sin(2.0 * pi * 150.0 * k * t) / k;
            vowel[i] = static_cast<float>(0.3 * x);
            noise[i] = uniform(random);
        }
        // Hops last equally long at both rates: 64 samples at 48 kHz, 256 at 192 kHz.
        const int hop = rate / 750;
        EXPECT_LT(shareOf(vowel, hop, rate), 0.02f);
        EXPECT_NEAR(shareOf(noise, hop, rate), 1.0f, 0.1f);
    }
}

TEST(HissMeter, HoldsHissOnlyAfterItsHoldTime)
{
    struct Case
    {
        int rate, hop, hopsToHold; // 5 ms of hops
    };
    // The hold rounds up to whole hops: 240 samples / 64 = 3.75 gives 4, and 480 / 100 = 4.8 gives
    // 5.
    for (const Case c : {Case{48000, 64, 4}, Case{96000, 100, 5}})
    {
        SCOPED_TRACE(c.rate);
        HissMeter meter({c.hop, static_cast<double>(c.rate)});
        // Starting at 1 stops one hop short of the hold.
        for (int k = 1; k < c.hopsToHold; ++k)
        {
            meter.countHop(true);
            EXPECT_FALSE(meter.holdsHiss()) << "after " << k << " hops";
        }
        meter.countHop(true);
        EXPECT_TRUE(meter.holdsHiss());
        meter.countHop(false);
        EXPECT_FALSE(meter.holdsHiss()) << "a hop without hiss starts the hold again";
        // Fills the hold again, so that reset has something to clear.
        for (int k = 0; k < c.hopsToHold; ++k)
            meter.countHop(true);
        meter.reset();
        EXPECT_FALSE(meter.holdsHiss()) << "reset forgets the hold";
    }
    EXPECT_THROW(HissMeter({0, 48000}), std::invalid_argument);
    EXPECT_THROW(HissMeter({64, 0}), std::invalid_argument);
}

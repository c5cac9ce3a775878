// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/FFTPlan.h"
#include "common/VectorOps.h"
#include "engine/LevelMeter.h"
#include "engine/WindowedSpectrum.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace vocalith;

namespace
{
constexpr double pi = 3.14159265358979323846;

std::vector<float> randomSignal(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (float& x : v)
        x = dist(rng);
    return v;
}

} // namespace

// ---- FFTPlan -----------------------------------------------------------------

TEST(FFTPlan, ReportsOrderAndSizeAndRejectsBadOrders)
{
    FFTPlan plan(13);
    EXPECT_EQ(plan.getOrder(), 13);
    EXPECT_EQ(plan.getSize(), 8192);
    EXPECT_EQ(plan.getRealSpectrumLength(), 8194);
    EXPECT_THROW(FFTPlan(-1), std::invalid_argument);
    EXPECT_THROW(FFTPlan(31), std::invalid_argument);
}

// Forward then inverse returns N times the input, on aligned buffers and on
// addresses one float off (which need the unaligned plans).
TEST(FFTPlan, RoundTripGivesSizeTimesInput)
{
    for (int order : {0, 1, 3, 10, 13})
    {
        for (int offset : {0, 1})
        {
            SCOPED_TRACE("order " + std::to_string(order) + " offset " + std::to_string(offset));
            FFTPlan plan(order);
            const int n = plan.getSize();
            const auto x = randomSignal(n, 1), y = randomSignal(n, 2);
            FloatBuffer re{std::size_t(n + 1)}, im{std::size_t(n + 1)};
            std::copy(x.begin(), x.end(), re.data() + offset);
            std::copy(y.begin(), y.end(), im.data() + offset);
            plan.forward(re.data() + offset, im.data() + offset);
            plan.inverse(re.data() + offset, im.data() + offset);
            for (int i = 0; i < n; ++i)
            {
                ASSERT_NEAR(re[std::size_t(i + offset)], float(n) * x[std::size_t(i)], 1e-4f * float(n) * 4);
                ASSERT_NEAR(im[std::size_t(i + offset)], float(n) * y[std::size_t(i)], 1e-4f * float(n) * 4);
            }
        }
    }
}

// Sign conventions: forward of e^(+2 pi i b n / N) is N at bin b and 0
// elsewhere; inverse of a unit impulse at bin b is e^(+2 pi i b n / N).
TEST(FFTPlan, KnownTransformsFixTheSignConvention)
{
    FFTPlan plan(6);
    const int n = 64, b = 5;
    FloatBuffer re(64), im(64);
    for (int i = 0; i < n; ++i)
    {
        re[std::size_t(i)] = float(std::cos(2 * pi * b * i / n));
        im[std::size_t(i)] = float(std::sin(2 * pi * b * i / n));
    }
    plan.forward(re.data(), im.data());
    for (int k = 0; k < n; ++k)
    {
        EXPECT_NEAR(re[std::size_t(k)], k == b ? 64.0f : 0.0f, 1e-4f) << k;
        EXPECT_NEAR(im[std::size_t(k)], 0.0f, 1e-4f) << k;
    }

    vec::zero(re.data(), n);
    vec::zero(im.data(), n);
    re[b] = 1.0f;
    plan.inverse(re.data(), im.data());
    for (int i = 0; i < n; ++i)
    {
        EXPECT_NEAR(re[std::size_t(i)], std::cos(2 * pi * b * i / n), 1e-6) << i;
        EXPECT_NEAR(im[std::size_t(i)], std::sin(2 * pi * b * i / n), 1e-6) << i;
    }
}

TEST(FFTPlan, RealInputTransformMatchesComplexTransformAndKeepsItsInput)
{
    for (int offset : {0, 1})
    {
        FFTPlan plan(12);
        const int n = plan.getSize();
        const auto x = randomSignal(n, 3);
        FloatBuffer input{std::size_t(n + 1)}, bins{std::size_t(n + 3)}, re{std::size_t(n)},
            im{std::size_t(n)};
        std::copy(x.begin(), x.end(), input.data() + offset);
        std::copy(x.begin(), x.end(), re.data());
        plan.forwardReal(input.data() + offset, bins.data() + offset);
        plan.forward(re.data(), im.data());
        for (int k = 0; k <= n / 2; ++k)
        {
            ASSERT_NEAR(bins[std::size_t(2 * k + offset)], re[std::size_t(k)], 2e-3f) << k;
            ASSERT_NEAR(bins[std::size_t(2 * k + 1 + offset)], im[std::size_t(k)], 2e-3f) << k;
        }
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(input[std::size_t(i + offset)], x[std::size_t(i)]);
    }
}

// FFTW's planner is shared: plans made on several threads at once must all work.
TEST(FFTPlan, PlansCanBeMadeOnSeveralThreadsAtOnce)
{
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [t, &failures]
            {
                for (int order = 5 + t; order < 14; order += 2)
                {
                    FFTPlan plan(order);
                    const int n = plan.getSize();
                    FloatBuffer re{std::size_t(n)}, im{std::size_t(n)};
                    re[1] = 1.0f;
                    plan.forward(re.data(), im.data());
                    plan.inverse(re.data(), im.data());
                    if (std::abs(re[1] - float(n)) > 1e-3f * float(n) || std::abs(re[0]) > 1e-3f * float(n))
                        ++failures;
                }
            });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// ---- WindowedSpectrum ----------------------------------------------------------

TEST(WindowedSpectrum, SizesAndNoiseBandwidthOfTheHammingWindow)
{
    WindowedSpectrum spectrum({10, 13});
    EXPECT_EQ(spectrum.getWindowLength(), 1024);
    EXPECT_EQ(spectrum.getFftLength(), 8192);
    // A Hamming window's equivalent noise bandwidth is about 1.363 of its own
    // bins; beta counts bins of the L-point FFT.
    EXPECT_NEAR(spectrum.getNoiseBandwidth(), 1.363f * 8.0f, 0.01f);
    EXPECT_THROW(WindowedSpectrum({11, 10}), std::invalid_argument);
}

// The window is normalised to unit mean: a sine of amplitude A centred on a
// bin reads A * L / 2 there, whatever W; DC reads half of that rule (bin 0 halved).
TEST(WindowedSpectrum, LinearMagnitudesFollowTheNormalisedWindow)
{
    for (int windowOrder : {8, 11})
    {
        WindowedSpectrum spectrum({windowOrder, 11});
        const int w = spectrum.getWindowLength(), l = spectrum.getFftLength(), bin = 64;
        std::vector<float> sine(static_cast<std::size_t>(w)), dc(std::size_t(w), 0.25f);
        for (int i = 0; i < w; ++i)
            sine[std::size_t(i)] = 0.5f * float(std::cos(2 * pi * bin * i / l));
        FloatBuffer out{std::size_t(l)};
        spectrum.compute(sine.data(), out.data(), false);
        EXPECT_NEAR(out[bin] / (0.5f * float(l) / 2.0f), 1.0f, 1e-4f);
        EXPECT_EQ(out[std::size_t(l / 2)], 0.0f) << "only L / 2 values are written";
        spectrum.compute(dc.data(), out.data(), false);
        EXPECT_NEAR(out[0] / (0.5f * 0.25f * float(l)), 1.0f, 1e-4f);
    }
}

TEST(WindowedSpectrum, DecibelsAreFiniteForAFullScaleBinAndMinusInfinityForZero)
{
    WindowedSpectrum spectrum({10, 13});
    const int w = 1024, l = 8192, bin = 400; // zero-padded 8 times
    std::vector<float> sine(static_cast<std::size_t>(w)), silence(std::size_t(w), 0.0f);
    for (int i = 0; i < w; ++i)
        sine[std::size_t(i)] = float(std::sin(2 * pi * bin * i / l));
    FloatBuffer out{std::size_t(l)};
    spectrum.compute(sine.data(), out.data(), true);
    ASSERT_TRUE(std::isfinite(out[bin]));
    // |X| = L / 2 scaled by 2 (L / W) / (L beta): 20 log10(L / (W beta)).
    EXPECT_NEAR(out[bin], 20.0f * std::log10(float(l) / (float(w) * spectrum.getNoiseBandwidth())), 0.01f);

    spectrum.compute(silence.data(), out.data(), true);
    for (int k = 0; k < l / 2; ++k)
        ASSERT_TRUE(std::isinf(out[std::size_t(k)]) && out[std::size_t(k)] < 0.0f) << k;
}

// Single bins of a loaded frame: evaluated directly for the first few, then
// from one whole-spectrum computation; both agree with compute().
TEST(WindowedSpectrum, SingleBinsMatchTheWholeSpectrum)
{
    WindowedSpectrum spectrum({10, 13});
    const auto input = randomSignal(1024, 9);
    FloatBuffer whole{std::size_t(8192)};
    spectrum.compute(input.data(), whole.data(), false);

    spectrum.load(input.data());
    const std::vector<int> bins{0, 1, 171, 172, 171, 4095, 2000, 3, 40, 41, 42, 43, 44, 45, 1000, 0};
    for (int k : bins)
    {
        const float expected = whole[std::size_t(k)];
        ASSERT_NEAR(spectrum.magnitudeAt(k), expected, 1e-5f * std::max(expected, 1.0f)) << k;
    }

    // Loading a new frame forgets the old bins.
    std::vector<float> doubled(input);
    for (float& x : doubled)
        x *= 2.0f;
    spectrum.load(doubled.data());
    EXPECT_NEAR(spectrum.magnitudeAt(171), 2.0f * whole[171], 1e-5f * whole[171]);
}

// ---- LevelMeter ------------------------------------------------------------------

TEST(LevelMeter, MeasuresRmsOverItsLengthWithAFloor)
{
    LevelMeter meter({1024});
    EXPECT_EQ(meter.getLevel(), -100.0f);
    EXPECT_EQ(meter.getNoiseGateThreshold(), -60.0f);
    meter.setNoiseGateThreshold(-30.0f);
    EXPECT_EQ(meter.getNoiseGateThreshold(), -30.0f);

    const std::vector<float> quarter(256, 0.5f);
    EXPECT_NEAR(meter.measure(quarter.data(), 256), 20.0f * std::log10(0.25f), 1e-4f)
        << "rms 0.5 * sqrt(1/4)";
    for (int i = 0; i < 3; ++i)
        meter.measure(quarter.data(), 256);
    EXPECT_NEAR(meter.getLevel(), 20.0f * std::log10(0.5f), 1e-4f);

    const std::vector<float> tiny(1024, 1e-7f), silence(1024, 0.0f);
    EXPECT_EQ(meter.measure(tiny.data(), 1024), -100.0f) << "-140 dB is floored";
    EXPECT_EQ(meter.measure(silence.data(), 1024), -100.0f);
    EXPECT_EQ(meter.measure(nullptr, 0), -100.0f) << "an empty hop re-reads the history";
}

// A hop longer than the meter: only its first `length` samples count.
TEST(LevelMeter, LongHopsCountOnlyTheirFirstSamples)
{
    LevelMeter meter({512});
    std::vector<float> hop(2048, 0.1f);
    std::fill(hop.begin() + 512, hop.end(), 0.9f);
    EXPECT_NEAR(meter.measure(hop.data(), 2048), -20.0f, 1e-4f);
}

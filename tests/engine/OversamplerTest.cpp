// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/Oversampler.h"
#include "engine/BiquadFilter.h"

#include "support/TestData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using namespace vocalith;

namespace
{
// Runs `input` through the oversampler hop by hop and returns the whole
// upsampled stream.
std::vector<float> oversample(Oversampler& oversampler, const std::vector<float>& input, int hop)
{
    const int factor = oversampler.getFactor();
    std::vector<float> out(input.size() * static_cast<std::size_t>(factor));
    for (std::size_t start = 0; start + static_cast<std::size_t>(hop) <= input.size(); start += hop)
        oversampler.process(input.data() + start, out.data() + start * static_cast<std::size_t>(factor));
    return out;
}

// Amplitude of the component at `frequency` over x[from, from + count), which
// must span whole cycles of it.
double amplitudeAt(const std::vector<float>& x, std::size_t from, std::size_t count, double frequency,
                   double rate)
{
    std::complex<double> sum = 0.0;
    for (std::size_t t = 0; t < count; ++t)
        sum += static_cast<double>(x[from + t]) * std::polar(1.0, -2.0 * M_PI * frequency * t / rate);
    return 2.0 * std::abs(sum) / static_cast<double>(count);
}

double magnitudeResponse(const BiquadFilter& filter, double frequency, double rate)
{
    const auto& c = filter.getCoefficients();
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * frequency / rate);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> numerator = double(c.b0) + double(c.b1) * z1 + double(c.b2) * z2;
    const std::complex<double> denominator = 1.0 + double(c.a1) * z1 + double(c.a2) * z2;
    return std::abs(numerator / denominator);
}

TEST(BiquadFilterTest, NormalisesByA0AndCarriesItsDelayLineAcrossCalls)
{
    BiquadFilter filter({2.0f, 1.0f, 0.5f, 2.0f, -0.5f, 0.25f});
    EXPECT_FLOAT_EQ(filter.getCoefficients().b0, 1.0f);
    EXPECT_FLOAT_EQ(filter.getCoefficients().b1, 0.5f);
    EXPECT_FLOAT_EQ(filter.getCoefficients().b2, 0.25f);
    EXPECT_FLOAT_EQ(filter.getCoefficients().a1, -0.25f);
    EXPECT_FLOAT_EQ(filter.getCoefficients().a2, 0.125f);

    // Difference equation y[t] = x[t] + 0.5 x[t-1] + 0.25 x[t-2] + 0.25 y[t-1] - 0.125 y[t-2],
    // checked on a stream fed in uneven pieces.
    std::vector<float> x = testdata::tone(1234.0f, 48000, 200, {1.0f, 0.7f, 0.3f});
    std::vector<double> expected(x.size());
    for (std::size_t t = 0; t < x.size(); ++t)
    {
        const double x1 = t >= 1 ? x[t - 1] : 0.0, x2 = t >= 2 ? x[t - 2] : 0.0;
        const double y1 = t >= 1 ? expected[t - 1] : 0.0, y2 = t >= 2 ? expected[t - 2] : 0.0;
        expected[t] = x[t] + 0.5 * x1 + 0.25 * x2 + 0.25 * y1 - 0.125 * y2;
    }
    std::size_t at = 0;
    for (const int piece : {1, 2, 3, 50, 0, 144})
    {
        filter.process(x.data() + at, piece);
        at += static_cast<std::size_t>(piece);
    }
    ASSERT_EQ(at, x.size());
    for (std::size_t t = 0; t < x.size(); ++t)
        EXPECT_NEAR(x[t], expected[t], 1e-5) << "t=" << t;
}

// The oversampler's stages filter the zero-stuffed stream without its zeros:
// every output must be exactly what filtering the stuffed stream gives.
TEST(BiquadFilterTest, ZeroStuffedInputFiltersExactlyAsTheStuffedStream)
{
    const std::vector<float> x = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, 0.05);
    std::vector<float> stuffed(2 * x.size(), 0.0f);
    for (std::size_t t = 0; t < x.size(); ++t)
        stuffed[2 * t] = x[t];
    BiquadFilter plain({0.02f, 0.04f, 0.02f, 1.0f, -1.56f, 0.64f});
    BiquadFilter skipping = plain;
    plain.process(stuffed.data(), static_cast<int>(stuffed.size()));
    std::vector<float> out(stuffed.size(), -1.0f);
    std::size_t at = 0;
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, x.size() - 8})
    {
        skipping.processZeroStuffed(x.data() + at, out.data() + 2 * at, static_cast<int>(piece));
        at += piece;
    }
    for (std::size_t t = 0; t < out.size(); ++t)
        ASSERT_EQ(out[t], stuffed[t]) << "t=" << t;
}

TEST(OversamplerTest, WithoutStagesCopiesTheHop)
{
    Oversampler oversampler({64, 0, 48000.0f});
    EXPECT_EQ(oversampler.getFactor(), 1);
    EXPECT_EQ(oversampler.getStageCount(), 0);
    const std::vector<float> input = testdata::tone(440.0f, 48000, 64);
    std::vector<float> output(64, -1.0f);
    oversampler.process(input.data(), output.data());
    EXPECT_EQ(output, input);
}

TEST(OversamplerTest, StagesRunAtTwiceThePreviousRateWithCutoffAtDeviceNyquist)
{
    Oversampler oversampler({16, 2, 48000.0f});
    EXPECT_EQ(oversampler.getFactor(), 4);
    ASSERT_EQ(oversampler.getStageCount(), 2);
    EXPECT_FLOAT_EQ(oversampler.getStageOutputRate(0), 96000.0f);
    EXPECT_FLOAT_EQ(oversampler.getStageOutputRate(1), 192000.0f);
    for (int s = 0; s < 2; ++s)
    {
        const double rate = oversampler.getStageOutputRate(s);
        const BiquadFilter& filter = oversampler.getStageFilter(s);
        // Butterworth: unity at 0 Hz, -3 dB at 24 kHz, a double zero at the stage's Nyquist.
        EXPECT_NEAR(magnitudeResponse(filter, 0.0, rate), 1.0, 1e-5) << "stage " << s;
        EXPECT_NEAR(magnitudeResponse(filter, 24000.0, rate), 1.0 / std::sqrt(2.0), 1e-5) << "stage " << s;
        EXPECT_NEAR(magnitudeResponse(filter, rate / 2.0, rate), 0.0, 1e-6) << "stage " << s;
    }
    // w = pi/2 makes the first stage's feedback tap a1 = -2 cos(w) vanish.
    EXPECT_NEAR(oversampler.getStageFilter(0).getCoefficients().a1, 0.0f, 1e-6f);
}

TEST(OversamplerTest, ConstantInputSettlesToTheConstant)
{
    for (const int stages : {1, 2, 4})
    {
        const int hop = 16;
        Oversampler oversampler({hop, stages, 44100.0f});
        const std::vector<float> input(hop * 40, 0.7f);
        const std::vector<float> output = oversample(oversampler, input, hop);
        const std::size_t factor = static_cast<std::size_t>(oversampler.getFactor());
        // Past the first 20 hops the low-pass sections have settled.
        for (std::size_t t = 20 * hop * factor; t < output.size(); ++t)
            ASSERT_NEAR(output[t], 0.7f, 1e-5f) << "stages=" << stages << " t=" << t;
    }
}

// A 5 kHz tone at 48 kHz through k = 2: the tone keeps unity gain, the images
// that zero-stuffing makes (43 kHz after stage 0; 53 and 91 kHz after
// stage 1) are held down by the low-pass sections.
TEST(OversamplerTest, PassesToneBelowNyquistAndAttenuatesItsImages)
{
    const int hop = 64;
    const double deviceRate = 48000.0, outputRate = 192000.0;
    Oversampler oversampler({hop, 2, static_cast<float>(deviceRate)});
    const std::vector<float> input = testdata::tone(5000.0f, 48000, hop * 300); // amplitude 0.5
    const std::vector<float> output = oversample(oversampler, input, hop);

    const std::size_t from = 100 * hop * 4, count = 19200; // 0.1 s: whole cycles of every component
    ASSERT_LE(from + count, output.size());
    const double tone = amplitudeAt(output, from, count, 5000.0, outputRate);
    EXPECT_NEAR(tone / 0.5, 1.0, 0.005);

    const double predicted43 = magnitudeResponse(oversampler.getStageFilter(0), 43000.0, 96000.0) *
                               magnitudeResponse(oversampler.getStageFilter(1), 43000.0, outputRate);
    for (const double image : {43000.0, 53000.0, 91000.0})
    {
        const double level = 20.0 * std::log10(amplitudeAt(output, from, count, image, outputRate) / tone);
        EXPECT_LT(level, -40.0) << image << " Hz";
    }
    const double image43 = amplitudeAt(output, from, count, 43000.0, outputRate) / tone;
    EXPECT_NEAR(image43 / predicted43, 1.0, 0.02);
}
} // namespace

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The editor's spectrum drawer: the line scaled to the band of interest, its
// fading colours, and the frequency ticks along the top edge.
#include "editor/CustomAnalyzerDrawer.h"
#include "support/Snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vocalith;

namespace
{
constexpr int width = 400;
constexpr int height = 100;
constexpr float sampleRate = 48000.0f;
constexpr int binCount = 2048;

// The view's axis: 100 Hz to 1 kHz across the width.
const AnalyzerRange logRange{2.0f, 3.0f};

juce::Image drawSpectrum(const FloatBuffer& spectrum, juce::Colour edge = juce::Colours::white)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    CustomAnalyzerDrawer drawer;
    drawer.drawSpectrum(g, sampleRate, {-100.0f, 0.0f}, logRange, spectrum, binCount,
                        [edge](float) { return edge; },
                        {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)});
    return image;
}

// Bin of a frequency: bin j lies at j / (n - 1) of the Nyquist frequency.
std::size_t binOf(float hz) { return static_cast<std::size_t>(hz / (sampleRate / 2) * (binCount - 1)); }

// The highest and lowest rows with any light (-1 when none).
std::pair<int, int> litRows(const juce::Image& image)
{
    int top = height, bottom = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (snapshot::brightness(image, x, y) > 60.0f)
            {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return {top, bottom};
}
} // namespace

TEST(CustomAnalyzerDrawer, ScalesTheLineToTheBandOfInterest)
{
    // A level rising from -90 dB at 100 Hz to -30 dB at 1 kHz: full height.
    FloatBuffer ramp(binCount);
    for (std::size_t j = 0; j < ramp.size(); ++j)
        ramp[j] = -90.0f + 60.0f * std::clamp((static_cast<float>(j) - binOf(100.0f)) /
                                                  static_cast<float>(binOf(1000.0f) - binOf(100.0f)),
                                              0.0f, 1.0f);
    const auto [rampTop, rampBottom] = litRows(drawSpectrum(ramp));
    EXPECT_LE(rampTop, 1);
    EXPECT_GE(rampBottom, height - 2);

    // All equal in the band (digital silence reads so): along the bottom edge.
    FloatBuffer flat(binCount);
    std::fill(flat.begin(), flat.end(), -30.0f);
    const auto [flatTop, flatBottom] = litRows(drawSpectrum(flat));
    EXPECT_GE(flatTop, height - 2);
    EXPECT_EQ(flatBottom, height - 1);

    // A bin of exact zero (minus infinity) in the band: no line at all.
    ramp[binOf(300.0f)] = -std::numeric_limits<float>::infinity();
    EXPECT_EQ(litRows(drawSpectrum(ramp)).second, -1);
}

TEST(CustomAnalyzerDrawer, LineFadesIntoTheBackgroundAndTicksRunAlongTheTop)
{
    FloatBuffer flat(binCount);
    std::fill(flat.begin(), flat.end(), -30.0f);
    const auto line = drawSpectrum(flat, juce::Colours::red);
    const auto edge = line.getPixelAt(2, height - 1);
    const auto middle = line.getPixelAt(width / 2, height - 1);
    EXPECT_GT(edge.getRed(), 200);
    EXPECT_LT(edge.getGreen(), 100);
    EXPECT_GT(middle.getGreen(), 200);
    EXPECT_GT(middle.getBlue(), 200);

    juce::Image grid(juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g(grid);
        CustomAnalyzerDrawer().drawGrid(g, {200.0f, 500.0f}, {0.0f, 10.0f, 20.0f}, logRange,
                                        {-60.0f, -20.0f});
    }
    const int x200 = static_cast<int>(std::lround(width * std::log10(2.0f)));
    EXPECT_GT(snapshot::brightness(grid, x200, height / 2), 40.0f);
    EXPECT_LT(snapshot::brightness(grid, x200, height - 2), 15.0f) << "the tick fades out at the bottom";
    // No level lines: the row of -50 dB stays dark away from the ticks.
    EXPECT_LT(snapshot::brightness(grid, 20, height * 3 / 4), 5.0f);
    // The label "200" sits right of its tick along the top edge.
    float label = 0.0f;
    for (int x = x200 + 4; x < x200 + 30; ++x)
        for (int y = 2; y < 18; ++y)
            label = std::max(label, snapshot::brightness(grid, x, y));
    EXPECT_GT(label, 60.0f);
}

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/CustomAnalyzerDrawer.h"

#include "common/VectorOps.h"

#include <algorithm>

namespace vocalith
{
// Draws the spectrum stretched to its own minimum and maximum instead of a fixed decibel scale.
// drawSpectrum() first asks bandLevels() for the extremes of the visible bins, then turns levels
// into heights with them, so the scale is recomputed whenever the spectrum is drawn. drawGrid()
// works apart from this and needs only the frequency axis.
AnalyzerRange CustomAnalyzerDrawer::bandLevels(double sampleRate, AnalyzerRange logFrequencyRange,
                                               const FloatBuffer& spectrum, int binCount)
{
    // The caller's bin count may exceed the buffer; the smaller of the two keeps the scan below
    // inside it.
    const int bins = std::min(binCount, static_cast<int>(spectrum.size()));
    const auto band = bandOfInterest(sampleRate, logFrequencyRange, bins);
    if (band.empty())
        return {};
    AnalyzerRange levels;
    vec::minMax(spectrum.data() + band.begin, band.end - band.begin, levels.low, levels.high);
    return levels;
}

void CustomAnalyzerDrawer::drawSpectrum(juce::Graphics& g, double sampleRate, AnalyzerRange,
                                        AnalyzerRange logFrequencyRange, const FloatBuffer& spectrum,
                                        int binCount, const ColourFunction& colourFunction,
                                        juce::Rectangle<float> bounds)
{
    const auto levels = bandLevels(sampleRate, logFrequencyRange, spectrum, binCount);
    const auto levelPosition = [levels](float level)
    {
        // A flat band would divide zero by zero in the formula below.
        if (levels.high == levels.low)
            return 1.0f;
        // Heights count downwards: in a band from -80 to -20 dB, -20 gives 0 (top), -50 gives 0.5
        // and -80 gives 1 (bottom).
        return 1.0f - (level - levels.low) / (levels.high - levels.low);
    };
    const auto path = spectrumPath(sampleRate, logFrequencyRange, spectrum, binCount, bounds, levelPosition);

    const auto edge = colourFunction(1.0f);
    juce::ColourGradient fade(edge, bounds.getX(), 0.0f, edge, bounds.getRight(), 0.0f, false);
    // On a width of 640 starting at 0, the line is fully white from x = 96 to 544 and blends into
    // the edge colour outside that.
    fade.addColour(0.15, juce::Colours::white);
    fade.addColour(0.85, juce::Colours::white);
    g.setGradientFill(fade);
    g.strokePath(path, juce::PathStrokeType(2.0f));
}

void CustomAnalyzerDrawer::drawGrid(juce::Graphics& g, const std::vector<float>& gridFrequencies,
                                    const std::vector<float>&, AnalyzerRange logFrequencyRange, AnalyzerRange)
{
    // No bounds are passed in, so the clip region stands for the plot area; tick positions are
    // right only if it covers the whole plot.
    const auto clip = g.getClipBounds().toFloat();
    const float w = clip.getWidth();
    const float h = clip.getHeight();
    const auto white = juce::Colours::white;
    // Above the start point the gradient keeps its first colour, about half-transparent white, so
    // the labels at the top do not fade on a plot of ordinary height.
    g.setGradientFill(juce::ColourGradient(white.withAlpha(static_cast<juce::uint8>(127)), 0.0f, h - 20.0f,
                                           white.withAlpha(0.0f), 0.0f, h, false));

    for (const float f : gridFrequencies)
    {
        const float x = w * frequencyPosition(f, logFrequencyRange);
        if (!std::isfinite(x))
            continue;
        g.drawLine(x, 0.0f, x, h - 1.0f, 2.0f);
        // The label starts 4 pixels right of its tick, on a whole pixel: x = 123.7 gives 127.
        g.drawText(frequencyLabel(f),
                   juce::Rectangle<float>(static_cast<float>(static_cast<int>(x) + 4), 0.0f, 100.0f, 20.0f),
                   juce::Justification::centredLeft, true);
    }
}
} // namespace vocalith

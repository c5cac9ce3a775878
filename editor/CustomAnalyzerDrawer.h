// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "analyzer/AnalyzerDrawer.h"

namespace vocalith
{
// The editor's spectrum look: the line is scaled to span the full height
// over the band of the frequency axis (so quiet and loud voices both fill the
// view), white in the middle and fading into the window background towards
// both sides; frequency ticks with labels along the top edge fade out over
// the bottom 20 pixels, and no level grid.
// A band holding minus infinity (a bin of exact zero) scales to non-numbers
// and draws no line; an all-equal band (digital silence) lies on the bottom.
// Thread rules: message thread (painting only).
struct CustomAnalyzerDrawer : AnalyzerDrawer<float>
{
    void drawGrid(juce::Graphics& g, const std::vector<float>& gridFrequencies,
                  const std::vector<float>& gridLevels, AnalyzerRange logFrequencyRange,
                  AnalyzerRange levelRange) override;

    void drawSpectrum(juce::Graphics& g, double sampleRate, AnalyzerRange levelRange,
                      AnalyzerRange logFrequencyRange, const FloatBuffer& spectrum, int binCount,
                      const ColourFunction& colourFunction, juce::Rectangle<float> bounds) override;

    // (minimum, maximum) of the spectrum over the band of interest; equal
    // (0, 0) for an empty band.
    static AnalyzerRange bandLevels(double sampleRate, AnalyzerRange logFrequencyRange,
                                    const FloatBuffer& spectrum, int binCount);
};
} // namespace vocalith

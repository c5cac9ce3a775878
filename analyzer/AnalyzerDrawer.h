// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Buffers.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace vocalith
{
// A (low, high) pair of an axis: Hz, log10 Hz or dB. Unlike juce::Range it
// keeps whatever order it is given.
struct AnalyzerRange
{
    float low = 0.0f;
    float high = 0.0f;
};

// How a spectrum view draws its spectrum and its grid. The view owns one and
// calls drawSpectrum, then drawGrid over it; neither fills a background.
// This default draws the spectrum as a line on the view's dB scale and a
// frequency and level grid with labels. Frequencies lie on a log axis:
// p(f) = (log10 f - logLow) / (logHigh - logLow) across the width.
// Thread rules: message thread (painting only).
template <typename T> struct AnalyzerDrawer
{
    using ColourFunction = std::function<juce::Colour(T)>;

    virtual ~AnalyzerDrawer() = default;

    // gridFrequencies in Hz, gridLevels in dB above levelRange.low; the
    // width and height are those of g's clip bounds.
    virtual void drawGrid(juce::Graphics& g, const std::vector<T>& gridFrequencies,
                          const std::vector<T>& gridLevels, AnalyzerRange logFrequencyRange,
                          AnalyzerRange levelRange);

    // spectrum holds binCount levels in dB; bin j lies at j / (binCount - 1)
    // of the Nyquist frequency. Bins below the low frequency land on the
    // left edge; the line ends with the first bin at or past the right edge.
    virtual void drawSpectrum(juce::Graphics& g, double sampleRate, AnalyzerRange levelRange,
                              AnalyzerRange logFrequencyRange, const FloatBuffer& spectrum, int binCount,
                              const ColourFunction& colourFunction, juce::Rectangle<T> bounds);

    // Position of f on the log axis (0 left, 1 right), not clamped.
    static T frequencyPosition(T frequency, AnalyzerRange logFrequencyRange);
    // "50", "500", "1k", "5k": whole Hz below 1000, else whole kHz.
    static juce::String frequencyLabel(T frequency);
    // "-60dB" for the grid level 0 of the range (-60, -20).
    static juce::String levelLabel(T gridLevel, AnalyzerRange levelRange);

    // Bins [begin, end) of the frequency range, kept inside the spectrum
    // (0 <= begin <= end <= binCount) also when the range passes the Nyquist
    // frequency or the sample rate is 0; empty when nothing of it is there.
    struct Band
    {
        int begin = 0;
        int end = 0;
        bool empty() const noexcept { return end <= begin; }
    };
    static Band bandOfInterest(double sampleRate, AnalyzerRange logFrequencyRange, int binCount);

    // The spectrum line as drawn: x from the log axis clamped to the bounds'
    // width, y = levelPosition(level) (0 top, 1 bottom, not clamped) times the
    // height; non-finite points are left out. Drawers with their own level
    // scale pass their own levelPosition.
    template <typename LevelPosition>
    static juce::Path spectrumPath(double sampleRate, AnalyzerRange logFrequencyRange,
                                   const FloatBuffer& spectrum, int binCount, juce::Rectangle<T> bounds,
                                   LevelPosition levelPosition);
};

template <typename T>
template <typename LevelPosition>
juce::Path AnalyzerDrawer<T>::spectrumPath(double sampleRate, AnalyzerRange logFrequencyRange,
                                           const FloatBuffer& spectrum, int binCount,
                                           juce::Rectangle<T> bounds, LevelPosition levelPosition)
{
    const T nyquist = static_cast<T>(sampleRate) * T(0.5);
    const int n = std::min(binCount, static_cast<int>(spectrum.size()));
    const T w = bounds.getWidth();
    const T h = bounds.getHeight();
    juce::Path path;
    bool started = false;
    T lastX = 0;
    for (int j = 0; j < n && lastX < T(1); ++j)
    {
        const T f = static_cast<T>(j) / static_cast<T>(n - 1) * nyquist;
        // log10(0) is minus infinity: bin 0 lands on the left edge.
        const T xp = std::clamp(frequencyPosition(f, logFrequencyRange), T(0), T(1));
        const T yp = levelPosition(spectrum[static_cast<std::size_t>(j)]);
        if (!std::isfinite(xp) || !std::isfinite(yp))
            continue;
        if (started)
            path.lineTo(xp * w, yp * h);
        else
            path.startNewSubPath(xp * w, yp * h);
        started = true;
        lastX = xp;
    }
    return path;
}

extern template struct AnalyzerDrawer<float>;
} // namespace vocalith

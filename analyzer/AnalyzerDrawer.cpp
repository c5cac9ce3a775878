// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "analyzer/AnalyzerDrawer.h"

namespace vocalith
{
namespace
{
// The cast picks the 0 to 255 alpha overload rather than the 0 to 1 float one; 127 is about half,
// so the spectrum shows through the grid.
const juce::Colour gridColour = juce::Colours::white.withAlpha(static_cast<juce::uint8>(127));
constexpr float gridThickness = 2.0f;
constexpr float labelWidth = 100.0f;
constexpr float labelHeight = 20.0f;
} // namespace

template <typename T> T AnalyzerDrawer<T>::frequencyPosition(T frequency, AnalyzerRange logFrequencyRange)
{
    // On an axis from 20 to 20000 Hz, 200 Hz lies at (2.301 - 1.301) / 3, a third of the width.
    // Equal ends divide by zero, so callers check that the result is finite.
    return (std::log10(frequency) - logFrequencyRange.low) / (logFrequencyRange.high - logFrequencyRange.low);
}

template <typename T> juce::String AnalyzerDrawer<T>::frequencyLabel(T frequency)
{
    const int hz = static_cast<int>(frequency);
    // Integer division drops the remainder, so 1500 Hz reads "1k".
    return hz < 1000 ? juce::String(hz) : juce::String(hz / 1000) + "k";
}

template <typename T> juce::String AnalyzerDrawer<T>::levelLabel(T gridLevel, AnalyzerRange levelRange)
{
    return juce::String(static_cast<int>(levelRange.low + gridLevel)) + "dB";
}

template <typename T>
typename AnalyzerDrawer<T>::Band
AnalyzerDrawer<T>::bandOfInterest(double sampleRate, AnalyzerRange logFrequencyRange, int binCount)
{
    const T nyquist = static_cast<T>(sampleRate) * T(0.5);
    const T n = static_cast<T>(binCount);
    // Clamped before the conversion: past the Nyquist frequency, or with a
    // sample rate of 0, the bin numbers grow beyond the spectrum or are not numbers.
    const auto bin = [n](T b) { return static_cast<int>(b > T(0) ? std::min(b, n) : T(0)); };
    // With 1024 bins at 48000 Hz, a range of 20 to 20000 Hz gives begin 0 (from 0.85) and end 853
    // (from 853.3).
    const int begin = bin(n * std::pow(T(10), logFrequencyRange.low) / nyquist);
    const int end = bin(std::pow(T(10), logFrequencyRange.high) * n / nyquist);
    // A reversed range becomes an empty band instead of a negative one.
    return {begin, std::max(begin, end)};
}

template <typename T>
void AnalyzerDrawer<T>::drawGrid(juce::Graphics& g, const std::vector<T>& gridFrequencies,
                                 const std::vector<T>& gridLevels, AnalyzerRange logFrequencyRange,
                                 AnalyzerRange levelRange)
{
    const auto clip = g.getClipBounds().toFloat();
    const T w = clip.getWidth();
    const T h = clip.getHeight();
    g.setColour(gridColour);

    for (const T f : gridFrequencies)
    {
        const T x = w * frequencyPosition(f, logFrequencyRange);
        // Checked before the label code converts x to int, which is undefined for infinity or NaN.
        if (!std::isfinite(x))
            continue;
        g.drawLine(x, 0, x, h - 1, gridThickness);
        g.drawText(frequencyLabel(f),
                   juce::Rectangle<float>(static_cast<float>(static_cast<int>(x) + 4), h - 20, labelWidth,
                                          labelHeight),
                   juce::Justification::centredLeft, true);
    }

    const T span = levelRange.high - levelRange.low;
    for (const T level : gridLevels)
    {
        // Screen y grows downwards: level 0 lies at the bottom, and level 10 of a 40 dB span at
        // three quarters of the height.
        const T y = h * (T(1) - level / span);
        if (!std::isfinite(y))
            continue;
        g.drawLine(0, y, w - 1, y, gridThickness);
        g.drawText(levelLabel(level, levelRange),
                   juce::Rectangle<float>(w - labelWidth, static_cast<float>(static_cast<int>(y) - 20),
                                          labelWidth, labelHeight),
                   juce::Justification::centredRight, true);
    }
}

template <typename T>
void AnalyzerDrawer<T>::drawSpectrum(juce::Graphics& g, double sampleRate, AnalyzerRange levelRange,
                                     AnalyzerRange logFrequencyRange, const FloatBuffer& spectrum,
                                     int binCount, const ColourFunction& colourFunction,
                                     juce::Rectangle<T> bounds)
{
    // For the range (-60, -20), -60 dB maps to 1, -40 to 0.5 and -20 to 0.
    const auto levelPosition = [levelRange](T level)
    { return T(1) - (level - levelRange.low) / (levelRange.high - levelRange.low); };
    // Only the width and height of the bounds are used, so the line is placed from the origin of
    // g.
    const juce::Path path =
        spectrumPath(sampleRate, logFrequencyRange, spectrum, binCount, bounds, levelPosition);
    g.setColour(colourFunction(T(1)));
    g.strokePath(path, juce::PathStrokeType(2.0f));
}

// The member definitions above are visible only here, so another sample type needs its own
// instantiation line to link.
template struct AnalyzerDrawer<float>;
} // namespace vocalith

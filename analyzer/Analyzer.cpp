// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "analyzer/Analyzer.h"

#include <cmath>

namespace vocalith
{
// Sizes a spectrum view, feeds it from a timer and builds its grid values. Each tick refills the
// frame and spectrum buffers, and painting reads that spectrum later on the same thread. Orders
// are powers of two: 10 and 12 give a 1024-sample frame and 2048 bins. Until replaced, the colour
// function is white with the level as alpha.
Analyzer::Analyzer(int windowOrder, int fftOrder, AnalyzerRange frequencies, double rate)
    : order(windowOrder), secondOrder(fftOrder), frameSize(1 << windowOrder), fftSize(1 << fftOrder),
      sampleRate(rate), input(static_cast<std::size_t>(frameSize)),
      frame(static_cast<std::size_t>(frameSize)), spectrum(static_cast<std::size_t>(fftSize / 2)),
      spectrumAnalyser({windowOrder, fftOrder}), frequencyRange(frequencies),
      logFrequencyRange(logRangeOf(frequencies)),
      colourFunction([](float level) { return juce::Colour::fromFloatRGBA(1.0f, 1.0f, 1.0f, level); }),
      drawer(std::make_unique<AnalyzerDrawer<float>>())
{
    startTimer(timerIntervalMs);
}

Analyzer::~Analyzer()
{
    stopTimer();
    std::lock_guard<std::mutex> guard(lock);
    drawer.reset();
    colourFunction = nullptr;
}

AnalyzerRange Analyzer::logRangeOf(AnalyzerRange range)
{
    const float low = std::log10(range.low);
    // A high end below the low one collapses onto it: (100, 10) becomes (2, 2), never a reversed
    // axis.
    return {low, std::max(std::log10(range.high), low)};
}

void Analyzer::setFrequencyRange(AnalyzerRange range)
{
    frequencyRange = range;
    // Overwrites any range given to setLogFrequencyRange, so a custom log range has to be set
    // after this call.
    logFrequencyRange = logRangeOf(range);
}

void Analyzer::timerCallback()
{
    std::unique_lock<std::mutex> guard(lock, std::try_to_lock);
    if (!guard.owns_lock())
        return;
    input.readInOrder(frame.data());
    spectrumAnalyser.compute(frame.data(), spectrum.data(), true);
    repaint();
}

void Analyzer::paint(juce::Graphics& g)
{
    g.setOpacity(1.0f);
    drawer->drawSpectrum(g, sampleRate, levelRange, logFrequencyRange, spectrum, fftSize / 2, colourFunction,
                         getLocalBounds().toFloat());
    // Lines are chosen from the Hz range but placed by the log range, so changing only the log
    // range moves them without choosing new ones.
    drawer->drawGrid(g, gridFrequencies(frequencyRange), gridLevels(levelRange), logFrequencyRange,
                     levelRange);
}

std::vector<float> Analyzer::gridFrequencies(AnalyzerRange range)
{
    std::vector<float> result;
    if (range.high < 1.0f)
        return result;
    // The finiteness check ends the decades for an unbounded range.
    for (float decade = 1.0f; decade <= range.high && std::isfinite(decade); decade *= 10.0f)
        for (const float multiplier : {1.0f, 2.0f, 5.0f})
        {
            // For (20, 20000) the decade 10 yields 20 and 50, its 10 being too low; the decade
            // 10000 yields 10000 and 20000.
            const float f = decade * multiplier;
            if (f >= range.low && f <= range.high)
                result.push_back(f);
        }
    return result;
}

std::vector<float> Analyzer::gridLevels(AnalyzerRange range)
{
    std::vector<float> result;
    const float span = range.high - range.low;
    // An infinite span would keep the loop below appending forever.
    if (!std::isfinite(span))
        return result;
    // Levels are offsets from the low end: (-60, -20) gives 0, 10, 20 and 30, leaving out the top
    // edge at 40. A reversed or empty range gives none.
    for (float level = 0.0f; level < span; level += 10.0f)
        result.push_back(level);
    return result;
}
} // namespace vocalith

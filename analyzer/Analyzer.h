// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "analyzer/AnalyzerDrawer.h"
#include "common/Buffers.h"
#include "engine/WindowedSpectrum.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <mutex>
#include <vector>

namespace vocalith
{
// A spectrum view: about sixty times a second its timer takes the newest
// 2^order samples from its input ring, computes their Hamming-windowed dB
// spectrum zero-padded to 2^secondOrder points, and repaints. Painting hands
// the spectrum and a 1-2-5 frequency grid and 10 dB level grid to the drawer.
// The owner writes samples into getInput() whenever it likes; until it has
// written 2^order of them, the older part of the window is zeros.
// Thread rules: message thread only (timer, painting, the owner's writes and
// setters). The lock keeps destruction from overlapping a tick; painting
// takes no lock.
// Latency: the spectrum describes the window as it was at the last tick (16 ms).
class Analyzer : public juce::Component, public juce::Timer
{
public:
    using ColourFunction = AnalyzerDrawer<float>::ColourFunction;

    static constexpr int timerIntervalMs = 16;

    // secondOrder >= order; frequencyRange in Hz. Starts the timer.
    Analyzer(int order, int secondOrder, AnalyzerRange frequencyRange, double sampleRate);
    // Stops the timer and waits for a tick in progress.
    ~Analyzer() override;

    Analyzer(const Analyzer&) = delete;
    Analyzer& operator=(const Analyzer&) = delete;

    void paint(juce::Graphics& g) override;
    // Skipped when the lock is busy; the previous spectrum stays on screen.
    void timerCallback() override;

    RingBuffer& getInput() noexcept { return input; }
    // fftSize / 2 levels in dB.
    const FloatBuffer& getSpectrum() const noexcept { return spectrum; }
    int getOrder() const noexcept { return order; }
    int getSecondOrder() const noexcept { return secondOrder; }
    int getBinCount() const noexcept { return fftSize / 2; }
    double getSampleRate() const noexcept { return sampleRate; }

    void setColourFunction(ColourFunction function) { colourFunction = std::move(function); }
    // Also sets the log range to (log10 low, the larger of log10 high and log10 low).
    void setFrequencyRange(AnalyzerRange range);
    void setLogFrequencyRange(AnalyzerRange range) { logFrequencyRange = range; }
    void setLevelRange(AnalyzerRange range) { levelRange = range; }
    // Takes a non-null drawer; the previous one is destroyed at once.
    void setDrawer(std::unique_ptr<AnalyzerDrawer<float>> newDrawer) { drawer = std::move(newDrawer); }

    AnalyzerRange getFrequencyRange() const noexcept { return frequencyRange; }
    AnalyzerRange getLogFrequencyRange() const noexcept { return logFrequencyRange; }
    AnalyzerRange getLevelRange() const noexcept { return levelRange; }

    // d, 2d and 5d for the decades d = 1, 10, 100, ... up to high, those in
    // [low, high]; none when high < 1.
    static std::vector<float> gridFrequencies(AnalyzerRange frequencyRange);
    // 0, 10, 20, ... dB below high - low.
    static std::vector<float> gridLevels(AnalyzerRange levelRange);

private:
    static AnalyzerRange logRangeOf(AnalyzerRange range);

    int order;
    int secondOrder;
    int frameSize;
    int fftSize;
    double sampleRate;
    RingBuffer input;
    FloatBuffer frame;
    FloatBuffer spectrum;
    WindowedSpectrum spectrumAnalyser;
    AnalyzerRange levelRange{-60.0f, -20.0f};
    AnalyzerRange frequencyRange;
    AnalyzerRange logFrequencyRange;
    ColourFunction colourFunction;
    std::unique_ptr<AnalyzerDrawer<float>> drawer;
    std::mutex lock;
};
} // namespace vocalith

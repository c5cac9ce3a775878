// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "analyzer/Analyzer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace vocalith
{
class TransvoxAudioProcessorEditor;

// The "Analyzer" window: a large spectrum of the input, 50 Hz to 5 kHz on a
// fixed -100..0 dB scale with the default frequency and level grid, over a
// vertical line at the pitch the editor's monitor currently detects. Its
// analyzer keeps the sample rate it was built with: it does not follow the
// editor's engine rebuilds.
// Thread rules: message thread only; the pitch monitor is read without its
// lock, as the editor's timer runs on the same thread.
class AnalyzerWindow : public juce::DocumentWindow
{
public:
    class ContentComponent;

    static constexpr int contentWidth = 640;
    static constexpr int contentHeight = 480;

    // Adds itself to the desktop (needs a display) and shows itself centred.
    explicit AnalyzerWindow(TransvoxAudioProcessorEditor& editor);
    // Destroys the content, and with it the analyzer, before the window.
    ~AnalyzerWindow() override;

    // Asks the editor to close this window, which destroys it.
    void closeButtonPressed() override;

    ContentComponent& getContent() noexcept { return *content; }

private:
    TransvoxAudioProcessorEditor* editor;
    std::unique_ptr<ContentComponent> content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AnalyzerWindow)
};

// Feeds the analyzer with the processor's latest input whenever it paints,
// which the analyzer's repaints cause about every 16 ms, and draws the pitch
// line behind the spectrum.
class AnalyzerWindow::ContentComponent : public juce::Component
{
public:
    static constexpr float lowestFrequency = 50.0f;
    static constexpr float highestFrequency = 5000.0f;
    static constexpr int largestOrder = 14;

    explicit ContentComponent(TransvoxAudioProcessorEditor& editor);
    ~ContentComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    Analyzer& getAnalyzer() noexcept { return *analyzer; }

    // Window order (2^order samples) and FFT order for a sample rate: 11 and
    // 13 at 44.1 and 48 kHz, one more per octave above, both capped at 14.
    static int windowOrder(double sampleRate);
    static int fftOrder(double sampleRate);

private:
    void feedAnalyzer();
    void drawPitchLine(juce::Graphics& g);

    TransvoxAudioProcessorEditor* editor;
    std::unique_ptr<Analyzer> analyzer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ContentComponent)
};
} // namespace vocalith

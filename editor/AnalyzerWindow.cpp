// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/AnalyzerWindow.h"

#include "editor/TransvoxAudioProcessorEditor.h"
#include "editor/WindowSupport.h"
#include "engine/EngineConfig.h"

#include <cmath>

namespace vocalith
{
// Shows the input spectrum in a window of its own and lets painting drive the data. When the
// content paints, it writes the processor's latest buffer into the analyzer and draws the pitch
// line; the analyzer, being a child, then paints over that line. The content is built whole in the
// initialiser list, because the constructor body sizes and shows it, and resized() needs the
// analyzer to exist.
AnalyzerWindow::AnalyzerWindow(TransvoxAudioProcessorEditor& owner)
    : juce::DocumentWindow("Analyzer", windowsupport::desktopBackground(), juce::DocumentWindow::closeButton,
                           true),
      editor(&owner), content(std::make_unique<ContentComponent>(owner))
{
    windowsupport::showAroundContent(*this, *content, contentWidth, contentHeight);
}

AnalyzerWindow::~AnalyzerWindow()
{
    // Detach before freeing: the unique_ptr owns the content, and the window must not keep a child
    // that reset() has deleted.
    clearContentComponent();
    content.reset();
}

// The window may be gone when this call returns, so no member may be touched after it.
void AnalyzerWindow::closeButtonPressed() { editor->closeAnalyzerWindow(); }

AnalyzerWindow::ContentComponent::ContentComponent(TransvoxAudioProcessorEditor& owner) : editor(&owner)
{
    const double sampleRate = editor->getVoiceProcessor().getSampleRate();
    analyzer = std::make_unique<Analyzer>(windowOrder(sampleRate), fftOrder(sampleRate),
                                          AnalyzerRange{lowestFrequency, highestFrequency}, sampleRate);
    analyzer->startTimer(Analyzer::timerIntervalMs);
    analyzer->setLevelRange({-100.0f, 0.0f});
    addAndMakeVisible(*analyzer);
}

AnalyzerWindow::ContentComponent::~ContentComponent() = default;

int AnalyzerWindow::ContentComponent::windowOrder(double sampleRate)
{
    return juce::jmin(rateExponent(sampleRate) + 11, largestOrder);
}

int AnalyzerWindow::ContentComponent::fftOrder(double sampleRate)
{
    // The FFT is four times the window length until the cap applies: window order 12 gives 14, but
    // 13 also gives 14, only twice the window.
    return juce::jmin(windowOrder(sampleRate) + 2, largestOrder);
}

void AnalyzerWindow::ContentComponent::resized() { analyzer->setBounds(getLocalBounds()); }

void AnalyzerWindow::ContentComponent::paint(juce::Graphics& g)
{
    feedAnalyzer();
    drawPitchLine(g);
}

void AnalyzerWindow::ContentComponent::feedAnalyzer()
{
    const FloatBuffer* latest = editor->getVoiceProcessor().latestInput();
    if (latest != nullptr)
        analyzer->getInput().write(latest->data(), static_cast<std::int64_t>(latest->size()));
}

void AnalyzerWindow::ContentComponent::drawPitchLine(juce::Graphics& g)
{
    const PitchMonitor* monitor = editor->getPitchMonitor();
    if (monitor == nullptr)
        return;
    const AnalyzerRange logRange = analyzer->getLogFrequencyRange();
    // The axis is logarithmic: between 50 and 5000 Hz on a width of 640, a pitch of 500 Hz gives
    // (2.7 - 1.7) / 2 * 640 = 320, the middle.
    const float x = (std::log10(monitor->f0) - logRange.low) / (logRange.high - logRange.low) *
                    static_cast<float>(getWidth());
    // A pitch of 0 (or a monitor without a sample rate) has no place on the axis.
    if (!std::isfinite(x))
        return;
    g.setColour(windowsupport::colourOrBlack(getLookAndFeel(), juce::Slider::thumbColourId));
    g.drawLine(x, 0.0f, x, static_cast<float>(getHeight()), 2.0f);
}
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <mutex>

namespace vocalith
{
// LookAndFeel_V4 with a live level meter inside a linear slider's track, so
// that a threshold can be set against the signal it gates. The meter runs
// from the start of the track for levelSource() of its length, in the base
// colour while the slider's proportion lies above the level and in the
// inverse colour from the slider's position on. Bar styles draw no meter;
// everything else looks as LookAndFeel_V4 draws it.
//
// Thread rules: construction and painting on the message thread. The lock is
// try-locked around each level read (a busy lock draws a meter of length 0)
// and held by the destructor, which so waits for a read in progress.
class ParameterSliderLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // Returns the level as a proportion of the track, expected in [0, 1];
    // values outside are drawn as they are.
    using LevelSource = std::function<float()>;

    // levelSource must not be empty.
    ParameterSliderLookAndFeel(LevelSource levelSource, juce::Colour colour);
    ~ParameterSliderLookAndFeel() override;

    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle style,
                          juce::Slider& slider) override;

    juce::Colour getBaseColour() const noexcept { return baseColour; }
    juce::Colour getInverseColour() const noexcept { return inverseColour; }

    // Red, green and blue each replaced by 255 minus itself; alpha kept.
    static juce::Colour inverseOf(juce::Colour colour);

private:
    struct Track
    {
        bool horizontal = true;
        float width = 0.0f;
        juce::Point<float> start;
        juce::Point<float> end;
    };

    static Track trackOf(int x, int y, int width, int height, juce::Slider& slider);
    static void strokeLine(juce::Graphics& g, juce::Point<float> from, juce::Point<float> to, float width);
    static void drawBar(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                        juce::Slider& slider);
    void drawPointers(juce::Graphics& g, int x, int y, int width, int height, float minSliderPos,
                      float maxSliderPos, const Track& track, juce::Slider& slider);
    void drawMeter(juce::Graphics& g, int x, int y, int width, int height, const Track& track,
                   juce::Slider& slider);
    float readLevel();

    LevelSource levelSource;
    juce::Colour baseColour;
    juce::Colour inverseColour;
    std::mutex lock;
};
} // namespace vocalith

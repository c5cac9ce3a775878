// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The slider look-and-feel's level meter, painted on real sliders: its
// length, its direction, its colour against the slider's position, its
// place under the thumb, the bar styles without it, and a busy level lock.
#include "editor/ParameterSliderLookAndFeel.h"
#include "support/Snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>

using namespace vocalith;

namespace
{
thread_local bool isReaderThread = false;

const juce::Colour red(255, 0, 0);
const juce::Colour cyan(0, 255, 255);

// A noise-gate-like slider (-60 to 0) drawn with the meter look-and-feel.
struct MeterSlider
{
    MeterSlider(juce::Slider::SliderStyle style, float proportion,
                ParameterSliderLookAndFeel::LevelSource source)
        : lookAndFeel(std::move(source), red)
    {
        slider.setSliderStyle(style);
        slider.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
        slider.setRange(-60.0, 0.0);
        slider.setValue(-60.0 + 60.0 * proportion, juce::dontSendNotification);
        slider.setLookAndFeel(&lookAndFeel);
        if (slider.isHorizontal())
            slider.setSize(200, 24);
        else
            slider.setSize(24, 200);
    }

    MeterSlider(juce::Slider::SliderStyle style, float proportion, float level)
        : MeterSlider(style, proportion, [level] { return level; })
    {
    }

    // Pixel coordinate along the track at a proportion of its length.
    float along(float proportion) const
    {
        const float start = static_cast<float>(slider.getPositionOfValue(slider.getMinimum()));
        const float end = static_cast<float>(slider.getPositionOfValue(slider.getMaximum()));
        return start + (end - start) * proportion;
    }

    juce::Colour trackPixel(const juce::Image& image, float proportion) const
    {
        return trackPixelOffset(image, proportion, 0.0f);
    }

    // Pixel a few pixels before (towards the start) or after a track position.
    juce::Colour trackPixelOffset(const juce::Image& image, float proportion, float pixels) const
    {
        const float direction = along(1.0f) > along(0.0f) ? 1.0f : -1.0f;
        const int p = juce::roundToInt(along(proportion) + direction * pixels);
        return slider.isHorizontal() ? image.getPixelAt(p, slider.getHeight() / 2)
                                     : image.getPixelAt(slider.getWidth() / 2, p);
    }

    juce::Colour colour(int id) const { return slider.findColour(id); }

    ParameterSliderLookAndFeel lookAndFeel;
    juce::Slider slider;
};

testing::AssertionResult isColour(juce::Colour actual, juce::Colour expected, int tolerance = 12)
{
    const int d = std::max(
        {std::abs(actual.getRed() - expected.getRed()), std::abs(actual.getGreen() - expected.getGreen()),
         std::abs(actual.getBlue() - expected.getBlue()), std::abs(actual.getAlpha() - expected.getAlpha())});
    if (d <= tolerance)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << actual.toDisplayString(true) << " is not " << expected.toDisplayString(true);
}

int countPixelsNear(const juce::Image& image, juce::Colour colour)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += isColour(image.getPixelAt(x, y), colour, 40) ? 1 : 0;
    return count;
}
} // namespace

TEST(ParameterSliderLookAndFeel, MeterRunsFromTheTrackStartForTheLevelsShareOfTheTrack)
{
    // The slider stands near the end, so the meter (below it) is in the base
    // colour and the value track shows beyond the meter's end.
    const juce::Slider::SliderStyle styles[] = {juce::Slider::LinearHorizontal, juce::Slider::LinearVertical};
    for (const auto style : styles)
        for (const float level : {0.3f, 0.6f})
        {
            SCOPED_TRACE(testing::Message() << "style " << style << ", level " << level);
            MeterSlider s(style, 0.95f, level);
            const juce::Image image = snapshot::paint(s.slider);
            EXPECT_TRUE(isColour(s.trackPixelOffset(image, level, -5.0f), red)) << "just inside the meter";
            EXPECT_TRUE(
                isColour(s.trackPixelOffset(image, level, 5.0f), s.colour(juce::Slider::trackColourId)))
                << "value track just beyond the meter";
            EXPECT_TRUE(isColour(s.trackPixelOffset(image, 0.0f, 4.0f), red))
                << "meter starts at the track start";
        }
}

TEST(ParameterSliderLookAndFeel, MeterColourComparesTheSlidersProportionWithTheLevel)
{
    struct Case
    {
        float proportion;
        float level;
        juce::Colour expected;
    };
    const Case cases[] = {
        {0.5f, 0.3f, red},                     // level below the slider: base colour
        {0.5f, 0.5f, cyan},                    // reaching the slider: inverse
        {0.5f, 0.8f, cyan},                    // beyond it
        {0.0f, 0.4f, cyan},                    // slider at the start: always inverse
        {0.0f, 0.2f, cyan}, {1.0f, 0.9f, red}, // slider at the end: base until the level is full
        {1.0f, 1.0f, cyan},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "slider " << c.proportion << ", level " << c.level);
        MeterSlider s(juce::Slider::LinearHorizontal, c.proportion, c.level);
        const juce::Image image = snapshot::paint(s.slider);
        // Halfway along the meter, clear of the thumb in every case.
        EXPECT_TRUE(isColour(s.trackPixel(image, c.level * 0.5f), c.expected));
    }
}

TEST(ParameterSliderLookAndFeel, InverseColourFlipsRedGreenAndBlueAndKeepsAlpha)
{
    struct Case
    {
        juce::Colour base;
        juce::Colour inverse;
    };
    const Case cases[] = {
        {juce::Colour(0xFFFF0000u), juce::Colour(0xFF00FFFFu)}, // opaque red: opaque cyan
        {juce::Colour(0x7FFFFFFFu), juce::Colour(0x7F000000u)}, // white at alpha 127: black at alpha 127
        {juce::Colour(0xC80A141Eu), juce::Colour(0xC8F5EBE1u)},
    };
    for (const Case& c : cases)
    {
        ParameterSliderLookAndFeel lookAndFeel([] { return 0.0f; }, c.base);
        EXPECT_EQ(lookAndFeel.getBaseColour().getARGB(), c.base.getARGB());
        EXPECT_EQ(lookAndFeel.getInverseColour().getARGB(), c.inverse.getARGB())
            << c.base.toDisplayString(true);
    }
}

TEST(ParameterSliderLookAndFeel, ThumbIsPaintedOverTheMeter)
{
    MeterSlider s(juce::Slider::LinearHorizontal, 0.5f, 1.0f);
    const juce::Image image = snapshot::paint(s.slider);
    EXPECT_TRUE(isColour(s.trackPixel(image, 0.5f), s.colour(juce::Slider::thumbColourId)));
    EXPECT_TRUE(isColour(s.trackPixel(image, 0.8f), cyan)) << "the meter runs on beyond the thumb";
}

TEST(ParameterSliderLookAndFeel, BarStylesDrawNoMeter)
{
    for (const auto style : {juce::Slider::LinearBar, juce::Slider::LinearBarVertical})
        for (const float proportion : {0.2f, 0.8f})
        {
            SCOPED_TRACE(testing::Message() << "style " << style << ", slider " << proportion);
            MeterSlider s(style, proportion, 0.5f);
            const juce::Image image = snapshot::paint(s.slider);
            EXPECT_EQ(countPixelsNear(image, red), 0);
            EXPECT_EQ(countPixelsNear(image, cyan), 0);
            EXPECT_GT(countPixelsNear(image, s.colour(juce::Slider::trackColourId)), 0) << "the bar itself";
        }
}

// While another thread is inside the level source, a paint finds the lock
// busy and draws a meter of length 0 instead of reading the level itself.
TEST(ParameterSliderLookAndFeel, BusyLevelReadDrawsNoMeter)
{
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    MeterSlider shown(juce::Slider::LinearHorizontal, 0.5f,
                      [&]
                      {
                          if (isReaderThread)
                          {
                              entered.set_value();
                              released.wait_for(std::chrono::seconds(10));
                          }
                          return 1.0f;
                      });
    juce::Slider elsewhere(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    elsewhere.setSize(200, 24);

    std::thread reader(
        [&]
        {
            isReaderThread = true;
            juce::Image image(juce::Image::ARGB, 200, 24, true);
            juce::Graphics g(image);
            shown.lookAndFeel.drawLinearSlider(g, 6, 0, 188, 24, 100.0f, 6.0f, 194.0f,
                                               juce::Slider::LinearHorizontal, elsewhere);
        });
    const bool readerInside =
        entered.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const juce::Image whileBusy = snapshot::paint(shown.slider);
    release.set_value();
    reader.join();
    ASSERT_TRUE(readerInside);

    const juce::Colour emptyTrack = shown.colour(juce::Slider::backgroundColourId);
    EXPECT_TRUE(isColour(shown.trackPixel(whileBusy, 0.75f), emptyTrack));
    EXPECT_TRUE(isColour(shown.trackPixel(snapshot::paint(shown.slider), 0.75f), cyan))
        << "with the lock free the same slider shows the full meter";
}

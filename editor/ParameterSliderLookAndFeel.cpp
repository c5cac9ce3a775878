// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/ParameterSliderLookAndFeel.h"

#include <utility>

namespace vocalith
{
using juce::Point;
using juce::Slider;

// Paints linear sliders the way LookAndFeel_V4 does and lays a level line over the value track.
// drawLinearSlider sends bar styles to a plain fill and returns; for the rest it works out the
// track geometry once and paints in layers, so that each later layer covers the earlier:
// background, value track, meter, thumb, pointers. The level is fetched anew at each paint through
// a callback that runs under the lock the destructor also takes, so the callback cannot be
// destroyed in the middle of a call. The two meter colours are fixed at construction.
ParameterSliderLookAndFeel::ParameterSliderLookAndFeel(LevelSource source, juce::Colour colour)
    : levelSource(std::move(source)), baseColour(colour), inverseColour(inverseOf(colour))
{
}

ParameterSliderLookAndFeel::~ParameterSliderLookAndFeel()
{
    // Waits for a level read in progress before the source goes away.
    const std::lock_guard<std::mutex> guard(lock);
}

juce::Colour ParameterSliderLookAndFeel::inverseOf(juce::Colour colour)
{
    // The subtraction is done in int and fits a byte again, as each channel is 0 to 255: (200, 40,
    // 0) becomes (55, 215, 255).
    return juce::Colour(static_cast<juce::uint8>(255 - colour.getRed()),
                        static_cast<juce::uint8>(255 - colour.getGreen()),
                        static_cast<juce::uint8>(255 - colour.getBlue()), colour.getAlpha());
}

void ParameterSliderLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height,
                                                  float sliderPos, float minSliderPos, float maxSliderPos,
                                                  const Slider::SliderStyle style, Slider& slider)
{
    if (slider.isBar())
    {
        drawBar(g, x, y, width, height, sliderPos, slider);
        return;
    }

    const bool isTwoVal = style == Slider::TwoValueVertical || style == Slider::TwoValueHorizontal;
    const bool isThreeVal = style == Slider::ThreeValueVertical || style == Slider::ThreeValueHorizontal;
    // The background, the meter and the pointers share this geometry, so they keep the same
    // thickness and centre line.
    const Track track = trackOf(x, y, width, height, slider);

    g.setColour(slider.findColour(Slider::backgroundColourId));
    strokeLine(g, track.start, track.end, track.width);

    // The value track as LookAndFeel_V4 places it, including its
    // multi-value points measured from the component's edge rather than y.
    Point<float> minPoint;
    Point<float> maxPoint;
    Point<float> thumbPoint;
    if (isTwoVal || isThreeVal)
    {
        minPoint = {track.horizontal ? minSliderPos : static_cast<float>(width) * 0.5f,
                    track.horizontal ? static_cast<float>(height) * 0.5f : minSliderPos};
        if (isThreeVal)
            thumbPoint = {track.horizontal ? sliderPos : static_cast<float>(width) * 0.5f,
                          track.horizontal ? static_cast<float>(height) * 0.5f : sliderPos};
        maxPoint = {track.horizontal ? maxSliderPos : static_cast<float>(width) * 0.5f,
                    track.horizontal ? static_cast<float>(height) * 0.5f : maxSliderPos};
    }
    else
    {
        // With a single value the track runs from its start, the left end or the bottom, up to the
        // slider's position.
        minPoint = track.start;
        maxPoint = {track.horizontal ? sliderPos : static_cast<float>(x) + static_cast<float>(width) * 0.5f,
                    track.horizontal ? static_cast<float>(y) + static_cast<float>(height) * 0.5f : sliderPos};
    }
    // A three-value slider fills its track from the minimum to the current value; a two-value
    // slider fills it up to the maximum.
    const Point<float> valuePoint = isThreeVal ? thumbPoint : maxPoint;

    g.setColour(slider.findColour(Slider::trackColourId));
    strokeLine(g, minPoint, valuePoint, track.width);

    // Drawn after the value track, which it covers as far as the level reaches, and before the
    // thumb, which stays visible on top.
    drawMeter(g, x, y, width, height, track, slider);

    // A two-value slider has no current value to mark; its two ends are shown by the pointers
    // below.
    if (!isTwoVal)
    {
        // Used as the full width of the circle, not as half of it.
        const auto thumbWidth = static_cast<float>(getSliderThumbRadius(slider));
        g.setColour(slider.findColour(Slider::thumbColourId));
        g.fillEllipse(juce::Rectangle<float>(thumbWidth, thumbWidth).withCentre(valuePoint));
    }

    if (isTwoVal || isThreeVal)
        drawPointers(g, x, y, width, height, minSliderPos, maxSliderPos, track, slider);
}

// Puts the track on the centre line across the slider. A vertical track starts at the bottom, so
// that values and the meter grow upwards: for x 0, y 0, width 40 and height 200 it runs from (20,
// 200) to (20, 0).
ParameterSliderLookAndFeel::Track ParameterSliderLookAndFeel::trackOf(int x, int y, int width, int height,
                                                                      Slider& slider)
{
    Track track;
    track.horizontal = slider.isHorizontal();
    const auto fx = static_cast<float>(x);
    const auto fy = static_cast<float>(y);
    const auto fw = static_cast<float>(width);
    const auto fh = static_cast<float>(height);
    // A quarter of the size across the track, at most 6: a horizontal slider 20 high gets 5, one
    // 40 high gets 6.
    track.width = juce::jmin(6.0f, track.horizontal ? fh * 0.25f : fw * 0.25f);
    track.start = {track.horizontal ? fx : fx + fw * 0.5f,
                   track.horizontal ? fy + fh * 0.5f : static_cast<float>(height + y)};
    track.end = {track.horizontal ? static_cast<float>(width + x) : track.start.x,
                 track.horizontal ? track.start.y : fy};
    return track;
}

void ParameterSliderLookAndFeel::strokeLine(juce::Graphics& g, Point<float> from, Point<float> to,
                                            float width)
{
    juce::Path path;
    path.startNewSubPath(from);
    path.lineTo(to);
    // The rounded caps reach past both end points by half the line width.
    g.strokePath(path, {width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded});
}

void ParameterSliderLookAndFeel::drawBar(juce::Graphics& g, int x, int y, int width, int height,
                                         float sliderPos, Slider& slider)
{
    const auto fx = static_cast<float>(x);
    const auto fy = static_cast<float>(y);
    g.setColour(slider.findColour(Slider::trackColourId));
    // A horizontal bar fills from the left edge to sliderPos, a vertical one from sliderPos down
    // to the bottom: with y 0, height 100 and sliderPos 30 it is 70 tall. The half pixel on either
    // side insets the bar across its length.
    g.fillRect(slider.isHorizontal()
                   ? juce::Rectangle<float>(fx, fy + 0.5f, sliderPos - fx, static_cast<float>(height) - 1.0f)
                   : juce::Rectangle<float>(fx + 0.5f, sliderPos, static_cast<float>(width) - 1.0f,
                                            fy + (static_cast<float>(height) - sliderPos)));
}

void ParameterSliderLookAndFeel::drawMeter(juce::Graphics& g, int x, int y, int width, int height,
                                           const Track& track, Slider& slider)
{
    const float level = readLevel();
    const auto fx = static_cast<float>(x);
    const auto fy = static_cast<float>(y);
    const auto fw = static_cast<float>(width);
    const auto fh = static_cast<float>(height);
    // The level is not clamped here. With x 0 and width 200, a level of 0.25 ends the line at 50;
    // on a vertical slider of height 200 it ends at 150, a quarter of the way up.
    const Point<float> end = track.horizontal ? Point<float>(fx + fw * level, fy + fh * 0.5f)
                                              : Point<float>(fx + fw * 0.5f, fy + fh - fh * level);

    // Compared as proportions of the length, so a skewed slider is judged by where its thumb
    // stands and not by its raw value. Equality counts as reached, and the whole line takes the
    // one colour.
    const bool belowSlider = slider.valueToProportionOfLength(slider.getValue()) > level;
    g.setColour(belowSlider ? baseColour : inverseColour);
    strokeLine(g, track.start, end, track.width);
}

float ParameterSliderLookAndFeel::readLevel()
{
    std::unique_lock<std::mutex> guard(lock, std::try_to_lock);
    if (!guard.owns_lock())
        return 0.0f;
    // The guard is still held during this call, which is what makes the destructor wait for it.
    return levelSource();
}

// Sets the two pointers on opposite sides of the track with their tips towards it: the minimum
// above and the maximum below, or left and right when vertical. The last argument of drawPointer
// is the direction as a number of quarter turns.
void ParameterSliderLookAndFeel::drawPointers(juce::Graphics& g, int x, int y, int width, int height,
                                              float minSliderPos, float maxSliderPos, const Track& track,
                                              Slider& slider)
{
    const auto fx = static_cast<float>(x);
    const auto fy = static_cast<float>(y);
    const auto fw = static_cast<float>(width);
    const auto fh = static_cast<float>(height);
    // Half the diameter below, as the track is at most a quarter of the size across; subtracting
    // it centres a pointer on its position.
    const float sr = juce::jmin(track.width, (track.horizontal ? fh : fw) * 0.4f);
    const float diameter = track.width * 2.0f;
    const juce::Colour pointerColour = slider.findColour(Slider::thumbColourId);

    if (track.horizontal)
    {
        // The clamps keep the pointers inside a thin slider. At height 40 the diameter is 12, so
        // this one spans 8 to 20 and the other 20 to 32.
        drawPointer(g, minSliderPos - sr, juce::jmax(0.0f, fy + fh * 0.5f - diameter), diameter,
                    pointerColour, 2);
        drawPointer(g, maxSliderPos - track.width,
                    juce::jmin(static_cast<float>(y + height) - diameter, fy + fh * 0.5f), diameter,
                    pointerColour, 4);
    }
    else
    {
        drawPointer(g, juce::jmax(0.0f, fx + fw * 0.5f - diameter), minSliderPos - track.width, diameter,
                    pointerColour, 1);
        drawPointer(g, juce::jmin(static_cast<float>(x + width) - diameter, fx + fw * 0.5f),
                    maxSliderPos - sr, diameter, pointerColour, 3);
    }
}
} // namespace vocalith

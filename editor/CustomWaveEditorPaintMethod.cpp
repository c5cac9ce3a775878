// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/CustomWaveEditorPaintMethod.h"

#include "editor/WindowSupport.h"

#include <algorithm>

namespace vocalith
{
namespace
{
// Paints an editable curve made of quadratic segments, where controls[i] bends the stretch from
// anchors[i] to anchors[i + 1]. Markers for anchors and control points share one size and one
// colour rule and differ only in being filled or outlined. Colours are looked up at each paint, so
// a change in the look-and-feel shows at the next one.
constexpr float markerDiameter = 12.0f;

juce::Rectangle<float> markerBounds(juce::Point<float> centre)
{
    return {centre.x - markerDiameter / 2, centre.y - markerDiameter / 2, markerDiameter, markerDiameter};
}
} // namespace

juce::Colour CustomWaveEditorPaintMethod::colour(int colourId) const
{
    // Asks first, because an id the look-and-feel does not define has no colour to find; black
    // stands in for it.
    return lookAndFeel->isColourSpecified(colourId) ? lookAndFeel->findColour(colourId)
                                                    : juce::Colours::black;
}

juce::Colour CustomWaveEditorPaintMethod::markerColour(bool selected) const
{
    const auto thumb = colour(juce::Slider::thumbColourId);
    // The cast selects the withAlpha() overload that takes 0 to 255; the float one expects 0 to 1.
    // 181 is about 71 percent opaque.
    return selected ? thumb : thumb.withAlpha(static_cast<juce::uint8>(181));
}

void CustomWaveEditorPaintMethod::paintPoint(juce::Graphics& g, juce::Point<float> position, bool selected)
{
    g.setColour(markerColour(selected));
    g.fillEllipse(markerBounds(position));
}

void CustomWaveEditorPaintMethod::paintControlPoint(juce::Graphics& g, juce::Point<float> position,
                                                    bool selected)
{
    g.setColour(markerColour(selected));
    // The stroke is centred on the outline, so a ring reaches 1 pixel further out than a filled
    // dot.
    g.drawEllipse(markerBounds(position), 2.0f);
}

void CustomWaveEditorPaintMethod::paintCurve(juce::Graphics& g,
                                             const std::vector<juce::Point<float>>& anchors,
                                             const std::vector<juce::Point<float>>& controls)
{
    // Must come first: size() - 1 on an empty list would wrap round to a huge unsigned number.
    if (anchors.empty())
        return;
    // A curve handed mismatched lists draws only the segments both describe.
    const std::size_t segments = std::min(anchors.size() - 1, controls.size());
    const auto track = colour(juce::Slider::trackColourId);

    juce::Path polygon;
    polygon.startNewSubPath(anchors.front());
    for (std::size_t i = 0; i < segments; ++i)
    {
        polygon.lineTo(controls[i]);
        polygon.lineTo(anchors[i + 1]);
    }
    g.setColour(track.withAlpha(static_cast<juce::uint8>(127)));
    g.strokePath(polygon, juce::PathStrokeType(2.0f));

    // The last anchor actually drawn, not always the last in the list: 4 anchors with 2 controls
    // end at anchors[2].
    const auto last = anchors[segments];
    const float clipWidth = static_cast<float>(g.getClipBounds().getWidth());
    // The extra stop holds the full colour up to the last point: at x = 300 in a clip 400 wide it
    // sits at 0.75, and the fade uses the remaining quarter. The clamp covers a point outside the
    // view, as gradient stops must lie between 0 and 1.
    juce::ColourGradient fade(track, 0.0f, 0.0f, track.withAlpha(0.0f), clipWidth, 0.0f, false);
    if (clipWidth > 0.0f)
        fade.addColour(std::clamp(static_cast<double>(last.x / clipWidth), 0.0, 1.0), track);
    g.setGradientFill(fade);

    juce::Path curve;
    curve.startNewSubPath(0.0f, anchors.front().y);
    curve.lineTo(anchors.front());
    for (std::size_t i = 0; i < segments; ++i)
        curve.quadraticTo(controls[i], anchors[i + 1]);
    // Carries the curve on level past the last point, through the part where the gradient fades
    // out.
    curve.lineTo(clipWidth - 1.0f, last.y);
    g.strokePath(curve, juce::PathStrokeType(6.0f));
}
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "vkit-editor/WaveEditorPaintMethod.h"

namespace vocalith
{
namespace vkit
{
namespace
{
// Draws the default look of the curve editor with fixed colours and sizes, working purely from the
// pixel positions it is given and keeping no state between calls. The curve is drawn as two
// strokes, a faint control polygon with the brighter curve over it, and nodes are circles of one
// shared size. The crosshair is a free function, so it can be drawn without a paint method object.
const juce::Colour faintWhite(0x64FFFFFFu);
const juce::Colour faintRed(0x64FF0000u);
const juce::Colour opaqueRed(0xFFFF0000u);
const juce::Colour opaqueWhite(0xFFFFFFFFu);
constexpr float markerDiameter = 10.0f;

juce::Rectangle<float> markerBounds(juce::Point<float> centre)
{
    // The rectangle is given by its top left corner, so a centre at 50, 50 yields a box from 45 to
    // 55 on both axes.
    const float radius = markerDiameter * 0.5f;
    return {centre.x - radius, centre.y - radius, markerDiameter, markerDiameter};
}
} // namespace

void WaveEditorPaintMethod::paintPoint(juce::Graphics& g, juce::Point<float> position, bool selected)
{
    g.setColour(selected ? opaqueRed : faintWhite);
    g.fillEllipse(markerBounds(position));
}

void WaveEditorPaintMethod::paintControlPoint(juce::Graphics& g, juce::Point<float> position, bool)
{
    // The selection flag is ignored, so a highlighted control point looks like the others.
    g.setColour(opaqueWhite);
    g.drawEllipse(markerBounds(position), 1.0f);
}

void WaveEditorPaintMethod::paintCurve(juce::Graphics& g, const std::vector<juce::Point<float>>& anchors,
                                       const std::vector<juce::Point<float>>& controls)
{
    // Besides having no start point, an empty list would make the unsigned size minus one below
    // wrap to a huge count.
    if (anchors.empty())
        return;
    // Segments that have both a control point and a right anchor.
    const std::size_t segments = std::min(controls.size(), anchors.size() - 1);

    juce::Path path;
    path.startNewSubPath(anchors[0]);
    for (std::size_t j = 0; j < segments; ++j)
    {
        path.lineTo(controls[j]);
        path.lineTo(anchors[j + 1]);
    }
    g.setColour(faintWhite);
    g.strokePath(path, juce::PathStrokeType(1.0f));

    // The path is reused; without clearing it, the polygon would be stroked again in the curve's
    // colour and width.
    path.clear();
    path.startNewSubPath(anchors[0]);
    // Each piece meets its anchors but is only pulled towards its control: with both anchors at y
    // 0 and the control at y 100, its middle lies at y 50.
    for (std::size_t j = 0; j < segments; ++j)
        path.quadraticTo(controls[j], anchors[j + 1]);
    g.setColour(opaqueWhite);
    g.strokePath(path, juce::PathStrokeType(2.0f));
}

void WaveEditorPaintMethod::paintCrosshair(juce::Graphics& g, juce::Point<float> position,
                                           juce::Rectangle<float> area, bool highlightVertical,
                                           bool highlightHorizontal)
{
    detail::drawCrosshair(g, position, area, highlightVertical, highlightHorizontal);
}

void detail::drawCrosshair(juce::Graphics& g, juce::Point<float> position, juce::Rectangle<float> area,
                           bool highlightVertical, bool highlightHorizontal)
{
    g.setColour(highlightVertical ? faintRed : faintWhite);
    g.drawLine(position.x, area.getY(), position.x, area.getBottom(), 2.0f);
    g.setColour(highlightHorizontal ? faintRed : faintWhite);
    g.drawLine(area.getX(), position.y, area.getRight(), position.y, 2.0f);
}
} // namespace vkit
} // namespace vocalith

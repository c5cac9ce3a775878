// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace vocalith
{
namespace vkit
{
// How the curve editor draws: anchors, control points, the curve with its
// control polygon, and guide lines. The editor owns one and calls it from its
// paint; positions are in the editor's pixels. This default draws white
// markers and lines; programs replace it to follow their own look.
// Thread rules: message thread (painting only).
struct WaveEditorPaintMethod
{
    virtual ~WaveEditorPaintMethod() = default;

    virtual void paintPoint(juce::Graphics& g, juce::Point<float> position, bool selected);
    virtual void paintControlPoint(juce::Graphics& g, juce::Point<float> position, bool selected);
    // anchors in point order; controls[j] is the control point of the segment
    // from anchors[j] to anchors[j + 1].
    virtual void paintCurve(juce::Graphics& g, const std::vector<juce::Point<float>>& anchors,
                            const std::vector<juce::Point<float>>& controls);
    // A vertical and a horizontal line through position across area; a
    // highlighted line is red.
    virtual void paintCrosshair(juce::Graphics& g, juce::Point<float> position, juce::Rectangle<float> area,
                                bool highlightVertical, bool highlightHorizontal);
};

namespace detail
{
// The default crosshair, which the editor draws itself whatever its paint method.
void drawCrosshair(juce::Graphics& g, juce::Point<float> position, juce::Rectangle<float> area,
                   bool highlightVertical, bool highlightHorizontal);
} // namespace detail
} // namespace vkit
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vkit-editor/InteractionState.h"
#include "vkit/WaveShaper.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <optional>

namespace vocalith
{
namespace vkit::detail
{
// The curve editor's mouse strategy: turns gestures into edits of the curve's
// points and into table rebuilds of just the segments that changed.
//
// - Hover: highlights the nearest node within the pick radius.
// - Left press: grabs the nearest node, or adds a point when none is near;
//   with Alt it always adds. Right press: deletes a deletable anchor, or
//   straightens the segment of a control node, and rebuilds that range at once.
// - Drag: moves the grabbed node inside its box (the curve area for an
//   anchor, its segment for a control node), by a fifth of the mouse
//   movement with Shift; coordinates it may not change keep their value.
//   The table is left alone until the release.
// - Release: rebuilds the segments around the node's new place and, if it
//   changed places, around its old one.
//
// Positions are taken in the editor's pixels; picking measures distances in
// curve-area units, so the pick region is an ellipse on a non-square area.
// Owner is the editor's PImpl: it supplies the curve, the owner component,
// sortPoints (of a list inside an edit), rebuildScreenPositions, the pick radius and the fine factor.
// Thread rules: message thread; every read or write of the points happens
// inside one of the curve's point edits, never held across a listener call.
template <typename Owner, typename T> class MouseMethod_type1 : public juce::MouseListener
{
public:
    using PointList = typename WaveShaper<T>::PointList;

    MouseMethod_type1(Owner* owner, DragTarget* dragTarget, InteractionState* interaction);
    ~MouseMethod_type1() override = default;

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    // The node of `points` nearest to p (curve-area units) within the pick radius.
    std::optional<NodeHit> findNearestNode(const PointList& points, juce::Point<float> p) const;

    // Recomputes the table over the segments from point `from` to point `to`
    // (clamped into the list), one entry beyond on each side, then tells the
    // curve's listeners.
    void rebuildRange(std::int32_t from, std::int32_t to);

private:
    struct TargetIndex
    {
        std::int32_t index = 0;
        bool isAnchor = false;
        bool found = false;
    };

    juce::Point<float> eventPosition(const juce::MouseEvent& e) const;
    juce::Rectangle<float> curveArea() const;
    juce::Point<float> normalised(juce::Point<float> position) const;
    void updateInside(juce::Point<float> position);
    void highlightNearest(juce::Point<float> position);
    // Appends a new point at p (curve-area units) and makes it the drag target.
    void addPointAt(PointList& points, juce::Point<float> p);
    // Where the drag target sits in `points` now.
    TargetIndex findTarget(const PointList& points) const;
    void pressLeft(PointList& points, const juce::MouseEvent& e, juce::Point<float> p);
    std::optional<NodeHit> pressRight(PointList& points, juce::Point<float> p);
    void moveTargetTo(CurveNode& target, const DragBox& box);
    TargetIndex currentTarget() const;
    void rebuildAfterRelease();
    void afterEdit();

    Owner* owner;
    DragTarget* dragTarget;
    InteractionState* interaction;
};
} // namespace vkit::detail
} // namespace vocalith

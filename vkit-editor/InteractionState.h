// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vkit/CurvePoint.h"

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <cstdint>
#include <optional>

namespace vocalith
{
// What the curve editor remembers between mouse events: the node being
// dragged with the box it may move in, and the pointer state behind the
// crosshair. Positions and boxes are in component pixels.
// Thread rules: message thread, except DragTarget::node, which the audio
// thread reads (through the editor's isEditing) and is therefore atomic.
namespace vkit::detail
{
// Rectangle given by two corners; y1 may lie above y0 (a control node's box
// runs from its segment's left anchor to its right anchor).
struct DragBox
{
    float x0 = 0.0f;
    float y0 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
};

struct DragTarget
{
    std::atomic<CurveNode*> node{nullptr};
    DragBox box;
};

// What the last left press grabbed and where it stood in the list after that press.
struct DragOrigin
{
    bool isAnchor = false;
    std::int32_t index = 0;
};

struct InteractionState
{
    bool clampedX = false;              // the dragged node is held back horizontally
    bool clampedY = false;              // ... vertically
    bool inside = false;                // the mouse is over the curve area
    juce::Point<float> virtualPosition; // the drag position: follows mouse deltas, scaled with Shift
    juce::Point<float> lastPosition;    // the previous raw mouse position
    std::optional<DragOrigin> dragOrigin;
};

// A picked node: for an anchor the box is the curve area and index the
// point's index; for a control node the box spans its segment and index is
// the segment's left anchor.
struct NodeHit
{
    CurveNode* node = nullptr;
    DragBox box;
    bool isAnchor = false;
    std::int32_t index = 0;
};
} // namespace vkit::detail
} // namespace vocalith

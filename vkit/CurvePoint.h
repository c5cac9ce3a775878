// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <vector>

namespace vocalith
{
// The records of an editable curve: the exchanged point value and the point
// records that the curve keeps and the editors change in place.
// Anchor x, y lie in 0..1 (x to the right, y growing downwards like the
// editor's screen). A control node's x, y are relative to its segment: 0 is
// the segment's left anchor and 1 its right anchor, on each axis separately.
// Thread rules: plain data; the owning curve guards its records with the curve lock.
namespace vkit
{
// One node as it is exchanged (saved state, setPoints, getPoints): no highlight state.
struct CurveNodeData
{
    bool undeletable = false;
    bool movableX = true;
    bool movableY = true;
    float x = 0.0f;
    float y = 0.0f;
};

struct CurvePointData
{
    CurveNodeData anchor;
    CurveNodeData control;
};

// One node as the curve keeps it. `selected` belongs to the curve editor
// (hovered or dragged) and is never exchanged.
struct CurveNode
{
    bool selected = false;
    bool undeletable = false;
    bool movableX = true;
    bool movableY = true;
    float x = 0.0f;
    float y = 0.0f;
};

// An anchor with the control node of the segment that starts at it (the last
// point's control node exists but is unused). The anchor's fields are held
// inline through the base, so the editor can point at an anchor or a control
// node alike. Each point lives on the heap on its own, so a raw pointer to it
// or to its control node stays valid while the list is reordered or grows.
struct CurvePoint : CurveNode
{
    std::unique_ptr<CurveNode> control = std::make_unique<CurveNode>();
};

// The flat curve a new engine starts from: both ends movable only up and down,
// undeletable, at y = 0.5 (no formant shift anywhere).
inline std::vector<CurvePointData> defaultCurvePoints()
{
    const CurveNodeData straightControl{false, true, true, 0.5f, 0.5f};
    return {{{true, false, true, 0.0f, 0.5f}, straightControl},
            {{true, false, true, 1.0f, 0.5f}, straightControl}};
}
} // namespace vkit
} // namespace vocalith

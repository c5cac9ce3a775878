// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "vkit-editor/MouseMethod.h"

#include "vkit-editor/detail/WaveEditorPImpl.h"

#include <algorithm>
#include <cmath>

namespace vocalith
{
namespace vkit::detail
{
namespace
{
// The table entry below position x (truncated), kept inside 0..L-1 so that a
// point outside 0..1 (possible from saved state) cannot make a range negative.
std::int64_t tableEntryAt(float x, std::size_t tableLength)
{
    // In a table of 1001 entries, x = 0.25 gives entry 250, and x = 1.2 is held at entry 1000. The
    // negated test also sends NaN to entry 0, where a cast to an integer would be undefined.
    const float last = static_cast<float>(tableLength - 1);
    const float p = last * x;
    if (!(p > 0.0f))
        return 0;
    return static_cast<std::int64_t>(std::min(p, last));
}

// tx or ty of a drag: 0 at or before lo, 1 at or after hi, else the fraction,
// which alone counts as in range.
float fractionWithin(float v, float lo, float hi, bool& inRange)
{
    // For lo = 100 and hi = 300, v = 150 gives 0.25. When lo equals hi, one of the two tests
    // catches each ordinary v, so the division never sees a zero width. Needs lo <= hi;
    // moveTargetTo orders the y edges before calling.
    inRange = false;
    if (v <= lo)
        return 0.0f;
    if (v >= hi)
        return 1.0f;
    inRange = true;
    return (v - lo) / (hi - lo);
}
} // namespace

// All three pointers are borrowed, and the methods use them without null checks, so they must stay
// valid as long as this object is in use.
template <typename Owner, typename T>
MouseMethod_type1<Owner, T>::MouseMethod_type1(Owner* ownerToUse, DragTarget* target, InteractionState* state)
    : owner(ownerToUse), dragTarget(target), interaction(state)
{
}

template <typename Owner, typename T>
juce::Point<float> MouseMethod_type1<Owner, T>::eventPosition(const juce::MouseEvent& e) const
{
    // Events over child components arrive in the child's coordinates.
    const juce::MouseEvent local = e.getEventRelativeTo(&owner->getOwner());
    return {static_cast<float>(local.x), static_cast<float>(local.y)};
}

template <typename Owner, typename T> juce::Rectangle<float> MouseMethod_type1<Owner, T>::curveArea() const
{
    return owner->getOwner().getCurveArea().toFloat();
}

template <typename Owner, typename T>
juce::Point<float> MouseMethod_type1<Owner, T>::normalised(juce::Point<float> position) const
{
    const auto area = curveArea();
    // Curve coordinates run from 0 to 1 with y growing downwards, as on screen. In an area
    // starting at x = 10 and 200 wide, pixel 60 becomes 0.25. Nothing is clamped, so a position
    // outside the area gives values outside that range.
    return {(position.x - area.getX()) / area.getWidth(), (position.y - area.getY()) / area.getHeight()};
}

// The inside flag set here decides whether mouseDown accepts a press.
template <typename Owner, typename T>
void MouseMethod_type1<Owner, T>::updateInside(juce::Point<float> position)
{
    interaction->inside = owner->getOwner().getCurveArea().contains(position.toInt());
    interaction->virtualPosition = position;
}

// Distances are measured in curve coordinates, not pixels, so the hit radius is in those units
// too, and in a wide area it reaches further horizontally than vertically. The node in the result
// is a raw pointer into the list, so the caller must hold the list's edit while it uses it.
template <typename Owner, typename T>
std::optional<NodeHit> MouseMethod_type1<Owner, T>::findNearestNode(const PointList& points,
                                                                    juce::Point<float> p) const
{
    const std::size_t n = points.size();
    if (n == 0)
        return std::nullopt;
    const auto area = curveArea();
    const auto screen = [&area](const CurveNode& anchor)
    {
        return juce::Point<float>(area.getX() + area.getWidth() * anchor.x,
                                  area.getY() + area.getHeight() * anchor.y);
    };
    const DragBox areaBox{area.getX(), area.getY(), area.getRight(), area.getBottom()};

    NodeHit best;
    float bestDistance = 0.0f;
    bool any = false;
    const auto consider =
        [&](CurveNode* node, float x, float y, DragBox box, bool isAnchor, std::size_t index)
    {
        const float distance = std::hypot(x - p.x, y - p.y);
        // The strict comparison lets the node considered first win a tie. A segment's anchors come
        // before its control node, so a control lying exactly on an anchor does not hide it.
        if (!any || distance < bestDistance)
        {
            best = {node, box, isAnchor, static_cast<std::int32_t>(index)};
            bestDistance = distance;
            any = true;
        }
    };

    // The loop below handles a segment and its right anchor at a time, which leaves out the first
    // anchor.
    CurvePoint& first = *points[0];
    consider(&first, first.x, first.y, areaBox, true, 0);
    for (std::size_t i = 1; i < n; ++i)
    {
        CurvePoint& left = *points[i - 1];
        CurvePoint& right = *points[i];
        consider(&right, right.x, right.y, areaBox, true, i);
        const CurveNode& c = *left.control;
        const auto from = screen(left);
        const auto to = screen(right);
        // A control node is stored as fractions of its segment. Between anchors (0.2, 0.8) and
        // (0.6, 0.4), a control at (0.5, 0.25) lies at (0.4, 0.7). The last point's control has no
        // segment to its right and so cannot be picked.
        consider(left.control.get(), left.x + c.x * (right.x - left.x), left.y + c.y * (right.y - left.y),
                 {from.x, from.y, to.x, to.y}, false, i - 1);
    }
    if (bestDistance < owner->getHitRadius())
        return best;
    return std::nullopt;
}

template <typename Owner, typename T>
void MouseMethod_type1<Owner, T>::highlightNearest(juce::Point<float> position)
{
    // The edit is held throughout, covering both the changes to the flags and the use of the node
    // that the search returns.
    auto edit = owner->getCurve().editPoints();
    for (auto& point : edit.points())
    {
        point->selected = false;
        point->control->selected = false;
    }
    if (const auto hit = findNearestNode(edit.points(), normalised(position)))
        hit->node->selected = true;
}

// The position is stored first because the highlight is then computed from it.
template <typename Owner, typename T> void MouseMethod_type1<Owner, T>::mouseMove(const juce::MouseEvent& e)
{
    updateInside(eventPosition(e));
    highlightNearest(interaction->virtualPosition);
    owner->getOwner().repaint();
}

template <typename Owner, typename T> void MouseMethod_type1<Owner, T>::mouseEnter(const juce::MouseEvent& e)
{
    updateInside(eventPosition(e));
    owner->getOwner().repaint();
}

// Clears only the flag. A drag in progress goes on, since mouseDrag does not look at it.
template <typename Owner, typename T> void MouseMethod_type1<Owner, T>::mouseExit(const juce::MouseEvent&)
{
    interaction->inside = false;
    owner->getOwner().repaint();
}

// The raw pointer kept as drag target stays valid when the vector grows or is sorted, because the
// point itself lives on the heap and only its unique_ptr moves. The control starts at 0.5, 0.5,
// the middle of its segment.
template <typename Owner, typename T>
void MouseMethod_type1<Owner, T>::addPointAt(PointList& points, juce::Point<float> p)
{
    auto point = std::make_unique<CurvePoint>();
    point->x = p.x;
    point->y = p.y;
    point->control->x = 0.5f;
    point->control->y = 0.5f;
    const auto area = curveArea();
    dragTarget->box = {area.getX(), area.getY(), area.getRight(), area.getBottom()};
    dragTarget->node.store(point.get(), std::memory_order_relaxed);
    // Appended at the end: the press sorts it into place before its edit ends.
    points.push_back(std::move(point));
}

// Holding Alt skips the search, so a new point can be placed right on top of an existing node.
// Both branches leave a drag target set, which the last line relies on.
template <typename Owner, typename T>
void MouseMethod_type1<Owner, T>::pressLeft(PointList& points, const juce::MouseEvent& e,
                                            juce::Point<float> p)
{
    const auto hit = e.mods.isAltDown() ? std::nullopt : findNearestNode(points, p);
    if (hit)
    {
        dragTarget->box = hit->box;
        dragTarget->node.store(hit->node, std::memory_order_relaxed);
    }
    else
    {
        addPointAt(points, p);
    }
    dragTarget->node.load(std::memory_order_relaxed)->selected = true;
}

// A control node goes back to the middle of its segment, and an anchor is removed unless it is
// undeletable. An undeletable anchor is still returned as a hit, so the caller treats the press as
// an edit although nothing moved.
template <typename Owner, typename T>
std::optional<NodeHit> MouseMethod_type1<Owner, T>::pressRight(PointList& points, juce::Point<float> p)
{
    // The target is dropped before anything is erased, as it could otherwise be left pointing at
    // the removed point and be used by a later drag.
    dragTarget->node.store(nullptr, std::memory_order_relaxed);
    auto hit = findNearestNode(points, p);
    if (!hit)
        return std::nullopt;
    if (!hit->isAnchor)
    {
        hit->node->x = 0.5f;
        hit->node->y = 0.5f;
    }
    else if (!hit->node->undeletable)
    {
        points.erase(points.begin() + hit->index);
    }
    hit->node = nullptr; // may be gone; only the index and kind are used from here on
    return hit;
}

template <typename Owner, typename T> void MouseMethod_type1<Owner, T>::afterEdit()
{
    owner->rebuildScreenPositions();
    owner->getOwner().repaint();
    owner->getCurve().notifyEdited();
}

// The list is changed and sorted in one edit scope; screen positions, notifications and table
// ranges follow once that scope has closed.
template <typename Owner, typename T> void MouseMethod_type1<Owner, T>::mouseDown(const juce::MouseEvent& e)
{
    if (!interaction->inside)
        return;
    // Both positions start at the press, so the first drag moves the node by the distance from
    // here and does not make it jump to the pointer.
    interaction->virtualPosition = interaction->lastPosition = eventPosition(e);
    const auto p = normalised(interaction->virtualPosition);

    bool edited = false;
    std::optional<NodeHit> rightHit;
    {
        auto edit = owner->getCurve().editPoints();
        if (e.mods.isLeftButtonDown())
        {
            pressLeft(edit.points(), e, p);
            edited = true;
        }
        else if (e.mods.isRightButtonDown())
        {
            rightHit = pressRight(edit.points(), p);
            edited = rightHit.has_value();
        }
        // Sorted inside the edit, so that readers never see the list out of order.
        Owner::sortPoints(edit.points());
    }
    if (!edited)
        return;

    afterEdit();
    // Indices refer to the list after the erase. Removing point 2 leaves its former neighbours at
    // 1 and 2, so i - 1 to i covers the gap. A control's segment runs from i to i + 1. At the ends
    // of the list rebuildRange clamps the index.
    if (rightHit)
    {
        const std::int32_t i = rightHit->index;
        if (rightHit->isAnchor)
            rebuildRange(i - 1, i);
        else
            rebuildRange(i, i + 1);
        return;
    }
    // Looked up again after the sort: a new point was appended at the end and may now stand
    // elsewhere. mouseUp later compares this place with the final one.
    const TargetIndex target = currentTarget();
    if (target.found)
        interaction->dragOrigin = DragOrigin{target.isAnchor, target.index};
    else
        interaction->dragOrigin.reset();
}

template <typename Owner, typename T>
void MouseMethod_type1<Owner, T>::moveTargetTo(CurveNode& target, const DragBox& box)
{
    juce::Point<float>& v = interaction->virtualPosition;
    const bool ascending = box.y1 > box.y0;
    const float ylo = ascending ? box.y0 : box.y1;
    const float yhi = ascending ? box.y1 : box.y0;
    bool inRangeX = false;
    bool inRangeY = false;
    // The same mapping serves both kinds of node: an anchor's box is the curve area, so the
    // fraction is its curve coordinate, while a control's box is its segment, so the fraction is
    // relative to the two anchors.
    const float tx = fractionWithin(v.x, box.x0, box.x1, inRangeX);
    const float ty = fractionWithin(v.y, ylo, yhi, inRangeY);

    // Held at the box's edge, so that moving back moves the node at once.
    const float left = std::min(box.x0, box.x1);
    const float top = std::min(box.y0, box.y1);
    v.x = std::clamp(v.x, left, left + std::abs(box.x1 - box.x0));
    v.y = std::clamp(v.y, top, top + std::abs(box.y1 - box.y0));

    auto edit = owner->getCurve().editPoints();
    // An axis counts as clamped either because the node may not move along it or because the
    // pointer has reached an edge of the box.
    interaction->clampedX = !(target.movableX && inRangeX);
    interaction->clampedY = !(target.movableY && inRangeY);
    // A control node's y is measured from its left anchor, which is the
    // bottom of the box when the segment rises on screen.
    if (target.movableY)
        target.y = ascending ? ty : 1.0f - ty;
    // For a control box from y0 = 300 to y1 = 100, a drag to 150 gives ty = 0.25 and a stored y of
    // 0.75, which leads back to 300 - 0.75 * 200 = 150.
    if (target.movableX)
        target.x = tx;
    // An anchor dragged past its neighbour changes places with it here, in the same edit. The drag
    // target is a pointer, so it still follows the same node.
    Owner::sortPoints(edit.points());
}

// Movement is added up as deltas and not taken from the pointer's position, so pressing or
// releasing Shift in the middle of a drag changes the speed without a jump. After fine movement or
// clamping, the node may therefore sit away from the pointer.
template <typename Owner, typename T> void MouseMethod_type1<Owner, T>::mouseDrag(const juce::MouseEvent& e)
{
    const auto raw = eventPosition(e);
    auto delta = raw - interaction->lastPosition;
    if (e.mods.isShiftDown())
        delta *= owner->getFineFactor();
    interaction->virtualPosition += delta;
    interaction->lastPosition = raw;

    // Empty after a right press or a press that was ignored; the drag then only updates the
    // positions and repaints.
    if (CurveNode* target = dragTarget->node.load(std::memory_order_relaxed))
    {
        moveTargetTo(*target, dragTarget->box);
        owner->rebuildScreenPositions();
        owner->getCurve().notifyEdited();
    }
    owner->getOwner().repaint();
}

// Compares addresses, not coordinates, so two points in the same place are not confused. For a
// control node the index is that of the anchor owning it, the left end of its segment.
template <typename Owner, typename T>
typename MouseMethod_type1<Owner, T>::TargetIndex
MouseMethod_type1<Owner, T>::findTarget(const PointList& points) const
{
    const CurveNode* target = dragTarget->node.load(std::memory_order_relaxed);
    TargetIndex result;
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        const CurvePoint& point = *points[i];
        if (target == &point || target == point.control.get())
            result = {static_cast<std::int32_t>(i), target == &point, true};
    }
    return result;
}

// Opens its own view of the list, and mouseDown calls it only after its edit scope has closed.
template <typename Owner, typename T>
typename MouseMethod_type1<Owner, T>::TargetIndex MouseMethod_type1<Owner, T>::currentTarget() const
{
    const auto view = owner->getCurve().viewPoints();
    return findTarget(view.points());
}

// Covers the places whose segments the drag changed. An anchor dragged from index 1 to 3 rebuilds
// 2 to 4 around its new place, then 0 to 1, where its old neighbours now meet. From 3 to 1 it
// rebuilds 0 to 2, then 3 to 4. If the start or the target is unknown, a full rebuild is requested
// instead.
template <typename Owner, typename T> void MouseMethod_type1<Owner, T>::rebuildAfterRelease()
{
    const TargetIndex target = currentTarget();
    const auto& origin = interaction->dragOrigin;
    if (!target.found || !origin)
    {
        owner->getCurve().requestRebuild();
        return;
    }
    const std::int32_t a = target.index;
    const std::int32_t b = origin->index;
    if (!origin->isAnchor)
    {
        // Dragging a control leaves the anchors' order alone, so the index noted at the press
        // still names its segment.
        rebuildRange(b, b + 1);
        return;
    }
    rebuildRange(a - 1, a + 1);
    // The neighbourhood the point left, when it changed places.
    if (a < b)
        rebuildRange(b, b + 1);
    else if (a > b)
        rebuildRange(b - 1, b);
}

template <typename Owner, typename T> void MouseMethod_type1<Owner, T>::mouseUp(const juce::MouseEvent& e)
{
    // Right presses clear the target, so their release ends here; mouseDown has already posted
    // their range.
    if (dragTarget->node.load(std::memory_order_relaxed) == nullptr)
        return;
    // Must run before the target is cleared, since it finds the dragged node through it.
    rebuildAfterRelease();
    dragTarget->node.store(nullptr, std::memory_order_relaxed);
    interaction->virtualPosition = eventPosition(e);
    interaction->clampedX = false;
    interaction->clampedY = false;
    owner->rebuildScreenPositions();
    owner->getOwner().repaint();
    owner->getCurve().notifyEdited();
}

// Turns two point indices into a range of table entries and posts it. The view is closed before
// the range is posted and listeners are notified.
template <typename Owner, typename T>
void MouseMethod_type1<Owner, T>::rebuildRange(std::int32_t from, std::int32_t to)
{
    WaveShaper<T>& curve = owner->getCurve();
    std::size_t start = 0;
    std::size_t end = 0;
    {
        const auto view = curve.viewPoints();
        const PointList& points = view.points();
        const auto n = static_cast<std::int32_t>(points.size());
        if (n == 0)
            return;
        // Callers pass neighbours such as -1 or n without checking; clamping reduces the range to
        // the points that exist.
        from = std::clamp(from, 0, n - 1);
        to = std::clamp(to, 0, n - 1);
        const std::size_t length = curve.getTable().size();
        const std::int64_t s = tableEntryAt(points[static_cast<std::size_t>(from)]->x, length);
        const std::int64_t e = tableEntryAt(points[static_cast<std::size_t>(to)]->x, length);
        // One entry beyond each end, for the interpolation between entries.
        start = static_cast<std::size_t>(s - 1 > 0 ? s - 1 : s);
        end = std::min(static_cast<std::size_t>(e + 1), length);
    }
    curve.postTableRange(start, end);
    curve.notifyChanged();
}

// The template bodies are in this source file, so another owner or sample type needs its own
// instantiation here to link.
template class MouseMethod_type1<WaveEditor<float>::PImpl, float>;
} // namespace vkit::detail
} // namespace vocalith

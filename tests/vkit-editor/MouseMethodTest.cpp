// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The curve editor driven as a user drives it: framework mouse events on a
// 440 x 240 editor whose curve area is (20, 20, 400, 200), so the curve point
// (x, y) sits at pixel (20 + 400 x, 20 + 200 y). What the gestures do to the
// points, to the listeners and to the lookup table.
#include "vkit-editor/CurveEditorTestSupport.h"
#include "vkit/CurveTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vocalith;

using curveeditortest::EditorUnderTest;
using curveeditortest::Mouse;
using curveeditortest::RecordingListener;

namespace
{
// One curve record: the anchor with its flags, then the control point of the segment to the
// anchor's right. The control point's coordinates are fractions of that segment, so the default
// (0.5, 0.5) sits halfway between the two anchors and leaves the segment straight.
vkit::CurvePointData point(float x, float y, bool undeletable = false, bool movableX = true,
                           bool movableY = true, float cx = 0.5f, float cy = 0.5f)
{
    return {{undeletable, movableX, movableY, x, y}, {false, true, true, cx, cy}};
}

// Pixels from curve coordinates, with y running down the screen: (0.25, 0.4) becomes (120, 100).
// Both must match the area set in build(), or the presses miss their nodes.
float px(float x) { return 20.0f + 400.0f * x; }
float py(float y) { return 20.0f + 200.0f * y; }

// Owns one curve with its editor and mouse. A test calls build() first, because the three pointers
// are null until then; tests about the table add useZeroTable(), make a gesture and check with
// recomputedExactly() which entries the worker rewrote.
class CurveEditorMouse : public testing::Test
{
protected:
    void build(const std::vector<vkit::CurvePointData>& points)
    {
        curve = std::make_unique<vkit::WaveShaper<float>>(points);
        editor = std::make_unique<EditorUnderTest>(curve);
        // The area is set before the size, so the resize that setSize triggers already places the
        // points inside it.
        editor->setCurveArea({20, 20, 400, 200});
        editor->setSize(440, 240);
        mouse = std::make_unique<Mouse>(*editor);
        curve->addListener(&listener);
        // Waits out the first table build, so that it cannot overlap with what a test does next. A
        // failed ASSERT leaves only this helper, not the calling test.
        ASSERT_TRUE(curvetest::waitUntilReady(curve->getTable()));
    }

    // A stale table of zeros, so that recomputed entries stand out.
    void useZeroTable(std::size_t length = 4096)
    {
        // A build still running could write into the new table, so it has to end before the size
        // is set. Setting the size leaves zeros until an edit asks for a rebuild.
        ASSERT_TRUE(curvetest::waitUntilReady(curve->getTable()));
        curve->setTableSize(length);
    }

    // Entries [start, end) hold the curve's value and every other entry is
    // still zero. The curves used keep y below 1, so no value is 0.
    testing::AssertionResult recomputedExactly(std::size_t start, std::size_t end)
    {
        if (!curvetest::waitUntilReady(curve->getTable()))
            return testing::AssertionFailure() << "the worker did not finish";
        const vkit::CurveTable& table = curve->getTable();
        // Entry i stands for x = i / (size - 1), so both ends of the curve have an entry: with
        // 4096 entries, entry 4095 is x 1.
        const std::size_t last = table.size() - 1;
        for (std::size_t i = 0; i < table.size(); ++i)
        {
            const float x = static_cast<float>(i) / static_cast<float>(last);
            const float expected = i >= start && i < end ? curve->directValue(x) : 0.0f;
            if (std::abs(table.entry(i) - expected) > 1e-6f)
                return testing::AssertionFailure()
                       << "entry " << i << " is " << table.entry(i) << ", expected " << expected
                       << " for the range [" << start << ", " << end << ")";
        }
        return testing::AssertionSuccess();
    }

    std::vector<vkit::CurvePointData> points() const { return curve->getPoints(); }
    // Records keep their addresses, so the reference outlives the view (message thread only).
    vkit::CurvePoint& pointAt(std::size_t i)
    {
        const auto view = curve->viewPoints();
        return *view.points()[i];
    }
    const vkit::detail::InteractionState& interaction() { return editor->getPImpl().getInteraction(); }
    // Null unless a gesture holds a node. The tests compare the address to tell which anchor or
    // control point is held.
    vkit::CurveNode* dragNode() { return editor->getPImpl().getDragTarget().node.load(); }

    // Also called between rounds by a test that builds more than once; before the first build()
    // the pointers are null and nothing happens. The listener comes off while the curve still
    // lives, then the rest goes in reverse order of building, because the mouse refers to the
    // editor and the editor unregisters from the curve.
    void TearDown() override
    {
        if (curve)
            curve->removeListener(&listener);
        mouse.reset();
        editor.reset();
        curve.reset();
    }

    std::unique_ptr<vkit::WaveShaper<float>> curve;
    std::unique_ptr<EditorUnderTest> editor;
    std::unique_ptr<Mouse> mouse;
    // Not reset by TearDown(), so within one test its counts run on across several build() calls.
    RecordingListener listener;
};
} // namespace

TEST_F(CurveEditorMouse, HoverHighlightsTheNearestNodeWithinTheRadiusInAreaUnits)
{
    build(vkit::defaultCurvePoints());
    mouse->enter(px(0.5f) + 2, py(0.5f) + 3);
    mouse->move(px(0.5f) + 2, py(0.5f) + 3);
    EXPECT_TRUE(pointAt(0).control->selected);
    EXPECT_FALSE(pointAt(0).selected);
    EXPECT_FALSE(pointAt(1).selected);
    EXPECT_TRUE(interaction().inside);

    mouse->move(px(0.0f) + 2, py(0.5f) + 1);
    EXPECT_TRUE(pointAt(0).selected);
    EXPECT_FALSE(pointAt(0).control->selected) << "a move clears the previous highlight";

    // 14 pixels are 0.035 of the width but 0.07 of the height: the pick
    // region is an ellipse on this wide area.
    mouse->move(px(0.5f) + 14, py(0.5f));
    EXPECT_TRUE(pointAt(0).control->selected);
    mouse->move(px(0.5f), py(0.5f) + 14);
    EXPECT_FALSE(pointAt(0).control->selected);
    EXPECT_FALSE(pointAt(0).selected || pointAt(1).selected);

    mouse->move(5, 5);
    EXPECT_FALSE(interaction().inside) << "outside the curve area";
    mouse->move(px(0.5f), py(0.5f));
    // The exit position lies within the curve area, so it is the event and not the position that
    // has to clear the flag.
    mouse->exit(px(0.5f), py(0.5f));
    EXPECT_FALSE(interaction().inside);
}

TEST_F(CurveEditorMouse, LeftPressOnTheDefaultControlGrabsItAndElsewhereAddsAPoint)
{
    build(vkit::defaultCurvePoints());
    // The default curve has two end anchors at y 0.5 and one control point between them, here at
    // pixel (220, 120).
    mouse->press(px(0.5f), py(0.5f));
    EXPECT_EQ(points().size(), 2u);
    EXPECT_EQ(dragNode(), pointAt(0).control.get());
    EXPECT_TRUE(pointAt(0).control->selected);
    ASSERT_TRUE(interaction().dragOrigin.has_value());
    EXPECT_FALSE(interaction().dragOrigin->isAnchor);
    EXPECT_EQ(interaction().dragOrigin->index, 0);
    mouse->release(px(0.5f), py(0.5f));
    EXPECT_EQ(dragNode(), nullptr);

    // (0.5, 0.3) lies 0.2 from the control point: a new point, sorted into place.
    mouse->press(px(0.5f), py(0.3f));
    const auto after = points();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_FLOAT_EQ(after[1].anchor.x, 0.5f);
    EXPECT_FLOAT_EQ(after[1].anchor.y, 0.3f);
    EXPECT_FALSE(after[1].anchor.undeletable);
    EXPECT_TRUE(after[1].anchor.movableX && after[1].anchor.movableY);
    // A new point brings a centred control point, so the segment to its right starts out straight.
    EXPECT_FLOAT_EQ(after[1].control.x, 0.5f);
    EXPECT_FLOAT_EQ(after[1].control.y, 0.5f);
    EXPECT_EQ(dragNode(), &pointAt(1));
    EXPECT_TRUE(pointAt(1).selected);
    ASSERT_TRUE(interaction().dragOrigin.has_value());
    EXPECT_TRUE(interaction().dragOrigin->isAnchor);
    EXPECT_EQ(interaction().dragOrigin->index, 1);
    EXPECT_EQ(editor->getPImpl().getAnchorPositions().size(), 3u) << "screen positions follow the edit";
}

TEST_F(CurveEditorMouse, AltPressOnAnAnchorAddsAPointInsteadOfGrabbing)
{
    build(curvetest::straightPoints({{0.0f, 0.5f}, {0.5f, 0.5f}, {1.0f, 0.5f}}));
    // After the press two points share the same coordinates, and only the address tells the old
    // one from the new one.
    vkit::CurvePoint* existing = &pointAt(1);
    mouse->press(px(0.5f), py(0.5f), Mouse::left | Mouse::alt);
    ASSERT_EQ(points().size(), 4u);
    // Equal x never swap, so the new point lands right after the old one.
    EXPECT_EQ(&pointAt(1), existing);
    EXPECT_EQ(dragNode(), &pointAt(2));
    EXPECT_FLOAT_EQ(pointAt(2).x, 0.5f);
    EXPECT_FLOAT_EQ(pointAt(2).y, 0.5f);
}

TEST_F(CurveEditorMouse, EndPointDragsOnlyVerticallyAndStopsAtTheAreaWithoutDeadZone)
{
    build(vkit::defaultCurvePoints());
    mouse->press(px(0.0f), py(0.5f));
    ASSERT_EQ(dragNode(), &pointAt(0));

    // The pointer goes 80 pixels right at an unchanged height, so x is held back and y has nothing
    // to clamp.
    mouse->drag(px(0.2f), py(0.5f));
    EXPECT_FLOAT_EQ(pointAt(0).x, 0.0f) << "not movable in x";
    EXPECT_TRUE(interaction().clampedX);
    EXPECT_FALSE(interaction().clampedY);

    mouse->drag(px(0.2f), py(0.2f));
    EXPECT_FLOAT_EQ(pointAt(0).y, 0.2f);

    mouse->drag(px(0.2f), 400);
    EXPECT_FLOAT_EQ(pointAt(0).y, 1.0f);
    EXPECT_TRUE(interaction().clampedY);
    // The drag position was held at the bottom edge: 10 pixels back up moves at once.
    mouse->drag(px(0.2f), 390);
    // A drag adds the mouse's movement to the held position: from the bottom edge at 220, 10
    // pixels up give 210, and (210 - 20) / 200 = 0.95.
    EXPECT_FLOAT_EQ(pointAt(0).y, 0.95f);
    EXPECT_FALSE(interaction().clampedY);

    mouse->release(px(0.2f), 390);
    EXPECT_FALSE(interaction().clampedX || interaction().clampedY);
    EXPECT_FLOAT_EQ(pointAt(0).x, 0.0f);
}

TEST_F(CurveEditorMouse, ShiftDragMovesByAFifthOfTheMouseMovement)
{
    build(curvetest::straightPoints({{0.0f, 0.5f}, {0.5f, 0.5f}, {1.0f, 0.5f}}));
    mouse->press(px(0.5f), py(0.5f));
    ASSERT_EQ(dragNode(), &pointAt(1));
    mouse->drag(px(0.5f) + 50, py(0.5f) + 50, Mouse::shift);
    // 50 pixels count as 10, which is 0.025 of the width but 0.05 of the height.
    EXPECT_FLOAT_EQ(pointAt(1).x, 0.5f + 10.0f / 400.0f);
    EXPECT_FLOAT_EQ(pointAt(1).y, 0.5f + 10.0f / 200.0f);
    // Without Shift the next 10 pixels count in full.
    mouse->drag(px(0.5f) + 60, py(0.5f) + 50);
    // Each drag is measured from the previous one, so the slow part is kept: 10 + 10 = 20 pixels.
    // Measured from the press, it would be 60.
    EXPECT_FLOAT_EQ(pointAt(1).x, 0.5f + 20.0f / 400.0f);
}

TEST_F(CurveEditorMouse, ControlOfAFlatSegmentTakesRelativeYZeroBelowAndOneLevelOrAbove)
{
    build(vkit::defaultCurvePoints());
    mouse->press(px(0.5f), py(0.5f));
    vkit::CurveNode& control = *pointAt(0).control;
    ASSERT_EQ(dragNode(), &control);

    mouse->drag(px(0.5f), py(0.5f));
    // Both anchors are at y 0.5, so the segment has no height to take a fraction of. The relative
    // y can then only say on which side the pointer is, and a level pointer counts as above.
    EXPECT_FLOAT_EQ(control.y, 1.0f) << "level";
    mouse->drag(px(0.5f), py(0.5f) + 30);
    EXPECT_FLOAT_EQ(control.y, 0.0f) << "below";
    EXPECT_FLOAT_EQ(control.x, 0.5f);
    mouse->drag(px(0.5f), py(0.5f) - 20);
    EXPECT_FLOAT_EQ(control.y, 1.0f) << "above";
    EXPECT_TRUE(interaction().clampedY);
    EXPECT_FALSE(interaction().clampedX);
    EXPECT_FLOAT_EQ(curve->evaluate(0.25f), 0.5f) << "the segment stays flat";
}

TEST_F(CurveEditorMouse, ControlOfARisingSegmentIsMeasuredFromItsLeftAnchor)
{
    // The segment rises on screen: its right anchor is above its left one.
    build({point(0.0f, 0.8f, true, false), point(1.0f, 0.2f, true, false)});
    mouse->press(px(0.5f), py(0.5f));
    ASSERT_EQ(dragNode(), pointAt(0).control.get());
    mouse->drag(px(0.75f), py(0.35f));
    EXPECT_FLOAT_EQ(pointAt(0).control->x, 0.75f);
    // The fraction runs from the left anchor's y to the right one's: (0.35 - 0.8) / (0.2 - 0.8) =
    // 0.75. Rounding on the way through pixels calls for the tolerance.
    EXPECT_NEAR(pointAt(0).control->y, 0.75f, 1e-5f);
}

TEST_F(CurveEditorMouse, DraggingPastANeighbourReordersAndReleaseRebuildsOldAndNewNeighbourhoods)
{
    build(
        curvetest::straightPoints({{0.0f, 0.5f}, {0.25f, 0.4f}, {0.5f, 0.6f}, {0.75f, 0.3f}, {1.0f, 0.5f}}));
    useZeroTable();
    // Reordering moves the record to another index without copying it, so its address follows the
    // point from index 1 to index 2.
    vkit::CurvePoint* moved = &pointAt(1);
    mouse->press(px(0.25f), py(0.4f));
    mouse->drag(px(0.6f), py(0.4f));
    EXPECT_EQ(&pointAt(2), moved);
    EXPECT_FLOAT_EQ(pointAt(1).x, 0.5f);
    mouse->release(px(0.6f), py(0.4f));
    // New place: points 1..3 (x 0.5..0.75) give 2046..3072; the place it
    // left: points 0..1 (x 0..0.5) give 0..2048.
    EXPECT_TRUE(recomputedExactly(0, 3072));
}

TEST_F(CurveEditorMouse, ReleaseRecomputesOnlyTheSegmentsAroundTheDraggedAnchor)
{
    // The range expected in a 4096-entry table is half open. It begins one entry before the left
    // neighbour's and ends after the right neighbour's, within the table: x 0.25 gives 0.25 * 4095
    // = 1023.75, cut to 1023, so start is 1022; x 0.75 gives 3071.25, cut to 3071, so end is 3072.
    struct Case
    {
        std::vector<vkit::CurvePointData> points;
        std::size_t dragged;
        std::size_t start, end;
    };
    const Case cases[] = {
        // Anchors at x 0, 0.25, 0.5, 0.75, 1: s = 1023, e = 3071.
        {curvetest::straightPoints({{0.0f, 0.5f}, {0.25f, 0.5f}, {0.5f, 0.5f}, {0.75f, 0.5f}, {1.0f, 0.5f}}),
         2, 1022, 3072},
        // Ends at 0 and 1: the whole table, the last entry included.
        {curvetest::straightPoints({{0.0f, 0.5f}, {0.5f, 0.5f}, {1.0f, 0.5f}}), 1, 0, 4096},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.points.size() << " points");
        // Lets go of the previous round's editor and curve in the right order before build()
        // replaces them.
        TearDown();
        build(c.points);
        useZeroTable();
        const float x = c.points[c.dragged].anchor.x;
        mouse->press(px(x), py(0.5f));
        mouse->drag(px(x), py(0.5f) + 20);
        mouse->release(px(x), py(0.5f) + 20);
        EXPECT_FLOAT_EQ(pointAt(c.dragged).y, 0.6f);
        EXPECT_TRUE(recomputedExactly(c.start, c.end));
    }
}

TEST_F(CurveEditorMouse, RightPressDeletesAPointAndRecomputesTheSegmentThatReplacesIt)
{
    build(curvetest::straightPoints({{0.0f, 0.5f}, {0.25f, 0.4f}, {0.5f, 0.7f}, {1.0f, 0.5f}}));
    useZeroTable();
    mouse->press(px(0.5f), py(0.7f), Mouse::right);
    ASSERT_EQ(points().size(), 3u);
    EXPECT_FLOAT_EQ(points()[2].anchor.x, 1.0f);
    EXPECT_EQ(dragNode(), nullptr) << "a right press never starts a drag";
    // The hover before the press changes nothing on the curve and sends no notice. The right press
    // edits and asks for the rebuild in one step, without waiting for the release.
    EXPECT_EQ(listener.edited, 1);
    EXPECT_EQ(listener.changed, 1);
    // Points 1..2 (x 0.25..1): 1022 up to 4096.
    EXPECT_TRUE(recomputedExactly(1022, 4096));
}

TEST_F(CurveEditorMouse, RightPressOnAnUndeletableEndKeepsItAndStillRefreshes)
{
    build(vkit::defaultCurvePoints());
    useZeroTable();
    // The area's right edge itself lies outside it: press just inside.
    mouse->press(px(1.0f) - 2, py(0.5f), Mouse::right);
    EXPECT_EQ(points().size(), 2u);
    EXPECT_EQ(listener.edited, 1);
    // On a curve of two points the neighbourhood of either end is the full x range, so the whole
    // table is rewritten.
    EXPECT_TRUE(recomputedExactly(0, 4096));

    // Dragging after a right press only moves the crosshair.
    mouse->drag(px(0.5f), py(0.2f));
    EXPECT_FLOAT_EQ(pointAt(1).y, 0.5f);
    EXPECT_EQ(interaction().virtualPosition, juce::Point<float>(px(0.5f), py(0.2f)));
    mouse->release(px(0.5f), py(0.2f));
    EXPECT_EQ(listener.edited, 1) << "a release without a drag target does nothing";
}

TEST_F(CurveEditorMouse, RightPressOnABentControlStraightensItsSegment)
{
    build({point(0.0f, 0.2f, true, false), point(1.0f, 0.8f, true, false)});
    {
        // The curve counts as busy while this edit view lives, so the block ends it before
        // anything else uses the curve.
        auto edit = curve->editPoints();
        edit.points()[0]->control->x = 0.25f;
        // Relative to a segment that goes from y 0.2 to 0.8: 0.2 + 0.75 * 0.6 = 0.65.
        edit.points()[0]->control->y = 0.75f;
    }
    curve->requestRebuild();
    // The y of the quadratic Bezier through (0, 0.2) and (1, 0.8) with its bend at (0.25, 0.65):
    // it reaches x 0.5 at t = 0.618, where y is 0.6416.
    EXPECT_NEAR(curve->evaluate(0.5f), 0.6416f, 1e-3f);
    useZeroTable();

    // The absolute control point is (0.25, 0.65).
    mouse->press(px(0.25f), py(0.65f), Mouse::right);
    EXPECT_FLOAT_EQ(pointAt(0).control->x, 0.5f);
    EXPECT_FLOAT_EQ(pointAt(0).control->y, 0.5f);
    EXPECT_TRUE(recomputedExactly(0, 4096));
    EXPECT_NEAR(curve->getTable().interpolate(0.5f), 0.5f, 1e-6f) << "straight from 0.2 to 0.8";
}

TEST_F(CurveEditorMouse, ListenersSeeEveryStepAndTheAudioPathReadsTheCurveWhileDragging)
{
    build(vkit::defaultCurvePoints());
    useZeroTable();
    EXPECT_EQ(curve->valueAt(0.3f), 0.0f) << "the stale table while nobody edits";

    mouse->press(px(0.0f), py(0.5f));
    EXPECT_TRUE(editor->getPImpl().isEditing());
    EXPECT_FLOAT_EQ(curve->valueAt(0.3f), 0.5f) << "evaluated directly while a node is held";
    mouse->drag(px(0.0f), py(0.4f));
    mouse->drag(px(0.0f), py(0.3f));
    // Curve y runs down the screen while the value read runs up: y 0.3 reads as 1 - 0.3 = 0.7.
    EXPECT_FLOAT_EQ(curve->valueAt(0.0f), 0.7f);
    // One notice for the press and one for each of the two drags; the release below adds the
    // fourth.
    EXPECT_EQ(listener.edited, 3);
    EXPECT_EQ(listener.changed, 0) << "the table waits for the release";

    mouse->release(px(0.0f), py(0.3f));
    EXPECT_FALSE(editor->getPImpl().isEditing());
    EXPECT_EQ(listener.edited, 4);
    EXPECT_EQ(listener.changed, 1);
    ASSERT_TRUE(curvetest::waitUntilReady(curve->getTable()));
    EXPECT_FLOAT_EQ(curve->valueAt(0.0f), 0.7f) << "the table follows the edit";
    EXPECT_FLOAT_EQ(curve->valueAt(1.0f), 0.5f);
}

TEST_F(CurveEditorMouse, PressOutsideTheCurveAreaIsIgnored)
{
    build(vkit::defaultCurvePoints());
    mouse->press(8, 8);
    // The drag enters the area, but the press outside took hold of no node, so there is nothing to
    // move.
    mouse->drag(px(0.5f), py(0.1f));
    mouse->release(px(0.5f), py(0.1f));
    EXPECT_EQ(points().size(), 2u);
    EXPECT_EQ(dragNode(), nullptr);
    EXPECT_EQ(listener.edited, 0);
}

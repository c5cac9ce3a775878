// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The curve editor's screen positions, painting (snapshots without a
// display), paint strategy and lifetime.
#include "support/Snapshot.h"
#include "vkit-editor/CurveEditorTestSupport.h"
#include "vkit/CurveTestSupport.h"

#include <gtest/gtest.h>

using namespace vocalith;

using curveeditortest::EditorUnderTest;
using curveeditortest::Mouse;

namespace
{
using Positions = std::vector<juce::Point<float>>;

// A curve with a bent segment, four points and a control point away from the line.
std::vector<vkit::CurvePointData> shapedCurve()
{
    // Each row is an anchor and the control point of the segment to its right, so the last row's
    // control point belongs to no segment and is not drawn. The ends can move only vertically. The
    // first and third segments are bent; the second is straight.
    return {{{true, false, true, 0.0f, 0.7f}, {false, true, true, 0.3f, 0.9f}},
            {{false, true, true, 0.35f, 0.3f}, {false, true, true, 0.5f, 0.5f}},
            {{false, true, true, 0.7f, 0.55f}, {false, true, true, 0.8f, 0.1f}},
            {{true, false, true, 1.0f, 0.2f}, {false, true, true, 0.5f, 0.5f}}};
}

// An editor on a backdrop that can be painted without a window. The member order matters: the
// editor is built from the curve, and the backdrop and the mouse from the editor. Members are
// built in the order they are declared and destroyed in reverse, so moving one would hand out
// something not yet built.
struct EditorOnBackdrop
{
    explicit EditorOnBackdrop(std::vector<vkit::CurvePointData> points, int width = 320, int height = 180)
        : curve(std::make_unique<vkit::WaveShaper<float>>(points)), editor(curve),
          backdrop(editor, width, height), mouse(editor)
    {
        // The font has to be fixed before the first paint, or the snapshots could differ from
        // their reference images.
        snapshot::useReferenceFont();
    }

    juce::Image paint() { return snapshot::paint(backdrop); }

    std::unique_ptr<vkit::WaveShaper<float>> curve;
    EditorUnderTest editor;
    snapshot::Backdrop backdrop;
    Mouse mouse;
};

// Stands in for the editor's paint strategy and draws nothing. Markers add up over all paints, so
// the counts fit a single paint only, while the anchor number is that of the latest curve. The
// destructor reports through the flag, since the editor owns the object by then.
class CountingPaintMethod : public vkit::WaveEditorPaintMethod
{
public:
    explicit CountingPaintMethod(bool* destroyedFlag) : destroyed(destroyedFlag) {}
    ~CountingPaintMethod() override { *destroyed = true; }
    void paintPoint(juce::Graphics&, juce::Point<float>, bool) override { ++points; }
    void paintControlPoint(juce::Graphics&, juce::Point<float>, bool) override { ++controls; }
    void paintCurve(juce::Graphics&, const Positions& anchors, const Positions&) override
    {
        curveAnchors = static_cast<int>(anchors.size());
    }
    int points = 0;
    int controls = 0;
    // Starts at -1, so that a curve never painted differs from one painted with no anchors.
    int curveAnchors = -1;

private:
    bool* destroyed;
};

// Needs strong red with little green and blue, so white and grey fail however bright they are.
bool isRed(juce::Colour c) { return c.getRed() > 150 && c.getGreen() < 90 && c.getBlue() < 90; }
} // namespace

TEST(WaveEditor, ScreenPositionsFollowTheAreaTheFirstResizeAndCurveChanges)
{
    auto curve = std::make_unique<vkit::WaveShaper<float>>(vkit::defaultCurvePoints());
    EditorUnderTest editor(curve);
    editor.setSize(300, 150);
    EXPECT_EQ(editor.getCurveArea(), juce::Rectangle<int>(0, 0, 300, 150))
        << "no area yet: the whole component";
    EXPECT_EQ(editor.getPImpl().getAnchorPositions(), (Positions{{0, 75}, {300, 75}}));

    editor.setCurveArea({10, 20, 200, 100});
    // The component's size stays the same, so the framework sends no resize of its own; this call
    // makes the editor work out its positions for the new area.
    editor.resized();
    EXPECT_EQ(editor.getPImpl().getAnchorPositions(), (Positions{{10, 70}, {210, 70}}));
    EXPECT_EQ(editor.getPImpl().getControlPositions(), (Positions{{110, 70}}));

    // No resize follows here: the editor hears of the change as a listener of the curve. With the
    // area at (10, 20, 200, 100), the point (0.5, 1) lands at (10 + 100, 20 + 100), and each
    // control point halfway between its anchors.
    curve->setPoints(curvetest::straightPoints({{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.5f}}));
    EXPECT_EQ(editor.getPImpl().getAnchorPositions(), (Positions{{10, 20}, {110, 120}, {210, 70}}));
    EXPECT_EQ(editor.getPImpl().getControlPositions(), (Positions{{60, 70}, {160, 95}}));

    curve->setPoints({});
    EXPECT_EQ(editor.getPImpl().getAnchorPositions().size(), 3u) << "an empty curve keeps the last shape";
    ASSERT_TRUE(curvetest::waitUntilReady(curve->getTable()));
}

TEST(WaveEditor, SnapshotOfAShapedCurveWithAHoveredAnchor)
{
    EditorOnBackdrop view(shapedCurve());
    view.editor.setCurveArea({20, 10, 280, 160});
    view.editor.resized();
    // Point (0.35, 0.3) in this area: (20 + 98, 10 + 48) = (118, 58). Two pixels beside it are
    // well within the pick radius.
    const auto anchor = view.editor.getPImpl().getAnchorPositions()[1];
    view.mouse.enter(anchor.x + 2, anchor.y);
    view.mouse.move(anchor.x + 2, anchor.y);

    const juce::Image image = view.paint();
    EXPECT_TRUE(isRed(image.getPixelAt(static_cast<int>(anchor.x), static_cast<int>(anchor.y))))
        << "a selected anchor is opaque red";
    const auto other = view.editor.getPImpl().getAnchorPositions()[2];
    EXPECT_FALSE(isRed(image.getPixelAt(static_cast<int>(other.x), static_cast<int>(other.y))));
    EXPECT_LT(snapshot::brightness(image, 5, 5), 45.0f) << "no line from the component's origin";
    EXPECT_TRUE(snapshot::matchesReference(image, "curve-editor-hovered-anchor"));
    ASSERT_TRUE(curvetest::waitUntilReady(view.curve->getTable()));
}

TEST(WaveEditor, SnapshotOfAnEndPointHeldBackSideways)
{
    EditorOnBackdrop view(vkit::defaultCurvePoints());
    view.editor.setCurveArea({20, 10, 280, 160});
    view.editor.resized();
    view.mouse.press(20, 90);
    // The press took the left end at (20, 90). It cannot follow to x 120, but its y can: (50 - 10)
    // / 160 = 0.25.
    view.mouse.drag(120, 50);

    const juce::Image image = view.paint();
    // The vertical crosshair line is red (held back), the horizontal one white.
    const juce::Colour vertical = image.getPixelAt(120, 140);
    // Both samples lie clear of the curve, which now runs from (20, 50) to (300, 90) and passes x
    // 200 at about y 76, so they show the crosshair alone.
    const juce::Colour horizontal = image.getPixelAt(200, 50);
    EXPECT_GT(vertical.getRed(), vertical.getGreen() + 30);
    EXPECT_NEAR(horizontal.getRed(), horizontal.getGreen(), 6);
    EXPECT_GT(horizontal.getGreen(), 60);
    EXPECT_TRUE(snapshot::matchesReference(image, "curve-editor-clamped-drag"));
    view.mouse.release(120, 50);
    ASSERT_TRUE(curvetest::waitUntilReady(view.curve->getTable()));
}

TEST(WaveEditor, PaintingOnlyTryLocks)
{
    EditorOnBackdrop view(vkit::defaultCurvePoints(), 200, 100);
    const juce::Image full = view.paint();
    // Anchor 0 sits at (0, 50): its marker reaches 4 pixels below the curve line.
    EXPECT_GT(snapshot::brightness(full, 2, 54), 60.0f);
    EXPECT_GT(snapshot::brightness(full, 100, 50), 150.0f);

    juce::Image withoutMarkers;
    {
        // The thread asking for the paint also holds the curve, so a paint that waited for it
        // could not finish. The markers need the curve's points; the line is drawn from positions
        // the editor already has.
        const auto busyCurve = view.curve->editPoints();
        withoutMarkers = view.paint();
    }
    EXPECT_LT(snapshot::brightness(withoutMarkers, 2, 54), 45.0f)
        << "markers skipped while the curve is busy";
    EXPECT_GT(snapshot::brightness(withoutMarkers, 100, 50), 150.0f) << "the curve is still drawn";

    juce::Image nothing;
    {
        std::lock_guard<std::mutex> busyPaint(view.editor.getPaintLock());
        nothing = view.paint();
    }
    EXPECT_LT(snapshot::brightness(nothing, 100, 50), 45.0f) << "nothing drawn while the paint lock is busy";
    ASSERT_TRUE(curvetest::waitUntilReady(view.curve->getTable()));
}

TEST(WaveEditor, SetPaintMethodDestroysThePreviousOneAndDrivesTheNextPaint)
{
    EditorOnBackdrop view(shapedCurve(), 200, 100);
    bool firstDestroyed = false;
    bool secondDestroyed = false;
    auto first = std::make_unique<CountingPaintMethod>(&firstDestroyed);
    // Ownership goes to the editor, so this pointer is good only until the next setPaintMethod
    // call; the counts are read before that.
    CountingPaintMethod* firstView = first.get();
    view.editor.setPaintMethod(std::move(first));
    view.paint();
    EXPECT_EQ(firstView->curveAnchors, 4);
    EXPECT_EQ(firstView->points, 4);
    // Four points make three segments, and each segment has one control point.
    EXPECT_EQ(firstView->controls, 3);

    view.editor.setPaintMethod(std::make_unique<CountingPaintMethod>(&secondDestroyed));
    // Checked straight after the call: the old method is destroyed during the exchange, not at the
    // next paint.
    EXPECT_TRUE(firstDestroyed);
    EXPECT_FALSE(secondDestroyed);
    ASSERT_TRUE(curvetest::waitUntilReady(view.curve->getTable()));
}

TEST(WaveEditor, DestroyingTheEditorMidDragUnregistersItFromTheCurve)
{
    auto curve = std::make_unique<vkit::WaveShaper<float>>(vkit::defaultCurvePoints());
    ASSERT_TRUE(curvetest::waitUntilReady(curve->getTable()));
    // Leaves a table of zeros, so that 0.5 can only come from reading the curve directly and 0
    // only from the table.
    curve->setTableSize(1024);
    {
        EditorUnderTest editor(curve);
        editor.setSize(200, 100);
        // Declared after the editor and so destroyed before it. No release is sent: the editor
        // goes away while it still holds the left end.
        Mouse mouse(editor);
        mouse.press(0, 50);
        EXPECT_FLOAT_EQ(curve->valueAt(0.5f), 0.5f) << "read directly while held";
    }
    EXPECT_EQ(curve->valueAt(0.5f), 0.0f) << "back on the (stale) table once the editor is gone";
    curve->requestRebuild(); // would call the destroyed editor if it were still registered
    ASSERT_TRUE(curvetest::waitUntilReady(curve->getTable()));
}

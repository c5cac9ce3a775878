// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "vkit/WaveShaper.h"

#include "CurveTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using namespace vocalith;

using vkit::CurvePointData;
using Curve = vkit::WaveShaper<float>;

namespace
{
// One bent segment from (x0, y0) to (x1, y1) with the given relative control.
std::vector<CurvePointData> bentSegment(float x0, float y0, float x1, float y1, float cx, float cy)
{
    // A control shapes the segment that starts at its own anchor, so the second one is just a
    // filler. Its coordinates are fractions of the way from the start anchor to the end anchor: cy
    // = 0 means the height y0, even when the segment falls.
    return {{{false, true, true, x0, y0}, {false, true, true, cx, cy}},
            {{false, true, true, x1, y1}, {false, true, true, 0.5f, 0.5f}}};
}

struct EvaluateCase
{
    // Becomes part of the test's name, so it may hold only letters and digits and must be unique
    // in the suite.
    std::string name;
    std::vector<CurvePointData> points;
    float x;
    float expected;
    float tolerance; // 0 asks for the exact value
};

// GoogleTest finds this overload by argument type and uses it to print a failing case in readable
// form.
void PrintTo(const EvaluateCase& c, std::ostream* os) { *os << c.name << " at x = " << c.x; }

class EvaluateTest : public testing::TestWithParam<EvaluateCase>
{
};

TEST_P(EvaluateTest, GivesTheCurvesY)
{
    const EvaluateCase& c = GetParam();
    const Curve curve(c.points);
    // Zero selects the exact comparison, so cases that hit an anchor or fall outside the curve
    // allow no rounding.
    if (c.tolerance == 0.0f)
        EXPECT_EQ(curve.evaluate(c.x), c.expected);
    else
        EXPECT_NEAR(curve.evaluate(c.x), c.expected, c.tolerance);
}

const float nan = std::numeric_limits<float>::quiet_NaN();
// The second segment runs from x = 0.4 to 1, so x = 0.7 is halfway and gives (0.9 + 0.1) / 2 =
// 0.5.
const auto threeAnchors = curvetest::straightPoints({{0.0f, 0.2f}, {0.4f, 0.9f}, {1.0f, 0.1f}});

// Where no segment or anchor covers x, the result is 0, not the nearest anchor's y. In the corner
// case the control lies at (1, 1): x = 2t - t^2 = 0.5 gives t = 0.2929, and y = 1 - t^2 = 0.9142.
// In the asymmetric case it lies at (0.25, 0.65): t^2 + t = 1 gives t = 0.6180 and y = 0.6416.
INSTANTIATE_TEST_SUITE_P(
    Cases, EvaluateTest,
    testing::Values(
        EvaluateCase{"DefaultAtStart", vkit::defaultCurvePoints(), 0.0f, 0.5f, 0.0f},
        EvaluateCase{"DefaultInside", vkit::defaultCurvePoints(), 0.37f, 0.5f, 0.0f},
        EvaluateCase{"DefaultAtLastAnchor", vkit::defaultCurvePoints(), 1.0f, 0.5f, 0.0f},
        EvaluateCase{"InteriorAnchorStartsTheNextSegment", threeAnchors, 0.4f, 0.9f, 0.0f},
        EvaluateCase{"StraightSegmentMidway", threeAnchors, 0.7f, 0.5f, 1e-6f},
        EvaluateCase{"BeyondTheLastPoint", threeAnchors, 1.5f, 0.0f, 0.0f},
        EvaluateCase{"NotANumber", threeAnchors, nan, 0.0f, 0.0f},
        EvaluateCase{"NoPoints", {}, 0.5f, 0.0f, 0.0f},
        EvaluateCase{"OnePointAtItsX", curvetest::straightPoints({{0.3f, 0.7f}}), 0.3f, 0.7f, 0.0f},
        EvaluateCase{"OnePointElsewhere", curvetest::straightPoints({{0.3f, 0.7f}}), 0.2f, 0.0f, 0.0f},
        EvaluateCase{"BezierControlAtCorner", bentSegment(0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f), 0.5f, 0.9142f,
                     1e-4f},
        EvaluateCase{"BezierAsymmetricControl", bentSegment(0.0f, 0.2f, 1.0f, 0.8f, 0.25f, 0.75f), 0.5f,
                     0.6416f, 1e-4f},
        // x0 - 2 px + x1 = 0: t is linear in x, so y = x^2 here.
        EvaluateCase{"BezierWithLinearParameter", bentSegment(0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.0f), 0.5f,
                     0.25f, 0.0f}),
    [](const testing::TestParamInfo<EvaluateCase>& caseInfo) { return caseInfo.param.name; });

TEST(WaveShaperTest, EqualControlCoordinatesGiveTheStraightLine)
{
    const float x0 = 0.1f, y0 = 0.2f, x1 = 0.9f, y1 = 0.7f;
    // A control with equal fractions lies on the line between the anchors, so the curve is
    // straight wherever on that line it sits.
    const Curve bent(bentSegment(x0, y0, x1, y1, 0.3f, 0.3f));
    const Curve middle(bentSegment(x0, y0, x1, y1, 0.5f, 0.5f));
    for (const float x : {0.1f, 0.25f, 0.5f, 0.73f, 0.89f})
    {
        // For x = 0.5 this is 0.2 + 0.5 * 0.5 = 0.45. The match is exact, so evaluate has to use
        // this arithmetic here; solving for the curve parameter would round differently.
        const float line = y0 + (x - x0) / (x1 - x0) * (y1 - y0);
        EXPECT_EQ(bent.evaluate(x), line) << x;
        EXPECT_EQ(middle.evaluate(x), line) << x;
    }
}

TEST(WaveShaperTest, DirectValueIsOneMinusTheMappedY)
{
    Curve curve(vkit::defaultCurvePoints());
    EXPECT_EQ(curve.directValue(0.3f), 0.5f);

    // The worker calls the mapping too, so its first job must be done before the mapping is
    // exchanged.
    ASSERT_TRUE(curvetest::waitUntilReady(curve.getTable()));
    // Weights tell the arguments apart: mapping(y, rangeLow = 0, rangeHigh = 1).
    curve.setMapping([](float y, float low, float high) { return y + 2.0f * low + 4.0f * high; });
    // The result is -3.5, so it is not clamped to 0..1. With low and high swapped it would be 1 -
    // 2.5 = -1.5.
    EXPECT_EQ(curve.directValue(0.3f), 1.0f - (0.5f + 4.0f));
}

TEST(WaveShaperTest, PointsRoundTripWithControlFlagsForced)
{
    // The anchors carry different mixes of flags, so swapped ones would show. No control has the
    // flags that come back, so those cannot have been copied from the input.
    const std::vector<CurvePointData> input{
        {{true, false, true, 0.0f, 0.25f}, {true, false, false, 0.2f, 0.6f}},
        {{false, true, false, 0.6f, 0.75f}, {true, true, false, 0.4f, 0.1f}},
        {{true, false, true, 1.0f, 0.5f}, {false, false, false, 0.5f, 0.5f}}};
    Curve curve(input);

    const auto output = curve.getPoints();
    ASSERT_EQ(output.size(), input.size());
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(output[i].anchor.undeletable, input[i].anchor.undeletable);
        EXPECT_EQ(output[i].anchor.movableX, input[i].anchor.movableX);
        EXPECT_EQ(output[i].anchor.movableY, input[i].anchor.movableY);
        EXPECT_EQ(output[i].anchor.x, input[i].anchor.x);
        EXPECT_EQ(output[i].anchor.y, input[i].anchor.y);
        EXPECT_FALSE(output[i].control.undeletable);
        EXPECT_TRUE(output[i].control.movableX);
        EXPECT_TRUE(output[i].control.movableY);
        // Only the control's flags are forced; its relative position comes back unchanged, even
        // away from the middle.
        EXPECT_EQ(output[i].control.x, input[i].control.x);
        EXPECT_EQ(output[i].control.y, input[i].control.y);
    }

    // The input records have no selection state, so points built from them must start unselected,
    // and so must their controls.
    const auto view = curve.viewPoints();
    for (const auto& point : view.points())
    {
        EXPECT_FALSE(point->selected);
        EXPECT_FALSE(point->control->selected);
    }
}

TEST(WaveShaperTest, PointPositionIsZeroPastTheEnd)
{
    const Curve curve(threeAnchors);
    EXPECT_EQ(curve.getPointPosition(1), std::make_pair(0.4f, 0.9f));
    // Index 3 is the first past the three anchors. The result is a plain pair of zeros, which a
    // caller cannot tell from an anchor at the origin.
    EXPECT_EQ(curve.getPointPosition(3), std::make_pair(0.0f, 0.0f));
    EXPECT_EQ(curve.getPointPosition(5), std::make_pair(0.0f, 0.0f));
}

TEST(WaveShaperTest, PointRecordsKeepTheirAddressesAcrossListGrowth)
{
    Curve curve(vkit::defaultCurvePoints());
    auto edit = curve.editPoints();
    auto& points = edit.points();
    // The list owns its points through pointers, so growing it moves only those pointers.
    // Addresses of a point and of its control stay valid for as long as the point is in the list.
    const vkit::CurvePoint* first = points[0].get();
    const vkit::CurveNode* firstControl = points[0]->control.get();
    for (int i = 0; i < 64; ++i)
        points.push_back(std::make_unique<vkit::CurvePoint>());
    EXPECT_EQ(points[0].get(), first);
    EXPECT_EQ(points[0]->control.get(), firstControl);
    ASSERT_NE(points.back()->control, nullptr); // a new point comes with its control node
}

// Listeners of one test write to the same log, which shows the order of calls across them. They
// hold it by reference, so the log must outlive them.
class RecordingListener : public Curve::Listener
{
public:
    RecordingListener(std::string listenerName, std::vector<std::string>& sharedLog)
        : name(std::move(listenerName)), log(sharedLog)
    {
    }
    void curveChanged() override { log.push_back(name + " changed"); }
    void curveEdited() override { log.push_back(name + " edited"); }

private:
    std::string name;
    std::vector<std::string>& log;
};

TEST(WaveShaperListenerTest, RegistersOnceAndIgnoresNull)
{
    Curve curve(vkit::defaultCurvePoints());
    std::vector<std::string> log;
    RecordingListener a("a", log);
    curve.addListener(&a);
    curve.addListener(&a);
    curve.addListener(nullptr);

    // Requesting a rebuild reports a change, while notifyEdited reports an edit. The log is read
    // right after without a lock or a wait, so both calls must reach the listeners before they
    // return, on this thread.
    curve.requestRebuild();
    curve.notifyEdited();
    EXPECT_EQ(log, (std::vector<std::string>{"a changed", "a edited"}));
}

TEST(WaveShaperListenerTest, NotifiesInRegistrationOrderAndRemovalKeepsTheOrder)
{
    Curve curve(vkit::defaultCurvePoints());
    std::vector<std::string> log;
    RecordingListener a("a", log), b("b", log), c("c", log), stranger("x", log);
    curve.addListener(&a);
    curve.addListener(&b);
    curve.addListener(&c);

    // Replacing the points sends the same message as a rebuild request, once per listener.
    curve.setPoints(vkit::defaultCurvePoints());
    EXPECT_EQ(log, (std::vector<std::string>{"a changed", "b changed", "c changed"}));

    log.clear();
    curve.removeListener(&b);
    // Removing a listener that was never added must do nothing and leave the others registered.
    curve.removeListener(&stranger);
    curve.notifyEdited();
    EXPECT_EQ(log, (std::vector<std::string>{"a edited", "c edited"}));

    // The listeners are declared after the curve and so are destroyed first; taking them off here
    // leaves it no pointers to dead objects.
    curve.removeListener(&a);
    curve.removeListener(&c);
}
} // namespace

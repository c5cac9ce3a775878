// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "vkit/CurveTable.h"

#include "CurveTestSupport.h"
#include "vkit/WaveShaper.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

using namespace vocalith;

using Curve = vkit::WaveShaper<float>;

namespace
{
// Rises from 0.25 at 0 to 0.75 at 1, so a computed entry cannot be mistaken for the 0 of an entry
// that was left alone, and entries around the middle differ from their neighbours.
float bend(float x) { return 0.25f + x * x * 0.5f; }

TEST(CurveTableTest, StartsReadyWithZeroEntries)
{
    // Nothing is posted here: construction alone must give a full-size table that counts as ready,
    // because no work is pending.
    const vkit::CurveTable table(bend);
    EXPECT_TRUE(table.isReady());
    ASSERT_EQ(table.size(), vkit::CurveTable::defaultSize);
    for (std::size_t i = 0; i < table.size(); ++i)
        ASSERT_EQ(table.entry(i), 0.0f) << i;
}

TEST(CurveTableTest, ComputesOnlyThePostedRangeClampedToTheTable)
{
    vkit::CurveTable table(bend);
    table.setSize(64);
    // Ranges are half-open: this one covers entries 10 to 19. The next is cut to 60 to 63, so its
    // stop of 1000 must not write past the end.
    table.post(10, 20);
    table.post(60, 1000); // clamped to the end of the table
    ASSERT_TRUE(curvetest::waitUntilReady(table));

    for (std::size_t i = 0; i < 64; ++i)
    {
        const bool posted = (i >= 10 && i < 20) || i >= 60;
        // Entry i stands for position i / (size - 1), so entry 63 is bend(1) = 0.75. The
        // comparison is exact, so the table has to form the position with the same float
        // arithmetic.
        const float expected = posted ? bend(static_cast<float>(i) / 63.0f) : 0.0f;
        EXPECT_EQ(table.entry(i), expected) << i;
    }
}

TEST(CurveTableTest, SetSizeInstallsZerosMarkedReady)
{
    vkit::CurveTable table(bend);
    // This job may still be running when the size changes. The test does not wait afterwards, so
    // setSize itself must make sure that no value of the old job lands in the new table and that
    // no pending work keeps it from being ready.
    table.post(0, table.size());
    table.setSize(300);
    EXPECT_TRUE(table.isReady());
    ASSERT_EQ(table.size(), 300u);
    for (std::size_t i = 0; i < table.size(); ++i)
        ASSERT_EQ(table.entry(i), 0.0f) << i;
}

TEST(CurveTableTest, InterpolatesLinearlyAndClampsThePosition)
{
    vkit::CurveTable table(bend);
    // With 4096 entries the last index is 4095, so position 0.5 falls exactly halfway between two
    // entries and both weights are exactly 0.5.
    table.setSize(4096);
    table.post(0, 4096);
    ASSERT_TRUE(curvetest::waitUntilReady(table));

    const float first = table.entry(0), last = table.entry(4095);
    // Positions outside 0..1 give the nearer end entry. NaN fails every ordered comparison, so it
    // needs a rule of its own before it can turn into an index: it gives the first entry.
    EXPECT_EQ(table.interpolate(0.0f), first);
    EXPECT_EQ(table.interpolate(-0.5f), first);
    EXPECT_EQ(table.interpolate(std::numeric_limits<float>::quiet_NaN()), first);
    EXPECT_EQ(table.interpolate(1.0f), last);
    EXPECT_EQ(table.interpolate(3.0f), last);
    // p = 2047.5: the mean of entries 2047 and 2048.
    EXPECT_EQ(table.interpolate(0.5f), 0.5f * table.entry(2047) + 0.5f * table.entry(2048));
    // Without this, the check of the mean would also pass for a lookup that simply returned one of
    // the two entries.
    EXPECT_NE(table.entry(2047), table.entry(2048));
    // Just below 1 the upper entry is still inside the table.
    EXPECT_NEAR(table.interpolate(std::nextafter(1.0f, 0.0f)), last, 1e-6f);
}

// The curve's lookup path: the table, its worker and valueAt.
TEST(CurveLookupTest, DefaultCurveTableIsFlatOnceTheFirstComputationDrains)
{
    // The constructor starts the first computation itself, so waiting is enough and no rebuild is
    // requested. Entries hold one minus the curve's y, here 1 - 0.5.
    const Curve curve(vkit::defaultCurvePoints());
    ASSERT_TRUE(curvetest::waitUntilReady(curve.getTable()));
    const auto& table = curve.getTable();
    for (std::size_t i = 0; i < table.size(); ++i)
        ASSERT_EQ(table.entry(i), 0.5f) << i;
    for (const float x : {0.0f, 0.3f, 0.5f, 0.999f, 1.0f})
        EXPECT_EQ(curve.valueAt(x), 0.5f) << x;
}

TEST(CurveLookupTest, ValueAtReadsTheTableAtTheEndsAndBetweenEntries)
{
    // The table holds one minus y: 0.8 at the start, 0.1 near x = 0.3 and 0.3 at the end. Position
    // 0.5 lies on a slope, so its two neighbouring entries differ.
    Curve curve(curvetest::straightPoints({{0.0f, 0.2f}, {0.3f, 0.9f}, {1.0f, 0.7f}}));
    curve.setTableSize(4096);
    // Resizing leaves a table of zeros that is already marked ready, so without this request the
    // wait would return at once and the checks would see zeros.
    curve.requestRebuild();
    ASSERT_TRUE(curvetest::waitUntilReady(curve.getTable()));
    const auto& table = curve.getTable();

    EXPECT_EQ(curve.valueAt(1.0f), table.entry(4095));
    EXPECT_EQ(curve.valueAt(0.5f), 0.5f * table.entry(2047) + 0.5f * table.entry(2048));
    EXPECT_NE(table.entry(2047), table.entry(2048));
    EXPECT_EQ(curve.valueAt(0.0f), table.entry(0));
}

TEST(CurveLookupTest, AfterSetTableSizeTheTableIsZeroAndReady)
{
    Curve curve(vkit::defaultCurvePoints());
    curve.setTableSize(2048); // also cancels the first computation if it still runs
    EXPECT_TRUE(curve.getTable().isReady());
    EXPECT_EQ(curve.getTable().size(), 2048u);
    // The points still give 0.5 here. The answer 0 shows that valueAt trusts the ready mark and
    // does not notice that the new table was never filled.
    EXPECT_EQ(curve.valueAt(0.3f), 0.0f);
    EXPECT_EQ(curve.valueAt(1.0f), 0.0f);
}

// A listener whose answer the test can change while it is registered. The flag is the only thing
// shared and orders no other data, so relaxed loads are enough.
class EditingListener : public Curve::Listener
{
public:
    explicit EditingListener(bool initiallyEditing) : editing(initiallyEditing) {}
    bool isEditing() const override { return editing.load(std::memory_order_relaxed); }
    std::atomic<bool> editing;
};

TEST(CurveLookupTest, ValueAtEvaluatesDirectlyWhileAListenerIsEditing)
{
    Curve curve(vkit::defaultCurvePoints());
    curve.setTableSize(1024); // zero table, marked ready: the table would answer 0
    EditingListener idle(false), dragging(true);
    // One editing listener is enough to switch valueAt to direct evaluation: the idle one,
    // registered first, must not end the search early.
    curve.addListener(&idle);
    curve.addListener(&dragging);
    EXPECT_EQ(curve.valueAt(0.3f), 0.5f);

    // No rebuild or notification follows the change: valueAt asks the listeners again on the next
    // call and goes back to the zero table.
    dragging.editing = false;
    EXPECT_EQ(curve.valueAt(0.3f), 0.0f);

    // The flag is set again before removal, so a listener that still counted after removeListener
    // would make the result 0.5 instead of 0.
    dragging.editing = true;
    curve.removeListener(&dragging);
    EXPECT_EQ(curve.valueAt(0.3f), 0.0f);
    curve.removeListener(&idle);
}

// A mapping that holds the worker at each entry until the test opens the gate,
// and records which threads computed entries. Other threads pass straight through.
class WorkerGate
{
public:
    // The mapping keeps a pointer to this gate and passes y through unchanged, so entries are
    // still one minus y.
    Curve::Mapping mapping()
    {
        return [this](float y, float, float)
        {
            // The test thread runs the same mapping when valueAt evaluates directly. If it waited
            // here it would hang, since it is also the thread that opens the gate.
            if (std::this_thread::get_id() != testThread)
            {
                while (!open.load(std::memory_order_acquire))
                    std::this_thread::yield();
                // Taken after the wait, so a held worker does not block a test that reads the
                // records. It guards both the set and the counter.
                std::lock_guard<std::mutex> guard(mutex);
                workers.insert(std::this_thread::get_id());
                ++workerCalls;
            }
            return y;
        };
    }

    std::atomic<bool> open{false};
    std::mutex mutex;
    std::set<std::thread::id> workers;
    std::size_t workerCalls = 0;

private:
    // Set during construction, so the gate has to be created on the thread that runs the test.
    const std::thread::id testThread = std::this_thread::get_id();
};

TEST(CurveLookupTest, ValueAtEvaluatesDirectlyWhileTheTableIsComputed)
{
    WorkerGate gate; // outlives the curve that calls it
    Curve curve(vkit::defaultCurvePoints());
    // The first computation must be over before the mapping is replaced, so that the worker is not
    // calling the old one at that moment.
    ASSERT_TRUE(curvetest::waitUntilReady(curve.getTable()));
    curve.setTableSize(256);
    curve.setMapping(gate.mapping());

    // The gate holds the worker, so the table cannot become ready before the next check. The
    // request must therefore clear the ready mark before it returns, not when the worker starts.
    curve.requestRebuild();
    EXPECT_FALSE(curve.getTable().isReady());
    EXPECT_EQ(curve.valueAt(0.3f), 0.5f); // the zero table would say 0

    gate.open = true;
    ASSERT_TRUE(curvetest::waitUntilReady(curve.getTable()));
    EXPECT_EQ(curve.valueAt(0.3f), 0.5f);
    EXPECT_EQ(curve.getTable().entry(0), 0.5f);
}

TEST(CurveLookupTest, TwoRebuildsInARowRunInOrderOnOneWorkerBeforeReady)
{
    WorkerGate gate; // outlives the curve that calls it
    Curve curve(vkit::defaultCurvePoints());
    ASSERT_TRUE(curvetest::waitUntilReady(curve.getTable()));
    const std::size_t length = 256;
    curve.setTableSize(length);
    curve.setMapping(gate.mapping());

    curve.requestRebuild(); // held at its first entry by the gate
    {
        // The worker may already have passed y = 0.5 to the mapping for entry 0. The inner scope
        // ends the edit before the second job is posted, and the new y gives 1 - 0.25 = 0.75.
        auto edit = curve.editPoints();
        for (auto& point : edit.points())
            point->y = 0.25f;
    }
    curve.requestRebuild();
    gate.open = true;

    ASSERT_TRUE(curvetest::waitUntilReady(curve.getTable()));
    {
        std::lock_guard<std::mutex> guard(gate.mutex);
        // 2 * 256 = 512 calls: the second request neither replaces the first job nor merges with
        // it, and the ready mark waits for both.
        EXPECT_EQ(gate.workerCalls, 2 * length); // ready only after both jobs
        EXPECT_EQ(gate.workers.size(), 1u);
    }
    // The second job ran last: its entry 0 replaced the first job's 0.5.
    for (std::size_t i = 0; i < length; ++i)
        ASSERT_EQ(curve.getTable().entry(i), 0.75f) << i;
}

TEST(CurveLookupTest, LinearTransformOfTheEngineSetUpAgreesWithValueAt)
{
    Curve curve(vkit::defaultCurvePoints());
    const int chunk = curve.getTransform().getChunkSize();
    // The transform keeps a pointer to the curve's table, so it must go on reading the right
    // entries after the resize and the new points that follow.
    curve.setTransform(std::make_unique<vkit::detail::SIMDTransformLinear<float>>(&curve.getTable(), chunk));
    curve.setTableSize(4096);
    curve.setPoints(curvetest::straightPoints({{0.0f, 0.1f}, {0.45f, 0.8f}, {1.0f, 0.3f}}));
    ASSERT_TRUE(curvetest::waitUntilReady(curve.getTable()));

    EXPECT_EQ(curve.getTransform().getKind(), 2);
    EXPECT_EQ(curve.getTransform().getChunkSize(), 1024);
    const float positions[] = {0.0f, 0.1234f, 0.45f, 0.5f, 0.77f, 1.0f};
    float values[6] = {};
    // The positions include both ends, 0.5 between two entries and the anchor at 0.45. Results
    // must be equal to the last bit, so the block path and the single lookup cannot round
    // differently.
    curve.getTransform().process(positions, values, 6);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(values[k], curve.valueAt(positions[k])) << positions[k];
}
} // namespace

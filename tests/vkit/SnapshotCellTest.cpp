// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "vkit/SnapshotCell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace vocalith;

namespace
{
// Counts its living copies, so a test sees when the cell frees one.
struct Tracked
{
    explicit Tracked(int v, std::shared_ptr<std::atomic<int>> count) : value(v), living(std::move(count))
    {
        ++*living;
    }
    Tracked(const Tracked& other) : value(other.value), living(other.living) { ++*living; }
    // Copies the pointer instead of moving it: the moved-from object is still destroyed and needs
    // the counter to take itself off.
    Tracked(Tracked&& other) noexcept : value(other.value), living(other.living) { ++*living; }
    ~Tracked() { --*living; }
    int value;
    std::shared_ptr<std::atomic<int>> living;
};

using Cell = vkit::detail::SnapshotCell<Tracked>;

TEST(SnapshotCell, AReplacedValueLivesUntilNoReadHoldsIt)
{
    auto living = std::make_shared<std::atomic<int>>(0);
    // The temporary is gone after this statement, so just the cell's own copy is counted.
    Cell cell(Tracked(1, living));
    EXPECT_EQ(living->load(), 1);
    {
        const auto read = cell.read();
        // The read is held by this same thread, so publish must return without waiting for it, or
        // the test would hang.
        cell.publish(Tracked(2, living));
        EXPECT_EQ(read->value, 1) << "the reader keeps what it read";
        EXPECT_EQ(living->load(), 2) << "the old value is kept while a read holds it";
        EXPECT_EQ(cell.read()->value, 2) << "a new read sees the new value";
    }
    // The read ended with the scope above. This publish frees value 1, which was kept back, as
    // well as value 2, which it replaces.
    cell.publish(Tracked(3, living));
    EXPECT_EQ(living->load(), 1) << "both old values are freed once no read runs";
}

TEST(SnapshotCell, PublishAndWaitReturnsOnlyAfterTheLastReadOfTheOldValue)
{
    auto living = std::make_shared<std::atomic<int>>(0);
    Cell cell(Tracked(1, living));
    std::atomic<bool> reading{false}, done{false};
    std::thread reader(
        [&]
        {
            const auto read = cell.read();
            reading = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Set while the read is still held, since the handle goes at the end of the lambda. If
            // publishAndWait really waits, done is true when it returns.
            done = read->value == 1;
        });
    while (!reading)
        std::this_thread::yield();
    cell.publishAndWait(Tracked(2, living));
    EXPECT_TRUE(done.load()) << "returned while a read of the old value was still running";
    // Checked before the join, so the wait alone must have freed the old value.
    EXPECT_EQ(living->load(), 1);
    reader.join();
}
} // namespace

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace vocalith
{
namespace vkit::detail
{
// An immutable value that one writer replaces as a whole and any thread reads
// without waiting, locking or allocating: readers take the current value
// through an atomic pointer, the writer swaps a new one in.
//
// Reclamation: every read counts itself in `readers` for its duration. A
// replaced value is retired, and the writer frees all retired values when it
// sees no read in progress right after a swap: any read that starts later
// loads the new pointer. A busy reader only delays the freeing to the next
// publish (or the destructor).
//
// Thread rules: read() on any thread; publish(), publishAndWait() and the
// destructor on one writer thread at a time (they allocate and free). No
// read may outlive the cell.
template <typename Value> class SnapshotCell
{
public:
    // Keeps the reader count raised while it lives; holds the value it read.
    class Reader
    {
    public:
        explicit Reader(const SnapshotCell& cell) noexcept : count(cell.readers)
        {
            count.fetch_add(1, std::memory_order_seq_cst);
            value = cell.current.load(std::memory_order_seq_cst);
        }
        ~Reader() { count.fetch_sub(1, std::memory_order_acq_rel); }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        const Value& operator*() const noexcept { return *value; }
        const Value* operator->() const noexcept { return value; }

    private:
        std::atomic<int>& count;
        const Value* value = nullptr;
    };

    explicit SnapshotCell(Value initial) : current(new Value(std::move(initial))) {}

    ~SnapshotCell() { delete current.load(std::memory_order_relaxed); }

    SnapshotCell(const SnapshotCell&) = delete;
    SnapshotCell& operator=(const SnapshotCell&) = delete;

    Reader read() const noexcept { return Reader(*this); }

    // Swaps in `next`; the replaced value is freed once no read can hold it.
    void publish(Value next)
    {
        retired.reserve(retired.size() + 1);
        auto fresh = std::make_unique<const Value>(std::move(next));
        retired.emplace_back(current.exchange(fresh.release(), std::memory_order_seq_cst));
        if (readers.load(std::memory_order_seq_cst) == 0)
            retired.clear();
    }

    // As publish, then waits until no read that could have seen the old value
    // is still running (a read lasts a few instructions): afterwards nobody
    // acts on the old value any more.
    void publishAndWait(Value next)
    {
        publish(std::move(next));
        while (!retired.empty())
        {
            std::this_thread::yield();
            if (readers.load(std::memory_order_seq_cst) == 0)
                retired.clear();
        }
    }

    // Only for the writer: the value it published last.
    const Value& latest() const noexcept { return *current.load(std::memory_order_relaxed); }

private:
    std::atomic<const Value*> current;
    mutable std::atomic<int> readers{0};
    std::vector<std::unique_ptr<const Value>> retired;
};
} // namespace vkit::detail
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

namespace vocalith
{
// Circular history of the most recent samples that one thread writes (the
// audio thread, block by block) and another copies whole (the editor's
// display). A sequence counter is odd while a write is in progress; a copy
// that saw the counter change is taken again, so every copy is the history
// as it stood between two writes, never half of one block and half of the
// next.
// Thread rules: write() and reset() on one writer thread (or while no writer
// runs); readInOrder() on any one other thread. The writer never waits and
// never allocates; the reader retries while writes overlap its copy.
// Samples are relaxed atomics so that a copy racing a write reads whole
// values (then discards them) rather than racing plain memory.
class SnapshotRing
{
public:
    struct Parameters
    {
        std::size_t sampleCapacity = 0; // samples of history kept
    };

    explicit SnapshotRing(const Parameters& p)
        : capacity(p.sampleCapacity), storage(std::make_unique<std::atomic<float>[]>(p.sampleCapacity))
    {
    }

    // Appends n samples; of more than capacity samples only the newest count.
    void write(const float* source, std::int64_t n) noexcept
    {
        if (n <= 0 || capacity == 0)
            return;
        const auto count = static_cast<std::size_t>(n);
        const std::size_t skipped = count > capacity ? count - capacity : 0;
        std::size_t w = writeIndex.load(std::memory_order_relaxed);
        const std::uint64_t count0 = beginWrite();
        for (std::size_t i = skipped; i < count; ++i)
        {
            storage[w].store(source[i], std::memory_order_relaxed);
            if (++w == capacity)
                w = 0;
        }
        writeIndex.store(w, std::memory_order_relaxed);
        sequence.store(count0 + 2, std::memory_order_release);
    }

    // Silence everywhere, as after construction.
    void reset() noexcept
    {
        const std::uint64_t count0 = beginWrite();
        for (std::size_t i = 0; i < capacity; ++i)
            storage[i].store(0.0f, std::memory_order_relaxed);
        writeIndex.store(0, std::memory_order_relaxed);
        sequence.store(count0 + 2, std::memory_order_release);
    }

    // Copies all capacity samples, oldest first, as they stood between two
    // writes. Returns false only if writes kept overlapping every attempt;
    // the destination then holds the last attempt.
    bool readInOrder(float* destination) const
    {
        constexpr int attempts = 1000;
        for (int attempt = 0; attempt < attempts; ++attempt)
        {
            const std::uint64_t before = sequence.load(std::memory_order_acquire);
            if ((before & 1u) != 0)
            {
                std::this_thread::yield();
                continue;
            }
            copyOldestFirst(destination);
            // The copy's loads may not drift past the second look at the count.
            std::atomic_thread_fence(std::memory_order_acquire);
            if (sequence.load(std::memory_order_relaxed) == before)
                return true;
        }
        copyOldestFirst(destination);
        return false;
    }

    std::size_t getCapacity() const noexcept { return capacity; }

private:
    // Makes the count odd before any sample changes. One writer, so plain
    // stores and a fence do what a locked increment would, at a fraction of
    // its cost: it runs for every block, however short.
    std::uint64_t beginWrite() noexcept
    {
        const std::uint64_t count0 = sequence.load(std::memory_order_relaxed);
        sequence.store(count0 + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        return count0;
    }

    void copyOldestFirst(float* destination) const noexcept
    {
        std::size_t r = writeIndex.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < capacity; ++i)
        {
            destination[i] = storage[r].load(std::memory_order_relaxed);
            if (++r == capacity)
                r = 0;
        }
    }

    const std::size_t capacity;
    std::unique_ptr<std::atomic<float>[]> storage;
    std::atomic<std::size_t> writeIndex{0};
    mutable std::atomic<std::uint64_t> sequence{0};
};
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "standalone/ResyncFifo.h"

#include <algorithm>
#include <cstring>

namespace vocalith
{
namespace
{
// Passes samples from one thread to another through a ring whose size is a power of two, so that a
// position that only counts up becomes an index with a simple mask. The producer stores the write
// position after copying in, the consumer stores the read position after copying out, and each
// loads the other's to see how far it may go. read() adds the resynchronising on top: it waits for
// a priming level, skips ahead when too much is queued, and adjusts its slack after underruns.
// readAfterMissed() goes by the count of missed cycles instead and leaves the priming state alone.
std::uint64_t roundUpToPowerOfTwo(int value)
{
    std::uint64_t size = 1;
    while (size < static_cast<std::uint64_t>(std::max(value, 1)))
        size <<= 1;
    return size;
}
} // namespace

ResyncFifo::ResyncFifo(int capacitySamples, int slackDecaySamples)
    : storage(std::make_unique<float[]>(roundUpToPowerOfTwo(capacitySamples))),
      mask(roundUpToPowerOfTwo(capacitySamples) - 1), slackDecay(slackDecaySamples),
      currentDecay(slackDecaySamples)
{
}

void ResyncFifo::push(const float* samples, int count) noexcept
{
    if (count <= 0)
        return;
    // The size offered, not the size that fits; read() derives its priming level and its upper
    // limit from it.
    lastWriteBlock.store(count, std::memory_order_relaxed);
    const auto write = writePosition.load(std::memory_order_relaxed);
    // Acquire pairs with the consumer's release store, so a slot counts as free only after its
    // sample has been copied out.
    const auto free = (mask + 1) - (write - readPosition.load(std::memory_order_acquire));
    const auto fits = static_cast<int>(std::min<std::uint64_t>(free, static_cast<std::uint64_t>(count)));
    if (fits < count && consumerRunning.load(std::memory_order_relaxed))
        overrunCount.fetch_add(1, std::memory_order_relaxed);

    const auto start = static_cast<int>(write & mask);
    // The part up to the end of the ring; the rest goes to its start. With a capacity of 1024, 100
    // samples at index 1000 split into 24 and 76.
    const int first = std::min(fits, static_cast<int>(mask + 1) - start);
    std::memcpy(storage.get() + start, samples, sizeof(float) * static_cast<size_t>(first));
    std::memcpy(storage.get(), samples + first, sizeof(float) * static_cast<size_t>(fits - first));
    // Release makes the copied samples visible before the new position. Storing it earlier would
    // let the consumer read slots not yet written.
    writePosition.store(write + static_cast<std::uint64_t>(fits), std::memory_order_release);
}

void ResyncFifo::copyOut(float* destination, std::uint64_t from, int count) const noexcept
{
    const auto start = static_cast<int>(from & mask);
    const int first = std::min(count, static_cast<int>(mask + 1) - start);
    std::memcpy(destination, storage.get() + start, sizeof(float) * static_cast<size_t>(first));
    std::memcpy(destination + first, storage.get(), sizeof(float) * static_cast<size_t>(count - first));
}

// Copies up to `count` of the `available` samples from `from`; pads the rest
// with silence and counts an underrun when they fall short.
int ResyncFifo::takeOrPad(float* destination, std::uint64_t from, std::int64_t available, int count) noexcept
{
    const int taken = static_cast<int>(std::min<std::int64_t>(available, count));
    copyOut(destination, from, taken);
    if (taken < count)
    {
        std::fill(destination + taken, destination + count, 0.0f);
        underrunCount.fetch_add(1, std::memory_order_relaxed);
    }
    return taken;
}

int ResyncFifo::read(float* destination, int count) noexcept
{
    if (count <= 0)
        return 0;
    const auto write = writePosition.load(std::memory_order_acquire);
    auto read = readPosition.load(std::memory_order_relaxed);
    auto available = static_cast<std::int64_t>(write - read);
    const std::int64_t writeBlock = lastWriteBlock.load(std::memory_order_relaxed);
    // Enough for one read, and to last from one write to the next.
    const std::int64_t primeLevel = std::max<std::int64_t>(count, writeBlock) + slack;

    if (!primed)
    {
        // Waiting to prime returns silence without counting an underrun, and leaves the queued
        // samples in place to build up.
        if (available < primeLevel)
        {
            std::fill(destination, destination + count, 0.0f);
            return 0;
        }
        primed = true;
    }

    // In step, a read finds at most its own block, the slack and two write
    // blocks (the producer may run twice between two reads when blocks differ).
    if (available > primeLevel + count + 2 * writeBlock)
    {
        // With reads and writes of 256 and no slack, the priming level is 256 and the limit 1024.
        // If 1100 are queued, the oldest 844 are skipped and 256 remain, just enough for this
        // read.
        read = write - static_cast<std::uint64_t>(primeLevel);
        available = primeLevel;
        overrunCount.fetch_add(1, std::memory_order_relaxed);
    }

    // Long enough in step: the slack an old hiccup added goes again.
    readSinceUnderrun += count;
    if (readSinceDecay >= 0)
        readSinceDecay += count;
    if (slack > 0 && readSinceUnderrun >= currentDecay)
    {
        // Gives up the slack only as far as this read stays complete: with 700 queued, a read of
        // 512 and a slack of 256, just 188 are skipped. This is not counted as an overrun.
        const auto excess = std::min<std::int64_t>(slack, std::max<std::int64_t>(0, available - count));
        read += static_cast<std::uint64_t>(excess);
        available -= excess;
        slack = 0;
        readSinceDecay = 0;
    }

    const int taken = takeOrPad(destination, read, available, count);
    if (taken < count)
    {
        primed = false;
        slack = static_cast<int>(writeBlock);
        readSinceUnderrun = 0;
        // An underrun this soon after a drop shows the slack was needed, so it is kept twice as
        // long next time: 131072 samples become 262144 by default.
        if (readSinceDecay >= 0 && readSinceDecay < currentDecay)
            currentDecay = std::min(currentDecay * 2, slackDecay * 64);
        // Stops the count until slack is dropped again, so further underruns before that do not
        // double the time.
        readSinceDecay = -1;
    }
    readPosition.store(read + static_cast<std::uint64_t>(taken), std::memory_order_release);
    return taken;
}

int ResyncFifo::readAfterMissed(float* destination, int count, int missed) noexcept
{
    if (count <= 0)
        return 0;
    const auto write = writePosition.load(std::memory_order_acquire);
    auto read = readPosition.load(std::memory_order_relaxed);
    if (missed > 0)
    {
        // Limited to what is queued, so the read position cannot pass the write position. With 700
        // queued, blocks of 256 and two missed, 512 go and 188 are left, so the read is padded
        // with 68 zeros.
        const auto dropped =
            std::min<std::uint64_t>(write - read, static_cast<std::uint64_t>(missed) * count);
        read += dropped;
        if (dropped > 0)
            overrunCount.fetch_add(1, std::memory_order_relaxed);
    }
    const int taken = takeOrPad(destination, read, static_cast<std::int64_t>(write - read), count);
    readPosition.store(read + static_cast<std::uint64_t>(taken), std::memory_order_release);
    return taken;
}

void ResyncFifo::flush() noexcept
{
    // Moves only the read position, which belongs to the consumer, so the producer may go on
    // pushing meanwhile.
    readPosition.store(writePosition.load(std::memory_order_acquire), std::memory_order_release);
    primed = false;
    slack = 0;
    readSinceUnderrun = 0;
    readSinceDecay = -1;
    currentDecay = slackDecay;
}

int ResyncFifo::fillLevel() const noexcept
{
    return static_cast<int>(writePosition.load(std::memory_order_acquire) -
                            readPosition.load(std::memory_order_acquire));
}
} // namespace vocalith

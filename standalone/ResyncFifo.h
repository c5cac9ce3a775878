// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace vocalith
{
// A mono sample FIFO between two audio clocks: one producer (the device's
// audio callback) writes blocks, one consumer (the virtual microphone's
// stream) reads blocks of its own size, possibly on another clock.
//
// Contract: the consumer never waits and never gets reordered samples. It
// starts ("primes") once the FIFO holds one read block (or one write block,
// if larger), which keeps the delay at one block when both sides share a
// clock. A read that finds too little is padded with silence, counted as an
// underrun, and primes again with one write block of slack, since the two
// sides evidently do not always run in the same order. After a stretch
// without underruns (the slack decay time) the slack is dropped again, so one
// hiccup does not cost latency for good; an underrun soon after such a drop
// doubles the decay time (up to 64 times), so two sides that keep swapping
// order settle on the slack instead of glitching once per decay. A fill level
// above what two clocks in step can reach (a faster producer, a consumer that
// stalled) drops the oldest samples down to the priming level, counted as an
// overrun. So drift never makes the delay grow, and nothing ever waits.
//
// Thread rules: push() from one thread; read() and flush() from one other
// thread; setConsumerRunning() and the counters from anywhere. Lock-free, no
// allocation after construction.
// Latency: one read block once primed (plus one write block for the decay
// time after an underrun); none through readAfterMissed().
class ResyncFifo
{
public:
    // Capacity is rounded up to a power of two; it must exceed
    // 2 * (largest read + largest write) for the resync to work.
    explicit ResyncFifo(int capacitySamples, int slackDecaySamples = 1 << 17);

    // Producer: appends a block. Samples that do not fit are dropped (and
    // counted as an overrun while the consumer runs).
    void push(const float* samples, int count) noexcept;

    // Consumer: fills `destination` with `count` samples, padding and
    // resynchronising as described above. Returns how many came from the FIFO.
    int read(float* destination, int count) noexcept;

    // Consumer started by the writes themselves (both sides on one clock,
    // each read started by one write of `count` samples): drops the `missed`
    // oldest blocks (writes whose cycle the reader missed; an overrun), then
    // reads the next `count` samples in order. So the delay stays at none.
    // Too few samples are padded (an underrun).
    int readAfterMissed(float* destination, int count, int missed) noexcept;

    // Consumer: forget everything queued and prime again (a consumer that
    // restarts after a pause wants the newest audio, not the oldest).
    void flush() noexcept;

    // Either side: whether the consumer is currently taking samples; a full
    // FIFO with no consumer is not an overrun.
    void setConsumerRunning(bool running) noexcept
    {
        consumerRunning.store(running, std::memory_order_relaxed);
    }

    std::uint64_t underruns() const noexcept { return underrunCount.load(std::memory_order_relaxed); }
    std::uint64_t overruns() const noexcept { return overrunCount.load(std::memory_order_relaxed); }
    int capacity() const noexcept { return static_cast<int>(mask + 1); }
    // Samples queued, as the consumer would see them now.
    int fillLevel() const noexcept;

private:
    void copyOut(float* destination, std::uint64_t from, int count) const noexcept;
    int takeOrPad(float* destination, std::uint64_t from, std::int64_t available, int count) noexcept;

    std::unique_ptr<float[]> storage;
    std::uint64_t mask;
    // Positions count samples since construction; only the owner side stores.
    alignas(64) std::atomic<std::uint64_t> writePosition{0};
    alignas(64) std::atomic<std::uint64_t> readPosition{0};
    alignas(64) std::atomic<int> lastWriteBlock{0};
    std::atomic<bool> consumerRunning{false};
    std::atomic<std::uint64_t> underrunCount{0};
    std::atomic<std::uint64_t> overrunCount{0};
    // The consumer's own.
    bool primed = false;
    int slack = 0;
    std::int64_t readSinceUnderrun = 0;
    std::int64_t readSinceDecay = -1; // -1: no slack dropped since the last underrun
    const std::int64_t slackDecay;
    std::int64_t currentDecay;
};
} // namespace vocalith

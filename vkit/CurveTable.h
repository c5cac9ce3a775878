// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vocalith
{
namespace vkit
{
// Lookup table of a curve: L values of the curve's value source at the evenly
// spaced positions x_i = i / (L - 1), and the worker thread that computes them.
//
// Jobs (ranges of entries) are queued on an I/O context. Posting to an idle
// table starts a worker thread that drains the queue and then marks the table
// ready; only one worker runs at a time, and a finished one is joined by the
// next post that starts a new one.
//
// No job is lost when it is posted while the worker is leaving: the post and
// the worker's final check share `queueMutex`, and `pendingJobs` counts jobs
// posted but not yet finished. The worker marks the table ready only when that
// count is zero under the mutex; otherwise it runs the queue again. A post
// that sees the table not ready under the mutex can therefore rely on the
// running worker to take its job.
//
// Entries are std::atomic<float> (lock-free), written by the worker and read
// by anyone with relaxed order, so a read racing a job never sees a torn value
// (it may mix an old and a new entry). The ready flag is stored with release
// and loaded with acquire: a reader that sees the table ready sees every entry
// written before.
//
// Thread rules:
// - post, setSize and the destructor: message thread. setSize and the
//   destructor also require that no other thread reads the table meanwhile
//   (they replace or free it); both may not be called from the worker.
// - the worker calls the value source once per entry.
// - isReady, size, entry, gather, interpolate: any thread, lock-free and
//   allocation-free; size and the storage change only in setSize.
class CurveTable
{
public:
    // The curve's value at a position 0..1; called on the worker thread.
    using ValueSource = std::function<float(float)>;

    static constexpr std::size_t defaultSize = 1024;

    // Ready, with defaultSize zero entries and no worker.
    explicit CurveTable(ValueSource source);

    // Cancels the queued jobs and joins the worker.
    ~CurveTable();

    CurveTable(const CurveTable&) = delete;
    CurveTable& operator=(const CurveTable&) = delete;

    // Queues the computation of entries start <= i < end (both clamped into
    // 0..L) and starts a worker if none is running. A failure to start the
    // thread throws std::system_error and leaves the table not ready.
    void post(std::size_t start, std::size_t end);

    // Cancels and joins a running worker, then installs n zero entries and
    // marks the table ready. n must be at least 2.
    void setSize(std::size_t n);

    bool isReady() const noexcept { return tableReady.load(std::memory_order_acquire); }
    std::size_t size() const noexcept { return count; }
    float entry(std::size_t i) const noexcept { return entries[i].load(std::memory_order_relaxed); }

    // dst[k] = entry(indices[k]) for k < n; indices must lie in 0..L-1.
    void gather(const std::int32_t* indices, float* dst, int n) const noexcept;

    // Linear interpolation at x, clamped into 0..1 (a NaN reads as 0).
    float interpolate(float x) const noexcept;

private:
    static std::unique_ptr<std::atomic<float>[]> makeEntries(std::size_t n);
    void workerBody();
    void runJob(std::size_t start, std::size_t end);

    ValueSource valueSource;
    std::atomic<bool> tableReady{true};
    std::atomic<bool> cancel{false};
    std::uint64_t requestedSize = defaultSize;
    std::size_t count = defaultSize;
    std::unique_ptr<std::atomic<float>[]> entries;
    boost::asio::io_context ioContext{2};
    std::thread worker;
    std::mutex queueMutex;
    std::atomic<std::size_t> pendingJobs{0};

    static_assert(std::atomic<float>::is_always_lock_free, "table entries must be read without a lock");
};
} // namespace vkit
} // namespace vocalith

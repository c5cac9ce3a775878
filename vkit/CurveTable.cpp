// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "vkit/CurveTable.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <utility>

namespace vocalith
{
namespace vkit
{
CurveTable::CurveTable(ValueSource source) : valueSource(std::move(source)), entries(makeEntries(count)) {}

CurveTable::~CurveTable()
{
    cancel.store(true, std::memory_order_release);
    if (worker.joinable())
        worker.join();
}

std::unique_ptr<std::atomic<float>[]> CurveTable::makeEntries(std::size_t n)
{
    // Value-initialisation zero-fills the atomics.
    return std::make_unique<std::atomic<float>[]>(n);
}

void CurveTable::post(std::size_t start, std::size_t end)
{
    start = std::min(start, count);
    end = std::min(end, count);
    std::thread finished;
    {
        std::lock_guard<std::mutex> guard(queueMutex);
        pendingJobs.fetch_add(1, std::memory_order_relaxed);
        try
        {
            boost::asio::post(ioContext, [this, start, end] { runJob(start, end); });
        }
        catch (...)
        {
            pendingJobs.fetch_sub(1, std::memory_order_relaxed);
            throw;
        }
        // Not ready: a running worker takes the job before its final check,
        // or (after a cancel) the job waits for setSize and the next post.
        if (!tableReady.load(std::memory_order_relaxed))
            return;
        tableReady.store(false, std::memory_order_relaxed);
        cancel.store(false, std::memory_order_relaxed);
        finished = std::exchange(worker, std::thread(&CurveTable::workerBody, this));
    }
    // The previous worker has passed its final check; it may still be returning.
    if (finished.joinable())
        finished.join();
}

void CurveTable::setSize(std::size_t n)
{
    requestedSize = n;
    cancel.store(true, std::memory_order_release);
    if (worker.joinable())
        worker.join();
    entries = makeEntries(requestedSize);
    count = requestedSize;
    tableReady.store(true, std::memory_order_release);
}

void CurveTable::workerBody()
{
    for (;;)
    {
        ioContext.run();
        std::lock_guard<std::mutex> guard(queueMutex);
        ioContext.restart();
        if (pendingJobs.load(std::memory_order_relaxed) == 0)
        {
            tableReady.store(!cancel.load(std::memory_order_acquire), std::memory_order_release);
            return;
        }
        // A job arrived after run() found the queue empty: run it too.
    }
}

void CurveTable::runJob(std::size_t start, std::size_t end)
{
    // Clamped again because a job queued before a resize may run after it.
    end = std::min(end, count);
    const float lastIndex = static_cast<float>(count - 1);
    for (std::size_t i = start; i < end && !cancel.load(std::memory_order_acquire); ++i)
        entries[i].store(valueSource(static_cast<float>(i) / lastIndex), std::memory_order_relaxed);
    pendingJobs.fetch_sub(1, std::memory_order_relaxed);
}

void CurveTable::gather(const std::int32_t* indices, float* dst, int n) const noexcept
{
    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        dst[k] = entry(static_cast<std::size_t>(indices[k]));
        dst[k + 1] = entry(static_cast<std::size_t>(indices[k + 1]));
        dst[k + 2] = entry(static_cast<std::size_t>(indices[k + 2]));
        dst[k + 3] = entry(static_cast<std::size_t>(indices[k + 3]));
    }
    for (; k < n; ++k)
        dst[k] = entry(static_cast<std::size_t>(indices[k]));
}

float CurveTable::interpolate(float x) const noexcept
{
    if (!(x > 0.0f)) // also a NaN
        x = 0.0f;
    else if (x > 1.0f)
        x = 1.0f;
    if (x == 1.0f)
        return entry(count - 1);
    // For x < 1, p stays below L - 1 after rounding, so i + 1 is in range.
    const float p = static_cast<float>(count - 1) * x;
    const auto i = static_cast<std::size_t>(p);
    const float f = p - static_cast<float>(i);
    return (1.0f - f) * entry(i) + f * entry(i + 1);
}
} // namespace vkit
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>

namespace vkit::detail
{
// A busy-waiting lock for critical sections of a few instructions that the
// audio thread shares with the message thread: it never sleeps, so the audio
// thread waits at most for the other side's few instructions.
// Thread rules: any thread; never hold it across a call that may block or allocate.
class SpinLock
{
public:
    void lock() noexcept
    {
        while (locked.exchange(true, std::memory_order_acquire))
            while (locked.load(std::memory_order_relaxed))
            {
            }
    }

    void unlock() noexcept { locked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> locked{false};
};
} // namespace vkit::detail

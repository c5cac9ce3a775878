// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/VectorOps.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

using namespace vocalith;

// Clocks and the fixed reference workload the benchmarks share: figures are
// printed with their ratio to the reference, timed in the same run, so that
// they compare across machines.
namespace benchtiming
{
inline double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

inline double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A fixed arithmetic workload: a 1024-tap dot product over 1M samples.
inline double referenceSeconds()
{
    std::vector<float> a(1 << 20), taps(1024);
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = std::sin(0.001f * static_cast<float>(i));
    for (std::size_t i = 0; i < taps.size(); ++i)
        taps[i] = 1.0f / static_cast<float>(i + 1);
    double best = 1e9;
    volatile float sink = 0.0f;
    for (int pass = 0; pass < 3; ++pass)
    {
        const double start = threadCpuSeconds();
        for (std::size_t i = 0; i + taps.size() <= a.size(); i += 256)
            sink = sink + vec::dotProduct(a.data() + i, taps.data(), static_cast<int>(taps.size()));
        best = std::min(best, threadCpuSeconds() - start);
    }
    return best;
}
} // namespace benchtiming

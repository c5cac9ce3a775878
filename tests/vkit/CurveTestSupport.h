// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vkit/CurvePoint.h"
#include "vkit/CurveTable.h"

#include <chrono>
#include <initializer_list>
#include <thread>
#include <utility>
#include <vector>

using namespace vocalith;

namespace curvetest
{
// Waits for the worker to drain, giving up after a generous bound so that a
// lost job fails the test instead of hanging it.
inline bool waitUntilReady(const vkit::CurveTable& table,
                           std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!table.isReady())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Anchors joined by straight segments (control at the middle of each segment).
inline std::vector<vkit::CurvePointData>
straightPoints(std::initializer_list<std::pair<float, float>> anchors)
{
    std::vector<vkit::CurvePointData> result;
    for (const auto& [x, y] : anchors)
        result.push_back({{false, true, true, x, y}, {false, true, true, 0.5f, 0.5f}});
    return result;
}
} // namespace curvetest

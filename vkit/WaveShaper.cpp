// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "vkit/WaveShaper.h"

#include <algorithm>
#include <cmath>

namespace vkit
{
namespace
{
std::unique_ptr<CurvePoint> makePoint(const CurvePointData& data)
{
    auto point = std::make_unique<CurvePoint>();
    point->undeletable = data.anchor.undeletable;
    point->movableX = data.anchor.movableX;
    point->movableY = data.anchor.movableY;
    point->x = data.anchor.x;
    point->y = data.anchor.y;
    // A control node is always deletable and freely movable, whatever the data says.
    point->control->undeletable = false;
    point->control->movableX = true;
    point->control->movableY = true;
    point->control->x = data.control.x;
    point->control->y = data.control.y;
    return point;
}

CurveNodeData exchanged(const CurveNode& node)
{
    return {node.undeletable, node.movableX, node.movableY, node.x, node.y};
}

// One segment from (x0, y0) to (x1, y1) with its control node (cx, cy)
// relative to the segment. cx = cy puts the control point on the chord.
template <typename T> T evaluateSegment(T x0, T y0, T x1, T y1, T cx, T cy, T x)
{
    if (cx == cy)
        return y0 + (x - x0) / (x1 - x0) * (y1 - y0);
    const T px = x0 + cx * (x1 - x0);
    const T py = y0 + cy * (y1 - y0);
    // Solve x(t) = x for the Bezier parameter t, then read y(t).
    const T g = px - x0;
    const T a = x0 - T(2) * px + x1;
    const T t = a == T(0) ? (x - x0) / (T(2) * g) : (std::sqrt(g * g - (x0 - x) * a) - g) / a;
    return y0 + (y0 - T(2) * py + y1) * (t * t) + (py - y0) * (T(2) * t);
}

// Caller holds the curve lock.
template <typename T> T evaluatePoints(const typename WaveShaper<T>::PointList& points, T x)
{
    const std::size_t n = points.size();
    std::size_t i = 1;
    while (i < n && !(x < points[i]->x))
        ++i;
    if (i >= n)
        return n >= 1 && x == points[n - 1]->x ? points[n - 1]->y : T(0);
    const CurvePoint& left = *points[i - 1];
    const CurvePoint& right = *points[i];
    return evaluateSegment<T>(left.x, left.y, right.x, right.y, left.control->x, left.control->y, x);
}
} // namespace

template <typename T>
WaveShaper<T>::WaveShaper(const std::vector<CurvePointData>& initialPoints)
    : mapping([](T y, T, T) { return y; }),
      table([this](float x) { return static_cast<float>(directValue(x)); }),
      transform(std::make_unique<detail::SIMDTransformRound<T>>(&table, defaultChunkSize))
{
    setPoints(initialPoints);
}

template <typename T> WaveShaper<T>::~WaveShaper() = default;

template <typename T> void WaveShaper<T>::setPoints(const std::vector<CurvePointData>& newPoints)
{
    // Built outside the lock so that the audio thread waits only for the swap.
    PointList next;
    next.reserve(newPoints.size());
    for (const CurvePointData& data : newPoints)
        next.push_back(makePoint(data));
    {
        std::lock_guard<std::mutex> guard(curveLock);
        points.swap(next);
    }
    next.clear();
    requestRebuild();
}

template <typename T> std::vector<CurvePointData> WaveShaper<T>::getPoints() const
{
    std::lock_guard<std::mutex> guard(curveLock);
    std::vector<CurvePointData> result;
    result.reserve(points.size());
    for (const auto& point : points)
        result.push_back({exchanged(*point), exchanged(*point->control)});
    return result;
}

template <typename T> std::pair<T, T> WaveShaper<T>::getPointPosition(std::size_t index) const
{
    std::lock_guard<std::mutex> guard(curveLock);
    if (index >= points.size())
        return {T(0), T(0)};
    return {points[index]->x, points[index]->y};
}

template <typename T> T WaveShaper<T>::evaluate(T x) const
{
    std::lock_guard<std::mutex> guard(curveLock);
    return evaluatePoints<T>(points, x);
}

template <typename T> T WaveShaper<T>::directValue(T x) const
{
    const T y = evaluate(x);
    return T(1) - mapping(y, rangeLow, rangeHigh);
}

template <typename T> void WaveShaper<T>::addListener(Listener* listener)
{
    if (listener == nullptr || std::find(listeners.begin(), listeners.end(), listener) != listeners.end())
        return;
    // Only the message thread changes the list, so it reads it here without the guard.
    std::vector<Listener*> next;
    next.reserve(listeners.size() + 1);
    next = listeners;
    next.push_back(listener);
    publishListeners(std::move(next));
}

template <typename T> void WaveShaper<T>::removeListener(Listener* listener)
{
    const auto found = std::find(listeners.begin(), listeners.end(), listener);
    if (found == listeners.end())
        return;
    std::vector<Listener*> next(listeners.begin(), found);
    next.insert(next.end(), found + 1, listeners.end());
    publishListeners(std::move(next));
}

template <typename T> void WaveShaper<T>::publishListeners(std::vector<Listener*> next)
{
    {
        std::lock_guard<detail::SpinLock> guard(listenerGuard);
        listeners.swap(next);
    }
    // next now holds the old list, freed here outside the guard.
}

template <typename T> void WaveShaper<T>::notifyEdited()
{
    // By index: a listener may unregister itself or another from its callback.
    for (std::size_t i = 0; i < listeners.size(); ++i)
        listeners[i]->curveEdited();
}

template <typename T> void WaveShaper<T>::notifyChanged()
{
    for (std::size_t i = 0; i < listeners.size(); ++i)
        listeners[i]->curveChanged();
}

template <typename T> void WaveShaper<T>::requestRebuild()
{
    postTableRange(0, table.size());
    notifyChanged();
}

template <typename T> void WaveShaper<T>::postTableRange(std::size_t start, std::size_t end)
{
    table.post(start, end);
}

template <typename T> void WaveShaper<T>::setTableSize(std::size_t n) { table.setSize(n); }

template <typename T> void WaveShaper<T>::setTransform(std::unique_ptr<detail::SIMDTransform<T>> newTransform)
{
    transform = std::move(newTransform);
}

template <typename T> bool WaveShaper<T>::anyListenerEditing() const
{
    std::lock_guard<detail::SpinLock> guard(listenerGuard);
    for (const Listener* listener : listeners)
        if (listener->isEditing())
            return true;
    return false;
}

template <typename T> T WaveShaper<T>::valueAt(T x) const
{
    if (table.isReady() && !anyListenerEditing())
        return table.interpolate(x);
    return directValue(x);
}

template <typename T> void WaveShaper<T>::setMapping(Mapping newMapping) { mapping = std::move(newMapping); }

template class WaveShaper<float>;
} // namespace vkit

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "vkit/WaveShaper.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace vocalith
{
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

template <typename T> T evaluatePoints(const std::vector<CurvePointData>& points, T x)
{
    const std::size_t n = points.size();
    std::size_t i = 1;
    while (i < n && !(x < points[i].anchor.x))
        ++i;
    if (i >= n)
        return n >= 1 && x == points[n - 1].anchor.x ? points[n - 1].anchor.y : T(0);
    const CurvePointData& left = points[i - 1];
    const CurveNodeData& right = points[i].anchor;
    return evaluateSegment<T>(left.anchor.x, left.anchor.y, right.x, right.y, left.control.x, left.control.y,
                              x);
}

bool sameNode(const CurveNodeData& a, const CurveNodeData& b)
{
    return a.undeletable == b.undeletable && a.movableX == b.movableX && a.movableY == b.movableY &&
           a.x == b.x && a.y == b.y;
}

bool sameShape(const std::vector<CurvePointData>& a, const std::vector<CurvePointData>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameNode(a[i].anchor, b[i].anchor) || !sameNode(a[i].control, b[i].control))
            return false;
    return true;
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
    PointList next;
    next.reserve(newPoints.size());
    for (const CurvePointData& data : newPoints)
        next.push_back(makePoint(data));
    {
        std::lock_guard<std::mutex> guard(curveLock);
        points.swap(next);
        publishShape();
    }
    next.clear();
    requestRebuild();
}

template <typename T> void WaveShaper<T>::publishShape()
{
    Shape next;
    try
    {
        next.reserve(points.size());
        for (const auto& point : points)
            next.push_back({exchanged(*point), exchanged(*point->control)});
        // Hovering and other edits of the highlight alone change no shape.
        if (!sameShape(next, shape.latest()))
            shape.publish(std::move(next));
    }
    catch (const std::bad_alloc&)
    {
        // Called from an edit's end, which cannot throw: readers keep the
        // previous shape, and the next edit publishes again.
    }
}

template <typename T> std::optional<typename WaveShaper<T>::PointView> WaveShaper<T>::tryViewPoints() const
{
    std::unique_lock<std::mutex> held(curveLock, std::try_to_lock);
    if (!held.owns_lock())
        return std::nullopt;
    return PointView(*this, std::move(held));
}

template <typename T> std::vector<CurvePointData> WaveShaper<T>::getPoints() const
{
    const auto current = shape.read();
    return *current;
}

template <typename T> std::pair<T, T> WaveShaper<T>::getPointPosition(std::size_t index) const
{
    const auto current = shape.read();
    if (index >= current->size())
        return {T(0), T(0)};
    const CurveNodeData& anchor = (*current)[index].anchor;
    return {anchor.x, anchor.y};
}

template <typename T> T WaveShaper<T>::evaluate(T x) const
{
    const auto current = shape.read();
    return evaluatePoints<T>(*current, x);
}

template <typename T> T WaveShaper<T>::directValue(T x) const
{
    const T y = evaluate(x);
    return T(1) - mapping(y, rangeLow, rangeHigh);
}

template <typename T> void WaveShaper<T>::addListener(Listener* listener)
{
    // Only the message thread changes the list, so latest() is the list in force.
    const ListenerList& current = listeners.latest();
    if (listener == nullptr || std::find(current.begin(), current.end(), listener) != current.end())
        return;
    ListenerList next = current;
    next.push_back(listener);
    listeners.publish(std::move(next));
}

template <typename T> void WaveShaper<T>::removeListener(Listener* listener)
{
    const ListenerList& current = listeners.latest();
    const auto found = std::find(current.begin(), current.end(), listener);
    if (found == current.end())
        return;
    ListenerList next(current.begin(), found);
    next.insert(next.end(), found + 1, current.end());
    // The caller may destroy the listener next: wait out any walk that holds the old list.
    listeners.publishAndWait(std::move(next));
}

template <typename T> void WaveShaper<T>::notifyEdited()
{
    // By index into the latest list: a listener may unregister itself or
    // another from its callback.
    for (std::size_t i = 0; i < listeners.latest().size(); ++i)
        listeners.latest()[i]->curveEdited();
}

template <typename T> void WaveShaper<T>::notifyChanged()
{
    for (std::size_t i = 0; i < listeners.latest().size(); ++i)
        listeners.latest()[i]->curveChanged();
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
    const auto walk = listeners.read();
    for (const Listener* listener : *walk)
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
} // namespace vocalith

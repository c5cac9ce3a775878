// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vkit/CurvePoint.h"
#include "vkit/CurveTable.h"
#include "vkit/SIMDTransform.h"
#include "vkit/SpinLock.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vkit
{
// An editable curve over x in 0..1: points joined by quadratic Bezier
// segments, with y growing downwards. Its value v = 1 - mapping(y) is kept in
// a lookup table (CurveTable) that a worker thread recomputes after each
// change, so that the audio thread can read it with valueAt without the curve
// lock and without a square root.
//
// Thread rules:
// - Message thread: setPoints, getPoints, getPointPosition, the listener
//   operations and notifications, requestRebuild, postTableRange,
//   setTableSize, setTransform, setMapping, and the editors' access through
//   getPointList and getLock (always under that lock).
// - Worker thread: evaluates the curve once per table entry.
// - Audio thread: valueAt. It reads the table without a lock while the table
//   is ready and no listener isEditing; otherwise it evaluates directly under
//   the curve lock, which is held only for bounded steps (one evaluation, one
//   list copy or swap, one edit step) and never across a listener call.
// - The listener list is changed on the message thread and walked by valueAt:
//   changes build a new list and swap it in under a spin lock that the walk
//   also holds, so a walk never sees a list being reallocated and a removed
//   listener is never called once removeListener has returned. Listeners'
//   isEditing must be safe to call from the audio thread.
// - setTableSize and setMapping only while no audio read runs (engine set-up);
//   setMapping also only while no table computation runs (after setTableSize,
//   before requestRebuild).
// Latency: none for reads; the table follows an edit once the worker has
// drained its queue, and valueAt evaluates directly until then.
// Destruction: the transform first, then the table, which cancels its queued
// jobs and joins the worker; the points afterwards. Listeners are not told:
// whoever registered one removes it before the curve goes away.
template <typename T> class WaveShaper
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // The points changed and a table computation was requested.
        virtual void curveChanged() {}
        // The user is editing the curve in the curve editor.
        virtual void curveEdited() {}
        // True in the middle of an edit: readers must not trust the table.
        // Called on the audio thread.
        virtual bool isEditing() const { return false; }
    };

    using PointList = std::vector<std::unique_ptr<CurvePoint>>;
    // mapping(y, rangeLow, rangeHigh)
    using Mapping = std::function<T(T, T, T)>;

    static constexpr int defaultChunkSize = 1024;

    // Starts with the default table and a nearest-entry transform, then
    // applies the points as setPoints does (which starts the first computation).
    explicit WaveShaper(const std::vector<CurvePointData>& points);
    ~WaveShaper();

    WaveShaper(const WaveShaper&) = delete;
    WaveShaper& operator=(const WaveShaper&) = delete;

    // Replaces every point (in the order given; neither sorted nor checked),
    // with control flags forced to (not undeletable, movable in x and y), then
    // requests a rebuild.
    void setPoints(const std::vector<CurvePointData>& newPoints);
    std::vector<CurvePointData> getPoints() const;
    // The anchor at index, or (0, 0) past the end.
    std::pair<T, T> getPointPosition(std::size_t index) const;

    // For the editors, which change the records in place under getLock().
    PointList& getPointList() { return points; }
    const PointList& getPointList() const { return points; }
    std::mutex& getLock() const { return curveLock; }

    // The curve's y at x; 0 past the last point or with fewer than two points.
    T evaluate(T x) const;
    // v = 1 - mapping(evaluate(x), rangeLow, rangeHigh): what the table stores.
    T directValue(T x) const;

    // Ignores null and already registered listeners.
    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    // Calls curveEdited on every listener in registration order.
    void notifyEdited();
    // Calls curveChanged on every listener in registration order; for callers
    // that posted a table computation of their own (the editor's range rebuilds).
    void notifyChanged();

    // Posts a computation of the whole table, then calls curveChanged on every listener.
    void requestRebuild();
    // Posts a computation of entries start <= i < end (clamped into the table).
    void postTableRange(std::size_t start, std::size_t end);
    // Stops the worker and installs n zero entries, marked ready; follow with requestRebuild.
    void setTableSize(std::size_t n);

    // Takes a non-null transform built on getTable(); the previous one is destroyed.
    void setTransform(std::unique_ptr<detail::SIMDTransform<T>> newTransform);
    detail::SIMDTransform<T>& getTransform() { return *transform; }

    // Audio thread: the table's linear interpolation at x (clamped into 0..1)
    // while it is ready and nobody edits, else directValue(x).
    T valueAt(T x) const;

    CurveTable& getTable() { return table; }
    const CurveTable& getTable() const { return table; }

    void setMapping(Mapping newMapping);

private:
    bool anyListenerEditing() const;
    void publishListeners(std::vector<Listener*> next);

    // Members in this order: destruction runs backwards, so the transform and
    // then the table (joining the worker) go before everything a job reads.
    std::vector<Listener*> listeners;
    mutable detail::SpinLock listenerGuard;
    PointList points;
    mutable std::mutex curveLock;
    Mapping mapping;
    CurveTable table;
    std::unique_ptr<detail::SIMDTransform<T>> transform;
    const T rangeHigh = T(1);
    const T rangeLow = T(0);
};

extern template class WaveShaper<float>;
} // namespace vkit

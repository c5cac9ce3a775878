// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vkit/CurvePoint.h"
#include "vkit/CurveTable.h"
#include "vkit/SIMDTransform.h"
#include "vkit/SnapshotCell.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vocalith
{
namespace vkit
{
// An editable curve over x in 0..1: points joined by quadratic Bezier
// segments, with y growing downwards. Its value v = 1 - mapping(y) is kept in
// a lookup table (CurveTable) that a worker thread recomputes after each
// change, so that the audio thread can read it with valueAt without a square
// root.
//
// Points live twice: the editable records (message thread only, reached
// through editPoints/viewPoints under the curve lock; their addresses are
// stable, so an editor may keep a pointer to the node it drags), and an
// immutable copy published through an atomic pointer whenever an edit ends
// with a different shape. evaluate, directValue, getPoints and valueAt read
// that copy: no thread but the editing one ever takes the curve lock, and a
// reader always sees the points of one finished edit step.
//
// Thread rules:
// - Message thread: setPoints, editPoints, viewPoints, tryViewPoints, the
//   listener operations and notifications, requestRebuild, postTableRange,
//   setTableSize, setTransform, setMapping.
// - Any thread, lock-free and allocation-free: evaluate, directValue,
//   getPointPosition, valueAt; getPoints (it allocates its result).
// - Worker thread: evaluates the published points once per table entry.
// - Audio thread: valueAt. It reads the table while the table is ready and no
//   listener isEditing; otherwise it evaluates the published points. It never
//   waits: the listener list is published the same way, and removeListener
//   returns only once no walk can still call the removed listener. Listeners'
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

    // Access to the editable records under the curve lock. When an edit ends
    // and the shape (anything but the `selected` flags) changed, the new
    // shape is published to the readers. Message thread only; never hold one
    // across a listener call or a table computation.
    class PointEdit
    {
    public:
        explicit PointEdit(WaveShaper& owner) : curve(owner), guard(owner.curveLock) {}
        ~PointEdit() { curve.publishShape(); }
        PointEdit(const PointEdit&) = delete;
        PointEdit& operator=(const PointEdit&) = delete;
        PointList& points() noexcept { return curve.points; }

    private:
        WaveShaper& curve;
        std::lock_guard<std::mutex> guard;
    };

    // Read-only access to the editable records under the curve lock.
    class PointView
    {
    public:
        PointView(const WaveShaper& owner, std::unique_lock<std::mutex> held)
            : curve(owner), guard(std::move(held))
        {
        }
        const PointList& points() const noexcept { return curve.points; }

    private:
        const WaveShaper& curve;
        std::unique_lock<std::mutex> guard;
    };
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

    // For the editors: change or read the records in place.
    PointEdit editPoints() { return PointEdit(*this); }
    PointView viewPoints() const { return PointView(*this, std::unique_lock<std::mutex>(curveLock)); }
    // Empty while someone else holds the curve lock (painting skips its work then).
    std::optional<PointView> tryViewPoints() const;

    // The curve's y at x; 0 past the last point or with fewer than two points.
    // Reads the points of the last finished edit.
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
    using Shape = std::vector<CurvePointData>;
    using ListenerList = std::vector<Listener*>;

    bool anyListenerEditing() const;
    // Caller holds the curve lock (or is the constructor).
    void publishShape();

    // Members in this order: destruction runs backwards, so the transform and
    // then the table (joining the worker) go before everything a job reads.
    detail::SnapshotCell<ListenerList> listeners{ListenerList{}};
    PointList points;
    detail::SnapshotCell<Shape> shape{Shape{}};
    mutable std::mutex curveLock;
    Mapping mapping;
    CurveTable table;
    std::unique_ptr<detail::SIMDTransform<T>> transform;
    const T rangeHigh = T(1);
    const T rangeLow = T(0);
};

extern template class WaveShaper<float>;
} // namespace vkit
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "vkit-editor/detail/WaveEditorPImpl.h"

#include <utility>

namespace vocalith
{
namespace vkit
{
// Keeps the nodes' pixel positions in step with the curve's points and draws from them. It stays
// registered with the curve from construction to destruction, and a change notice recomputes the
// positions and asks for a repaint. Painting needs the points only for their highlight state. The
// mouse method gets pointers to the drag target and interaction state held here, the same state
// that isEditing and painting read.
template <typename T>
WaveEditor<T>::PImpl::PImpl(WaveEditor<T>& ownerToUse, CurveHolder& holder)
    : owner(&ownerToUse), curveHolder(holder), paintMethod(std::make_unique<WaveEditorPaintMethod>())
{
    mouseMethod = std::make_unique<MouseMethod>(this, &dragTarget, &interaction);
    // Last, so that a failure above leaves no listener behind.
    curveHolder->addListener(this);
}

template <typename T> WaveEditor<T>::PImpl::~PImpl() { curveHolder->removeListener(this); }

template <typename T> void WaveEditor<T>::PImpl::curveChanged()
{
    rebuildScreenPositions();
    owner->repaint();
}

template <typename T> bool WaveEditor<T>::PImpl::isEditing() const
{
    // Relaxed order is enough because the pointer is only compared with null here, never followed.
    return dragTarget.node.load(std::memory_order_relaxed) != nullptr;
}

template <typename T> void WaveEditor<T>::PImpl::rebuildScreenPositions()
{
    const auto view = curveHolder->viewPoints();
    const auto& points = view.points();
    if (points.empty())
        return;
    const auto area = owner->getCurveArea().toFloat();
    const auto screen = [&area](const CurveNode& anchor)
    {
        return juce::Point<float>(area.getX() + area.getWidth() * anchor.x,
                                  area.getY() + area.getHeight() * anchor.y);
    };

    anchorPositions.clear();
    controlPositions.clear();
    const std::size_t n = points.size();
    for (std::size_t i = 0; i < n; ++i)
    {
        const CurvePoint& point = *points[i];
        const auto anchor = screen(point);
        // The last point starts no segment, so there is one control position fewer than anchors.
        if (i + 1 < n)
        {
            // Control coordinates are fractions of the segment: anchors at x 100 and 300 with a
            // control x of 0.25 give 150.
            const auto next = screen(*points[i + 1]);
            controlPositions.emplace_back(anchor.x + (next.x - anchor.x) * point.control->x,
                                          anchor.y + (next.y - anchor.y) * point.control->y);
        }
        anchorPositions.push_back(anchor);
    }
}

template <typename T> void WaveEditor<T>::PImpl::sortPoints(typename WaveShaper<T>::PointList& list)
{
    const std::size_t n = list.size();
    std::size_t i = 0;
    while (i + 1 < n && !(list[i]->x > list[i + 1]->x))
        ++i;
    // Already in order; lists of zero or one point also leave here.
    if (i + 1 >= n)
        return;
    // Only one point moved, so only its neighbourhood is out of order:
    // bubble down from the first disorder, then up past it.
    for (std::size_t j = i; list[j]->x > list[j + 1]->x; --j)
    {
        // With x values 0, 0.6, 0.3, 0.5, 1 the scan stops at 0.6; this swap puts 0.3 before it,
        // and the upward loop then carries 0.6 past 0.5.
        std::swap(list[j], list[j + 1]);
        if (j == 0)
            break;
    }
    for (std::size_t j = i + 1; j + 1 < n && list[j]->x > list[j + 1]->x; ++j)
        std::swap(list[j], list[j + 1]);
}

template <typename T> void WaveEditor<T>::PImpl::paint(juce::Graphics& g)
{
    const auto area = owner->getCurveArea().toFloat();
    if (interaction.inside)
        detail::drawCrosshair(g, interaction.virtualPosition, area, interaction.clampedX,
                              interaction.clampedY);

    // Drawn from the editor's own positions, which need no lock.
    paintMethod->paintCurve(g, anchorPositions, controlPositions);

    const auto view = curveHolder->tryViewPoints();
    if (!view)
        return;
    const auto& list = view->points();
    // The positions date from the last rebuild, so the list may differ in length; both bounds keep
    // the indices valid.
    for (std::size_t i = 0; i < anchorPositions.size() && i < list.size(); ++i)
        paintMethod->paintPoint(g, anchorPositions[i], list[i]->selected);
    for (std::size_t j = 0; j < controlPositions.size() && j < list.size(); ++j)
        paintMethod->paintControlPoint(g, controlPositions[j], list[j]->control->selected);
}

template <typename T> void WaveEditor<T>::PImpl::setPaintMethod(std::unique_ptr<WaveEditorPaintMethod> method)
{
    paintMethod = std::move(method);
}

template class WaveEditor<float>::PImpl;
} // namespace vkit
} // namespace vocalith

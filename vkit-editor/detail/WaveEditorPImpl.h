// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vkit-editor/InteractionState.h"
#include "vkit-editor/MouseMethod.h"
#include "vkit-editor/WaveEditor.h"

#include <memory>
#include <vector>

namespace vocalith
{
namespace vkit
{
// The curve editor's state: the screen positions of the nodes, the drag
// target and pointer state that the mouse method works on, the paint method,
// and the curve listener. Screen positions are recomputed from the points on
// every curveChanged, after every mouse edit and on the owner's resized.
// Thread rules: as WaveEditor; isEditing may be called from any thread.
template <typename T> class WaveEditor<T>::PImpl : public WaveShaper<T>::Listener
{
public:
    using MouseMethod = detail::MouseMethod_type1<PImpl, T>;

    PImpl(WaveEditor<T>& owner, CurveHolder& curveHolder);
    ~PImpl() override;

    PImpl(const PImpl&) = delete;
    PImpl& operator=(const PImpl&) = delete;

    void curveChanged() override;
    void curveEdited() override {}
    bool isEditing() const override;

    // Screen position of every anchor and of every segment's control point,
    // from the points and the owner's curve area. A curve without points
    // keeps the previous positions.
    void rebuildScreenPositions();
    // Restores the x order after one point moved (equal x never swap); call
    // it inside the edit that moved the point.
    static void sortPoints(typename WaveShaper<T>::PointList& list);
    // Crosshair, curve, then the markers if the curve's points are free.
    void paint(juce::Graphics& g);

    void setPaintMethod(std::unique_ptr<WaveEditorPaintMethod> method);

    WaveEditor<T>& getOwner() noexcept { return *owner; }
    WaveShaper<T>& getCurve() noexcept { return *curveHolder; }
    MouseMethod& getMouseMethod() noexcept { return *mouseMethod; }
    float getHitRadius() const noexcept { return hitRadius; }
    float getFineFactor() const noexcept { return fineFactor; }
    const std::vector<juce::Point<float>>& getAnchorPositions() const noexcept { return anchorPositions; }
    const std::vector<juce::Point<float>>& getControlPositions() const noexcept { return controlPositions; }
    const detail::InteractionState& getInteraction() const noexcept { return interaction; }
    const detail::DragTarget& getDragTarget() const noexcept { return dragTarget; }

private:
    WaveEditor<T>* owner;
    CurveHolder& curveHolder;
    std::unique_ptr<MouseMethod> mouseMethod;
    detail::DragTarget dragTarget;
    detail::InteractionState interaction;
    std::vector<juce::Point<float>> anchorPositions;
    std::vector<juce::Point<float>> controlPositions;
    float hitRadius = 0.04f; // pick distance, in curve-area units
    float fineFactor = 0.2f; // drag scale while Shift is held
    std::unique_ptr<WaveEditorPaintMethod> paintMethod;
};

extern template class WaveEditor<float>::PImpl;
} // namespace vkit
} // namespace vocalith

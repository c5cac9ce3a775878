// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "vkit-editor/WaveEditor.h"

#include "vkit-editor/detail/WaveEditorPImpl.h"

namespace vocalith
{
namespace vkit
{
template <typename T>
WaveEditor<T>::WaveEditor(CurveHolder& curveHolder) : pimpl(std::make_unique<PImpl>(*this, curveHolder))
{
    // Nested too, so that events over child components reach the curve.
    addMouseListener(&pimpl->getMouseMethod(), true);
}

template <typename T> WaveEditor<T>::~WaveEditor()
{
    removeMouseListener(&pimpl->getMouseMethod());
    // Waits for a paint in progress; the members then go in reverse order.
    std::lock_guard<std::mutex> guard(paintLock);
}

template <typename T> void WaveEditor<T>::paint(juce::Graphics& g)
{
    std::unique_lock<std::mutex> guard(paintLock, std::try_to_lock);
    if (guard.owns_lock())
        pimpl->paint(g);
}

template <typename T> void WaveEditor<T>::paintCurve(juce::Graphics& g) { pimpl->paint(g); }

template <typename T> void WaveEditor<T>::resized()
{
    if (curveArea.getWidth() <= 0 || curveArea.getHeight() <= 0)
        curveArea = getLocalBounds();
    rebuildScreenPositions();
}

template <typename T> void WaveEditor<T>::setPaintMethod(std::unique_ptr<WaveEditorPaintMethod> method)
{
    pimpl->setPaintMethod(std::move(method));
}

template <typename T> void WaveEditor<T>::rebuildScreenPositions() { pimpl->rebuildScreenPositions(); }

template class WaveEditor<float>;
} // namespace vkit
} // namespace vocalith

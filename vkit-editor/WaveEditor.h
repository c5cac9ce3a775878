// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vkit-editor/WaveEditorPaintMethod.h"
#include "vkit/WaveShaper.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <mutex>

namespace vocalith
{
namespace vkit
{
// A component that draws a curve inside its curve area and lets the user
// edit it with the mouse: hover highlights the nearest node, a left press
// grabs a node or adds a point (always adds with Alt), dragging moves the
// grabbed node within its limits (five times finer with Shift), a right
// press deletes a point or straightens a segment, and a release recomputes
// the curve's table over the segments that changed.
//
// The state lives in the private part, PImpl, which is also the curve's
// listener: its isEditing is true while a node is dragged, so that the audio
// thread evaluates the curve directly instead of trusting the table. Drawing
// goes through a replaceable WaveEditorPaintMethod; mouse input through the
// mouse method that the PImpl owns and that is registered as this
// component's mouse listener.
//
// Thread rules: message thread, except the PImpl's isEditing (any thread,
// reads one atomic pointer). Painting only ever try-locks: a busy paintLock
// draws nothing, a busy curve lock draws the curve without its markers.
// Lifetime: the holder must hold a curve when the editor is built, and the
// editor must be destroyed before that curve is destroyed or replaced (it
// keeps the addresses of the curve's point list and lock).
template <typename T> class WaveEditor : public juce::Component
{
public:
    class PImpl;
    // The owner's pointer to the curve; the editor follows it but never replaces it.
    using CurveHolder = const std::unique_ptr<WaveShaper<T>>;

    explicit WaveEditor(CurveHolder& curveHolder);
    // Waits for a paint in progress, then unregisters from the curve.
    ~WaveEditor() override;

    WaveEditor(const WaveEditor&) = delete;
    WaveEditor& operator=(const WaveEditor&) = delete;

    void paint(juce::Graphics& g) override;
    // An empty curve area becomes the whole component; then the screen
    // positions are recomputed.
    void resized() override;

    // Takes effect at the next resized or rebuildScreenPositions.
    void setCurveArea(juce::Rectangle<int> area) { curveArea = area; }
    juce::Rectangle<int> getCurveArea() const noexcept { return curveArea; }

    // Takes a non-null strategy; the previous one is destroyed at once.
    void setPaintMethod(std::unique_ptr<WaveEditorPaintMethod> method);

    void rebuildScreenPositions();

protected:
    // For subclasses that guard painting with more locks of their own: they
    // take paintLock with try_lock and then call paintCurve().
    void paintCurve(juce::Graphics& g);
    // The private part is declared in a header of the toolkit's own
    // (vkit-editor/detail/); only the toolkit and white-box tests include it.
    PImpl& getPImpl() noexcept { return *pimpl; }
    const PImpl& getPImpl() const noexcept { return *pimpl; }
    std::mutex& getPaintLock() noexcept { return paintLock; }

private:
    // In this order: destruction waits on paintLock first, then drops the PImpl.
    juce::Rectangle<int> curveArea;
    std::unique_ptr<PImpl> pimpl;
    std::mutex paintLock;
};

extern template class WaveEditor<float>;
} // namespace vkit
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/LocalWaveEditor.h"

namespace vocalith
{
LocalWaveEditor::~LocalWaveEditor()
{
    // Held for the whole body: a paint in progress finishes first.
    std::lock_guard<std::mutex> guard(paintGuard);
}

void LocalWaveEditor::paint(juce::Graphics& g)
{
    std::unique_lock<std::mutex> guard(paintGuard, std::try_to_lock);
    if (!guard.owns_lock())
        return;
    std::unique_lock<std::mutex> curveEditorLock(getPaintLock(), std::try_to_lock);
    if (curveEditorLock.owns_lock())
        paintCurve(g);
}
} // namespace vocalith

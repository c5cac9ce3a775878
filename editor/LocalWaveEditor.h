// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vkit-editor/WaveEditor.h"

#include <mutex>

namespace vocalith
{
// The main editor's curve editor: a second guard around painting, so that
// the editor can tear it down at an engine rebuild while a paint may be in
// progress. Painting only try-locks (the guard, then the paint lock) and
// draws nothing when either is busy; the destructor waits on the guard.
// Thread rules: message thread.
class LocalWaveEditor : public vkit::WaveEditor<float>
{
public:
    using WaveEditor::WaveEditor;
    ~LocalWaveEditor() override;

    void paint(juce::Graphics& g) override;

    // For the pictures and the mouse tests, which drive the curve as a user does.
    using WaveEditor::getPImpl;

private:
    std::mutex paintGuard;
};
} // namespace vocalith

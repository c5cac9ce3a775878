// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/MouseDriver.h"
#include "vkit-editor/WaveEditor.h"
#include "vkit-editor/detail/WaveEditorPImpl.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

using namespace vocalith;

// What the curve editor's own tests share (the main editor's tests have
// tests/editor/EditorTestSupport.h).
namespace curveeditortest
{
// Reaches the private part as a subclass of the program would.
class EditorUnderTest : public vkit::WaveEditor<float>
{
public:
    using WaveEditor::getPaintLock;
    using WaveEditor::getPImpl;
    using WaveEditor::WaveEditor;
};

// Drives the editor's registered mouse listener with real framework events.
class Mouse : public MouseDriver
{
public:
    explicit Mouse(EditorUnderTest& editorToDrive)
        : MouseDriver(editorToDrive, editorToDrive.getPImpl().getMouseMethod())
    {
    }
};

// Counts what the curve tells its listeners and what the editor reports.
class RecordingListener : public vkit::WaveShaper<float>::Listener
{
public:
    void curveChanged() override { ++changed; }
    void curveEdited() override { ++edited; }
    int changed = 0;
    int edited = 0;
};
} // namespace curveeditortest

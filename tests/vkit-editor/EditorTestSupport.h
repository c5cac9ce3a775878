// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vkit/WaveEditor.h"
#include "vkit/WaveEditorPImpl.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace editortest
{
// Reaches the private part as a subclass of the program would.
class EditorUnderTest : public vkit::WaveEditor<float>
{
public:
    using WaveEditor::getPaintLock;
    using WaveEditor::getPImpl;
    using WaveEditor::WaveEditor;
};

// Drives the editor's registered mouse listener with real framework events,
// in the order the framework sends them: enter and moves, a press, drags
// and a release.
class Mouse
{
public:
    static constexpr auto left = juce::ModifierKeys::leftButtonModifier;
    static constexpr auto right = juce::ModifierKeys::rightButtonModifier;
    static constexpr auto shift = juce::ModifierKeys::shiftModifier;
    static constexpr auto alt = juce::ModifierKeys::altModifier;

    explicit Mouse(EditorUnderTest& editorToDrive)
        : editor(editorToDrive), listener(editorToDrive.getPImpl().getMouseMethod())
    {
    }

    void enter(float x, float y) { listener.mouseEnter(event({x, y}, 0, 0, false)); }
    void move(float x, float y) { listener.mouseMove(event({x, y}, 0, 0, false)); }
    void exit(float x, float y) { listener.mouseExit(event({x, y}, 0, 0, false)); }

    // Hovers there first, as a real pointer does before it presses.
    void press(float x, float y, int flags = left)
    {
        move(x, y);
        downPosition = {x, y};
        buttons = flags;
        listener.mouseDown(event({x, y}, flags, 1, false));
    }
    // Extra flags (Shift) join the held buttons.
    void drag(float x, float y, int extraFlags = 0)
    {
        listener.mouseDrag(event({x, y}, buttons | extraFlags, 1, true));
    }
    void release(float x, float y) { listener.mouseUp(event({x, y}, buttons, 1, true)); }

private:
    juce::MouseEvent event(juce::Point<float> position, int flags, int clicks, bool dragged)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position,
                                juce::ModifierKeys(flags), juce::MouseInputSource::defaultPressure, 0.0f,
                                0.0f, 0.0f, 0.0f, &editor, &editor, now, downPosition, now, clicks, dragged);
    }

    EditorUnderTest& editor;
    juce::MouseListener& listener;
    juce::Point<float> downPosition;
    int buttons = 0;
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
} // namespace editortest

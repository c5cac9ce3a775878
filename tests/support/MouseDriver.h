// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Sends real framework mouse events from the main mouse source to a
// component's mouse listener (the component itself, or one it registered),
// in the order the framework sends them: enter and moves, a press, drags and
// a release. Positions are in the component's coordinates.
class MouseDriver
{
public:
    static constexpr auto left = juce::ModifierKeys::leftButtonModifier;
    static constexpr auto right = juce::ModifierKeys::rightButtonModifier;
    static constexpr auto shift = juce::ModifierKeys::shiftModifier;
    static constexpr auto alt = juce::ModifierKeys::altModifier;

    MouseDriver(juce::Component& target, juce::MouseListener& targetListener)
        : component(target), listener(targetListener)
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

    // A whole left-button drag in a few steps.
    void dragFromTo(juce::Point<float> from, juce::Point<float> to, int steps = 4)
    {
        press(from.x, from.y);
        for (int i = 1; i <= steps; ++i)
        {
            const auto at = from + (to - from) * (static_cast<float>(i) / static_cast<float>(steps));
            drag(at.x, at.y);
        }
        release(to.x, to.y);
    }

private:
    juce::MouseEvent event(juce::Point<float> position, int flags, int clicks, bool dragged)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position,
                                juce::ModifierKeys(flags), juce::MouseInputSource::defaultPressure, 0.0f,
                                0.0f, 0.0f, 0.0f, &component, &component, now, downPosition, now, clicks,
                                dragged);
    }

    juce::Component& component;
    juce::MouseListener& listener;
    juce::Point<float> downPosition;
    int buttons = 0;
};

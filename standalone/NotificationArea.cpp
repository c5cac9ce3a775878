// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "standalone/NotificationArea.h"

namespace vocalith
{
// Draws a pale bar with a one pixel darker line at its bottom edge, holding a message and a button
// whose clicks go to the listener passed in.
NotificationArea::NotificationArea(juce::Button::Listener* settingsButtonListener)
    : notification("notification", "Audio input is muted to avoid feedback loop"),
      settingsButton("Settings...")
{
    // An opaque component must fill its whole area; the two rectangles in paint() do.
    setOpaque(true);
    notification.setColour(juce::Label::textColourId, juce::Colour(0xff000000));
    settingsButton.addListener(settingsButtonListener);
    addAndMakeVisible(notification);
    addAndMakeVisible(settingsButton);
}

void NotificationArea::paint(juce::Graphics& g)
{
    auto area = getLocalBounds();
    g.setColour(juce::Colour(0xffb8860b));
    g.fillRect(area.removeFromBottom(1));
    g.setColour(juce::Colour(0xfffafad2));
    g.fillRect(area);
}

void NotificationArea::resized()
{
    // reduced() collapses a side of 10 pixels or less to nothing.
    auto area = getLocalBounds().reduced(5);
    // At 400 by 30 the button gets 70 by 20, the label 320.
    settingsButton.setBounds(area.removeFromRight(70));
    notification.setBounds(area);
}
} // namespace vocalith

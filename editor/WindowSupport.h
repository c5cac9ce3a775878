// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vocalith
{
// What the editor and the windows it opens share.
namespace windowsupport
{
// A look-and-feel colour, or opaque black where the look-and-feel has none.
inline juce::Colour colourOrBlack(juce::LookAndFeel& lookAndFeel, int colourId)
{
    return lookAndFeel.isColourSpecified(colourId) ? lookAndFeel.findColour(colourId) : juce::Colours::black;
}

// The window background of the desktop's default look-and-feel.
inline juce::Colour desktopBackground()
{
    return colourOrBlack(juce::Desktop::getInstance().getDefaultLookAndFeel(),
                         juce::ResizableWindow::backgroundColourId);
}

// Centres and shows the window and gives it the content without handing
// over ownership; the frame grows around the content, which keeps its size.
inline void showAroundContent(juce::DocumentWindow& window, juce::Component& content, int width, int height)
{
    window.centreWithSize(width, height);
    window.setVisible(true);
    content.setBounds(window.getBounds());
    window.setContentNonOwned(&content, true);
}
} // namespace windowsupport
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

namespace
{
// Plug-in editors make harmless X requests (atoms a window manager would
// provide); Xlib's default handler would end the process on the first one.
int ignoreXError(Display*, XErrorEvent*) { return 0; }
} // namespace

// Set up as a host application does: Xlib ready for threads before anything
// talks to the display, X errors survived, and a message manager for the
// hosted plug-ins and the parameter trees.
int main(int argc, char** argv)
{
    XInitThreads();
    XSetErrorHandler(ignoreXError);
    juce::ScopedJuceInitialiser_GUI juce;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

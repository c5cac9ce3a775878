// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/PrivateDisplay.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

namespace
{
// Without a window manager, a window's set-up names atoms the server does not
// know yet; Xlib's default handler would end the process on the first one.
int ignoreXError(Display*, XErrorEvent*) { return 0; }
} // namespace

// For tests that open windows. Without a display of the caller's, a private
// Xvfb serves this run; it must exist before the framework connects to X.
int main(int argc, char** argv)
{
    bool listingOnly = false;
    for (int i = 1; i < argc; ++i)
        listingOnly = listingOnly || std::strcmp(argv[i], "--gtest_list_tests") == 0;

    std::unique_ptr<PrivateDisplay> display;
    const char* callerDisplay = std::getenv("DISPLAY");
    if (!listingOnly && (callerDisplay == nullptr || *callerDisplay == '\0'))
    {
        display = std::make_unique<PrivateDisplay>();
        if (!display->started())
        {
            std::cerr << "Xvfb did not start (tools/install-deps.sh installs it)\n";
            return 1;
        }
        ::setenv("DISPLAY", display->name().c_str(), 1);
    }

    XInitThreads();
    XSetErrorHandler(ignoreXError);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}

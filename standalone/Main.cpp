// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "standalone/AppCommandLine.h"
#include "standalone/CustomStandaloneFilterApp.h"

#include <cstdlib>
#include <iostream>

using namespace vocalith;

namespace
{
juce::JUCEApplicationBase* createApplication() { return new CustomStandaloneFilterApp(); }
} // namespace

int main(int argc, char* argv[])
{
    const auto options = vocalith::parseAppCommandLine({argv + 1, argv + argc});
    if (!options.error.empty())
    {
        std::cerr << "vocalith: " << options.error << "\nTry 'vocalith --help' for more information.\n";
        return 2;
    }
    if (options.help || options.version)
    {
        std::cout << (options.help ? vocalith::appHelpText() : vocalith::appVersionText());
        return 0;
    }

    // The framework would try display :0 when DISPLAY is unset, and so could
    // open its window on someone else's screen.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
    {
        CustomStandaloneFilterApp::reportNoDisplay("DISPLAY is not set");
        return 1;
    }
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}

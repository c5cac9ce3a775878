// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace vocalith
{
// The desktop app's options. Read before any display is opened, so that
// --help and --version work anywhere.
struct AppCommandLine
{
    bool help = false;
    bool version = false;
    bool virtualMicrophone = false;
    std::string error; // set for an option we do not know
};

AppCommandLine parseAppCommandLine(const std::vector<std::string>& arguments);
std::string appHelpText();
std::string appVersionText();
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "processor/VoiceRenderer.h"

#include <string>
#include <vector>

namespace vocalith
{
struct CommandLine
{
    RenderSettings settings;
    std::string input;
    std::string output;
    std::string stateFile;     // load before preparing
    std::string saveStateFile; // write the settings the run used
    bool help = false;
    bool quiet = false;
};

// Throws std::invalid_argument with a message for the user.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

std::string usage();
} // namespace vocalith

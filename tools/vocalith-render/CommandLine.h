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
    std::vector<std::string> inputs; // one with `output`, any number with `outputDir`
    std::string output;              // WAV or FLAC by its extension
    std::string outputDir;           // batch: each input becomes DIR/NAME.<outputFormat>
    std::string outputFormat = "wav";
    std::string stateFile;     // load before preparing
    std::string saveStateFile; // write the settings the run used
    bool help = false;
    bool listVoices = false;
    bool quiet = false;
};

// Throws std::invalid_argument with a message for the user.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

std::string usage();

// The factory voices, one line each.
std::string voiceList();
} // namespace vocalith

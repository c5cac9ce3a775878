// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "standalone/AppCommandLine.h"

namespace vocalith
{
// Turns the desktop app's arguments into flags and supplies its help and version texts. Nothing
// here prints or exits: the parser only reports what it found, and the caller acts on it. Options
// may come in any order, and repeating one changes nothing.
AppCommandLine parseAppCommandLine(const std::vector<std::string>& arguments)
{
    AppCommandLine result;
    for (const auto& argument : arguments)
    {
        // Parsing goes on after an unknown option, but only the first is kept: "--foo --help
        // --bar" sets help and an error naming "--foo". Matching is exact, so "--Help" counts as
        // unknown.
        if (argument == "--help" || argument == "-h")
            result.help = true;
        else if (argument == "--version")
            result.version = true;
        else if (argument == "--virtual-microphone")
            result.virtualMicrophone = true;
        else if (result.error.empty())
            result.error = "unknown option '" + argument + "'";
    }
    return result;
}

std::string appHelpText()
{
    // Keep the options in step with parseAppCommandLine() and the voices path with
    // UserVoiceLibrary::defaultFolder().
    return "Usage: vocalith [OPTION]...\n"
           "Change your voice live: pitch and formants of the voice on the audio input\n"
           "are shifted and the converted voice goes to the audio output.\n"
           "\n"
           "The desktop app needs an X11 display. It keeps its settings in\n"
           "$XDG_CONFIG_HOME/Vocalith/Vocalith.settings (default ~/.config), and the\n"
           "voices you save from its Voice menu in $XDG_DATA_HOME/Vocalith/voices\n"
           "(default ~/.local/share), one file per voice.\n"
           "\n"
           "Options:\n"
           "      --virtual-microphone  offer the converted voice to other applications\n"
           "                            as the PipeWire microphone \"Vocalith Microphone\"\n"
           "                            (remembered, like the Options menu entry)\n"
           "  -h, --help                display this help and exit\n"
           "      --version             output version information and exit\n"
           "\n"
           "To convert a recording without a display, use vocalith-render(1).\n";
}

std::string appVersionText()
{
    // Starting from a std::string makes each + a string concatenation.
    return std::string("vocalith ") + VOCALITH_VERSION +
           "\nLicence GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n";
}
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

#include "processor/FactoryVoices.h"
#include "processor/ParameterDefinitions.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace vocalith
{
namespace
{
// Converts the whole of `text` or throws. No range is checked here, and std::stof also accepts
// "nan" and "inf", so callers with limits must test them in a way that such values fail.
float parseNumber(const std::string& option, const std::string& text)
{
    try
    {
        std::size_t used = 0;
        // std::stof stops at the first character it cannot use and reports the count read in
        // `used`. "0.75x" gives 0.75 with 4 of 5 characters used, so the size test turns it down.
        const float value = std::stof(text, &used);
        if (used == text.size())
            return value;
    }
    catch (const std::exception&)
    {
    }
    // Both kinds of bad text end here: trailing characters fall through the size test, and text
    // that is no number or out of float's range arrives by the swallowed exception. The user gets
    // one message that names the option.
    throw std::invalid_argument(option + " expects a number, got \"" + text + "\"");
}

// Works on its own copy, so the caller's text keeps its case.
std::string lowercase(std::string text)
{
    // std::tolower is undefined for negative values other than EOF. Where char is signed, the
    // bytes of non-ASCII UTF-8 text are negative, hence the cast to unsigned char first.
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A Quality level by number (0..5) or by name ("very-low", "Very Low", "ultimate" ...).
float parseQuality(const std::string& text)
{
    // Case and separators are evened out before comparing: "Very-Low" and "very_low" both become
    // "very low", the lower-case form of the name "Very Low".
    std::string wanted = lowercase(text);
    for (auto& c : wanted)
        if (c == '-' || c == '_')
            c = ' ';
    // The position in qualityNames is the level itself, so the order of that table and the bound
    // of 6 must stay in step with the levels.
    for (int level = 0; level < 6; ++level)
        if (wanted == lowercase(definitions::qualityNames[level]))
            return static_cast<float>(level);
    // Text that matches no name must be a number. It is returned as it stands, so 7 or 2.5 passes
    // this step.
    return parseNumber("--quality", text);
}
} // namespace

std::string voiceList()
{
    std::string text = "Voices (--voice NAME; case and dashes do not matter):\n";
    // snprintf cuts a row at 255 characters plus the terminator. The newline comes last in the
    // format, so a voice with a very long description would lose its line break too.
    char row[256];
    for (const auto& voice : factoryVoices())
    {
        // Equal formants at both ends print as one ratio, such as "1.20", and differing ones as a
        // span, such as "1.10..1.25". The string is a named local because the row below reads its
        // raw characters.
        const auto formant =
            voice.formantAtLowF0 == voice.formantAtHighF0
                ? juce::String(voice.formantAtLowF0, 2)
                : juce::String(voice.formantAtLowF0, 2) + ".." + juce::String(voice.formantAtHighF0, 2);
        std::snprintf(row, sizeof row, "  %-18s pitch x%.2f  formant x%-10s %-9s F0 %g-%g Hz  %s\n",
                      voice.name, static_cast<double>(voice.pitchRatio), formant.toRawUTF8(),
                      definitions::qualityNames[voice.quality], static_cast<double>(voice.f0Low),
                      static_cast<double>(voice.f0High), voice.description);
        text += row;
    }
    return text;
}

// The ranges, defaults and option names in this text are written by hand. A change to the parser
// or to a default has to be repeated here.
std::string usage()
{
    // The raw string keeps quotes and line breaks as typed and ends at the first closing
    // parenthesis followed by a double quote, so the text must not contain that pair.
    return R"(Usage: vocalith-render [options] INPUT OUTPUT
       vocalith-render [options] INPUT... --output-dir DIR

Converts voice recordings offline through the Vocalith processor, as a host
would run it. An INPUT is a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file; its left
(or only) channel is the voice. OUTPUT is written as a mono 24-bit file of the
same length and rate: WAV or FLAC by its extension (.wav or .flac).
With --output-dir, every INPUT is converted into DIR under its own name (the
extension replaced); a file that fails is reported and the others still
convert. A failed file never leaves a partial output behind.

Options:
  --voice NAME               start from a ready-made voice (see --list-voices); the
                             options below change it further
  --list-voices              list the ready-made voices and what they set
  --pitch RATIO              pitch shift as a frequency ratio, 0.75 to 2 (default 1)
  --formant RATIO            formant shift as a frequency ratio, 0.75 to 2 (default 1);
                             moves the "Formant Shaping" curve as the Formant slider does
  --gain DB                  input gain in dB, -6 to 30 (default 0)
  --quality LEVEL            0 to 5 or a name: very-low, low, middle, high,
                             very-high, ultimate (default very-low)
  --f0-low HZ                lowest F0 searched, 50 to 200 (default 50)
  --f0-high HZ               highest F0 searched, 400 to 2000 (default 800)
  --noise-gate DB            noise-gate threshold, -60 to 0 (default -30)
  --whisper-threshold N      whisper detector threshold, 0 to 100 (default 10)
  --block-size N             samples per processing block, 16 to 16384 (default 512)
  --pitch-tracking MODE      refined (default; marks follow the waveform) or classic
                             (the original algorithm, as states saved without a choice)
  --latency MODE             low (default; short grains, about 15 ms at 48 kHz with
                             refined tracking) or standard (as states saved without a choice)
  --output-dir DIR           convert every INPUT into DIR (made if missing)
  --output-format FORMAT     wav (default) or flac: the files written into DIR
  --state FILE               load a saved state block (as the app saves it) first;
                             options given as well override its parameters
  --save-state FILE          write the state block of the settings this run used
  --quiet                    no progress bar
  --help                     show this text
)";
}

namespace
{
// An option without a value; false when `arg` is none of them.
bool applySwitch(const std::string& arg, CommandLine& line)
{
    // Help and the voice list only set a flag. Parsing goes on to the end of the line, so a bad
    // option after --help is still reported.
    if (arg == "--help" || arg == "-h")
        line.help = true;
    else if (arg == "--list-voices")
        line.listVoices = true;
    else if (arg == "--quiet")
        line.quiet = true;
    else
        return false;
    return true;
}

int parseBlockSize(const std::string& text)
{
    const float size = parseNumber("--block-size", text);
    // The range test is written as a negation so that NaN, which fails every comparison, is
    // refused too. The floor test then drops fractions such as 512.5, which leaves the cast to int
    // exact.
    if (!(size >= 16.0f && size <= 16384.0f) || size != std::floor(size))
        throw std::invalid_argument("--block-size must be a whole number between 16 and 16384");
    return static_cast<int>(size);
}

// `text` in lower case when it names one of the two choices, else a message naming both.
std::string parseChoice(const std::string& option, const std::string& text, const std::string& first,
                        const std::string& second)
{
    // Only the user's text is lowered, so `first` and `second` must be lower case already. The
    // result equals one of them, which lets callers compare it with the same constant.
    std::string mode = lowercase(text);
    if (mode != first && mode != second)
        throw std::invalid_argument(option + " expects " + first + " or " + second + ", got \"" + mode +
                                    "\"");
    return mode;
}

std::string parseOutputFormat(const std::string& text)
{
    // The lowered name later becomes the file extension of batch outputs: "FLAC" gives NAME.flac.
    std::string format = lowercase(text);
    if (format != "wav" && format != "flac")
        throw std::invalid_argument("--output-format expects wav or flac, got \"" + format + "\"");
    return format;
}

// The options that take a number straight into the render settings.
struct NumberOption
{
    const char* name;
    // A pointer to member picks the field to fill. The fields are optional, so a setting can be
    // told apart from one that was not given.
    std::optional<float> RenderSettings::*setting;
};
// A plain numeric option needs just a row here and a line in the usage text; applyValueOption
// finds it by name.
constexpr NumberOption numberOptions[] = {
    {"--pitch", &RenderSettings::pitchRatio},
    {"--formant", &RenderSettings::formantRatio},
    {"--gain", &RenderSettings::gainDecibels},
    {"--f0-low", &RenderSettings::f0Low},
    {"--f0-high", &RenderSettings::f0High},
    {"--noise-gate", &RenderSettings::noiseGateDecibels},
    {"--whisper-threshold", &RenderSettings::zerocrossThreshold},
};

// The option `arg` with the value `value()` reads from the line; false, and
// nothing read, when `arg` takes no value.
template <typename ReadValue>
bool applyValueOption(const std::string& arg, ReadValue&& value, CommandLine& line)
{
    // `value()` moves the caller's position along the line, so it is called only once a name has
    // matched. When an option is repeated, the last value stands.
    for (const auto& option : numberOptions)
        if (arg == option.name)
        {
            line.settings.*option.setting = parseNumber(arg, value());
            return true;
        }
    if (arg == "--voice")
        line.settings.voice = value();
    else if (arg == "--quality")
        line.settings.quality = parseQuality(value());
    else if (arg == "--block-size")
        line.settings.blockSize = parseBlockSize(value());
    else if (arg == "--pitch-tracking")
        line.settings.refinedPitchTracking =
            parseChoice(arg, value(), definitions::pitchTrackingClassic, definitions::pitchTrackingRefined) ==
            definitions::pitchTrackingRefined;
    else if (arg == "--latency")
        line.settings.lowLatency = parseChoice(arg, value(), definitions::latencyLow,
                                               definitions::latencyStandard) == definitions::latencyLow;
    else if (arg == "--output-dir")
        line.outputDir = value();
    else if (arg == "--output-format")
        line.outputFormat = parseOutputFormat(value());
    else if (arg == "--state")
        line.stateFile = value();
    else if (arg == "--save-state")
        line.saveStateFile = value();
    else
        return false;
    return true;
}

// The files named on the line: an input and an output, or inputs for --output-dir.
void placeFiles(const std::vector<std::string>& positional, CommandLine& line)
{
    // The output folder decides how the names are read, so this runs after the whole line is
    // parsed: in "a.wav b.wav --output-dir out" both names are inputs, though the option comes
    // last.
    if (line.outputDir.empty())
    {
        if (positional.size() != 2)
            throw std::invalid_argument("expected an input and an output file, or inputs and --output-dir "
                                        "(see --help)");
        line.inputs = {positional[0]};
        line.output = positional[1];
    }
    else
    {
        if (positional.empty())
            throw std::invalid_argument("expected at least one input file before --output-dir (see --help)");
        line.inputs = positional;
    }
}
} // namespace

// Goes through the arguments once, trying each as a switch, then as an option with a value, then
// as a file name. The checks that need the complete line follow the loop.
CommandLine parseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine line;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        const std::string& arg = arguments[i];
        // Hands out the next argument and advances `i`, so that the loop does not see it again:
        // with --gain at 0, it returns argument 1 and the loop goes on at 2. The value is taken
        // whatever it looks like, which lets "-6" follow --gain.
        auto value = [&]() -> const std::string&
        {
            if (i + 1 >= arguments.size())
                throw std::invalid_argument(arg + " needs a value");
            return arguments[++i];
        };
        if (applySwitch(arg, line) || applyValueOption(arg, value, line))
            continue;
        // A lone "-" counts as a file name. Anything longer that starts with a dash and was not
        // consumed as a value is a mistyped option.
        if (arg.size() > 1 && arg[0] == '-')
            throw std::invalid_argument("unknown option " + arg + " (see --help)");
        positional.push_back(arg);
    }
    // These requests need no files, so they return before placeFiles, which would throw for a line
    // such as "--list-voices" alone.
    if (line.help || line.listVoices)
        return line;
    placeFiles(positional, line);
    // validate() answers with a message, empty when it has no objection. It runs last because it
    // looks at the settings together, after every option has been applied.
    if (auto problem = line.settings.validate(); !problem.empty())
        throw std::invalid_argument(problem);
    return line;
}
} // namespace vocalith

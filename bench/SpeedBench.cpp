// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// speed-bench [--passes N] [--pitch R] [--profile QUALITY] [FILE|FOLDER...]: the voice
// engine's CPU seconds per second of audio for each Quality level, with
// refined tracking at low latency (a new instance's setting), at standard
// latency and with Classic, and each as a ratio to Rubber Band's R3
// real-time engine (`rubberband -R -3 -F`, keeping the formants, as
// bench/other-tools.sh runs it) converting the same audio in the same run.
// The recordings (16-bit PCM at 48 kHz; by default the committed ones at that
// rate) are concatenated; pitch x1.5 (or --pitch, 0.75 to 2), block 512. Each figure is the best of N
// passes (3) taken in turns, so that every side sees the same machine.
// --profile QUALITY converts the audio once at that Quality with the default
// setting and prints nothing else: a fixed workload for perf or callgrind.
#include "BenchTiming.h"
#include "engine/VoiceEngine.h"
#include "support/TestData.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vocalith;
using namespace benchtiming;

namespace
{
// The readers, the writer, the engine settings and the length in seconds share this rate. Nothing
// here resamples, so readMono16 refuses a file at another rate.
constexpr int benchRate = 48000;
constexpr int block = 512;
// Both configFor and rubberBandCpuSeconds read it, so the two sides always shift by the same
// ratio.
float pitchRatio = 1.5f; // set once from the command line
// Indexed by the quality number, 0 to 5. The range accepted by --profile and qualityCount in main
// have to change together with this list.
const char* const qualityNames[] = {"Very Low", "Low", "Middle", "High", "Very High", "Ultimate"};

// One setting of tracking and latency, measured at every quality; the name becomes its column
// heading.
struct Variant
{
    const char* name;
    bool refined;
    bool lowLatency;
};
// The order matters: main takes the first entry for --profile and for the hop and F columns.
const Variant variants[] = {
    {"refined low", true, true}, {"refined std", true, false}, {"classic", false, false}};

// Goes from the last byte to the first, so the most significant one is shifted up furthest: 80 BB
// 00 00 becomes 0xBB80, 48000. The result holds at most four bytes.
std::uint32_t littleEndian(const unsigned char* p, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// A mono 16-bit PCM WAV at the bench's rate, walking its chunks.
std::vector<float> readMono16(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    // The size test comes first, since both comparisons read within the first 12 bytes.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error(file + ": not a WAV file");
    bool formatOk = false;
    // A chunk needs its whole 8-byte header to be looked at; a shorter remainder ends the walk and
    // leads to the "no audio data" error.
    for (std::size_t at = 12; at + 8 <= bytes.size();)
    {
        const std::size_t size = littleEndian(&bytes[at + 4], 4);
        const unsigned char* body = &bytes[at + 8];
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 16)
        {
            // The fields lie at fixed offsets in the chunk: format tag at 0, channels at 2, sample
            // rate at 4, bits per sample at 14. Tag 1 is PCM and 0xFFFE the extensible header.
            const auto format = littleEndian(body, 2);
            formatOk = (format == 1 || format == 0xFFFE) && littleEndian(body + 2, 2) == 1 &&
                       littleEndian(body + 4, 4) == benchRate && littleEndian(body + 14, 2) == 16;
        }
        else if (std::memcmp(&bytes[at], "data", 4) == 0)
        {
            // Also reached when the data chunk comes before any "fmt " chunk, as formatOk is still
            // false then.
            if (!formatOk)
                throw std::runtime_error(file + ": not 16-bit mono PCM at 48 kHz (resample it with sox)");
            // A header may declare more data than the file holds, so the count stops at the file's
            // end. The division drops an odd last byte.
            const std::size_t count = std::min(size, bytes.size() - at - 8) / 2;
            std::vector<float> samples(count);
            // The cast to 16 bits restores the sign: FF FF reads as 65535, becomes -1 and ends as
            // -1/32768.
            for (std::size_t i = 0; i < count; ++i)
                samples[i] =
                    static_cast<float>(static_cast<std::int16_t>(littleEndian(body + 2 * i, 2))) / 32768.0f;
            return samples;
        }
        // RIFF chunks are padded to an even length, which the size field leaves out: a chunk of 5
        // bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    throw std::runtime_error(file + ": no audio data");
}

// Writes the concatenated voice as the input file for Rubber Band. Samples that came from
// readMono16 are whole multiples of 1/32768, so they return to the same 16-bit values.
void writeMono16(const std::string& file, const std::vector<float>& samples)
{
    std::ofstream out(file, std::ios::binary);
    auto put = [&out](std::uint32_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const auto dataBytes = static_cast<std::uint32_t>(2 * samples.size());
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36.
    put(36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(benchRate, 4);
    put(2 * benchRate, 4);
    put(2, 2);
    put(16, 2);
    out.write("data", 4);
    put(dataBytes, 4);
    // The upper limit is one step under 1.0, because 1.0 * 32768 would not fit in 16 signed bits.
    for (const float s : samples)
        put(static_cast<std::uint16_t>(
                static_cast<std::int16_t>(std::clamp(s, -1.0f, 32767.0f / 32768.0f) * 32768.0f)),
            2);
    if (!out)
        throw std::runtime_error("cannot write " + file);
}

// An argument that does not open as a folder is returned unchanged, so a wrong path is reported
// later by readMono16. A folder gives its own entries ending in lower-case ".wav", without
// descending into subfolders.
std::vector<std::string> wavFilesIn(const std::string& argument)
{
    DIR* dir = opendir(argument.c_str());
    if (dir == nullptr)
        return {argument};
    std::vector<std::string> files;
    while (const dirent* entry = readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".wav") == 0)
            files.push_back(argument + "/" + name);
    }
    closedir(dir);
    // readdir promises no order; sorting keeps the concatenated audio the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

EngineConfig configFor(int quality, const Variant& variant)
{
    EngineSettings s;
    s.quality = static_cast<float>(quality);
    s.sampleRate = benchRate;
    s.blockSize = block;
    s.pitchRatio = pitchRatio;
    s.refinedPitch = variant.refined;
    s.lowLatency = variant.lowLatency;
    return makeEngineConfig(s);
}

// Each call builds a new engine, so no pass inherits state from another. The engine and buffer
// exist before the first clock reading, which keeps their construction out of the figure. The
// output is overwritten block by block and dropped.
double engineCpuSeconds(const EngineConfig& config, const std::vector<float>& voice)
{
    VoiceEngine engine(config);
    std::vector<float> out(static_cast<std::size_t>(block));
    const double start = threadCpuSeconds();
    // Only whole blocks are converted; a remainder of up to 511 samples is left out.
    for (std::size_t i = 0; i + block <= voice.size(); i += block)
        engine.process(voice.data() + i, out.data(), block);
    return threadCpuSeconds() - start;
}

// CPU seconds (user + system) of one Rubber Band conversion of `input`, or
// nothing when it cannot run.
std::optional<double> rubberBandCpuSeconds(const std::string& input, const std::string& output)
{
    const std::string ratio = std::to_string(pitchRatio);
    const pid_t child = fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0)
    {
        // Its progress report is not ours to print.
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        // Returns only if the program could not be started, for instance when it is not on the
        // PATH.
        execlp("rubberband", "rubberband", "-q", "-R", "-3", "-F", "-f", ratio.c_str(), input.c_str(),
               output.c_str(), static_cast<char*>(nullptr));
        // Ends the child without flushing the output buffers copied from the parent. The non-zero
        // status makes the parent return nothing.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, so earlier passes are not added in. It covers the
    // whole process, reading and writing the files included.
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    auto seconds = [](const timeval& t)
    { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Compares the characters used with the text's length to refuse trailing text: "5x" parses as 5
// but uses one character of two.
int parsedInt(const std::string& text, int lowest, int highest, const char* what)
{
    std::size_t used = 0;
    int v = 0;
    try
    {
        v = std::stoi(text, &used);
    }
    catch (const std::exception&)
    {
        used = 0;
    }
    if (used != text.size() || v < lowest || v > highest)
        throw std::invalid_argument(std::string(what) + " must be a whole number from " +
                                    std::to_string(lowest) + " to " + std::to_string(highest) + ", not \"" +
                                    text + "\"");
    return v;
}
} // namespace

int main(int argc, char** argv)
{
    vec::initialise();
    int passes = 3;
    int profileQuality = -1;
    std::vector<std::string> files;
    try
    {
        for (int i = 1; i < argc; ++i)
        {
            const std::string a = argv[i];
            // An option given last, without its value, fails these tests and ends at the usage
            // message.
            if (a == "--passes" && i + 1 < argc)
                passes = parsedInt(argv[++i], 1, 100, "--passes");
            else if (a == "--pitch" && i + 1 < argc)
            {
                pitchRatio = std::stof(argv[++i]);
                // Written as a negation so that "nan", which stof accepts, is refused too.
                if (!(pitchRatio >= 0.75f && pitchRatio <= 2.0f))
                    throw std::invalid_argument("--pitch: a ratio from 0.75 to 2");
            }
            else if (a == "--profile" && i + 1 < argc)
                profileQuality = parsedInt(argv[++i], 0, 5, "--profile");
            else if (!a.empty() && a[0] == '-')
                throw std::invalid_argument(
                    "usage: speed-bench [--passes N] [--pitch R] [--profile QUALITY] [FILE|FOLDER...]");
            else
                for (const auto& f : wavFilesIn(a))
                    files.push_back(f);
        }
        if (files.empty())
            files = {testdata::path("en_female_ptdb_F01_sa1.wav"),
                     testdata::path("en_male_ptdb_M01_sa1.wav")};
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }

    std::vector<float> voice;
    try
    {
        for (const auto& f : files)
        {
            const auto samples = readMono16(f);
            voice.insert(voice.end(), samples.begin(), samples.end());
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const double seconds = static_cast<double>(voice.size()) / benchRate;

    if (profileQuality >= 0)
    {
        // Leaves before the temporary folder is made and Rubber Band is started, so neither enters
        // the profile.
        engineCpuSeconds(configFor(profileQuality, variants[0]), voice);
        return 0;
    }

    // A writable array, as mkdtemp replaces the X's in place.
    char folder[] = "/tmp/speed-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr)
    {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const std::string input = std::string(folder) + "/in.wav";
    const std::string output = std::string(folder) + "/out.wav";
    writeMono16(input, voice);

    constexpr int qualityCount = 6;
    constexpr int variantCount = static_cast<int>(std::size(variants));
    double best[qualityCount][variantCount];
    // Larger than any real pass, so the first result replaces it.
    for (auto& row : best)
        std::fill(std::begin(row), std::end(row), 1e9);
    std::optional<double> rubberBand;
    for (int pass = 0; pass < passes; ++pass)
    {
        // A failed run is skipped; the ratios are missing only if no pass succeeded. The minimum
        // is kept because other load on the machine can only add time.
        if (const auto rb = rubberBandCpuSeconds(input, output))
            rubberBand = std::min(rubberBand.value_or(1e9), *rb);
        for (int q = 0; q < qualityCount; ++q)
            for (int v = 0; v < variantCount; ++v)
                best[q][v] = std::min(best[q][v], engineCpuSeconds(configFor(q, variants[v]), voice));
    }
    // rmdir needs an empty folder, so both files go first.
    std::remove(input.c_str());
    std::remove(output.c_str());
    rmdir(folder);

    std::printf(
        "Voice engine, %zu recording(s) concatenated: %.1f s at 48 kHz, block %d, pitch x%.2f; best of %d\n",
        files.size(), seconds, block, static_cast<double>(pitchRatio), passes);
    if (rubberBand)
        std::printf("Rubber Band R3 real-time (rubberband -R -3 -F): %.4f CPU s per s\n\n",
                    *rubberBand / seconds);
    else
        std::printf("Rubber Band did not run (apt install rubberband-cli): no ratios\n\n");
    std::printf("%-10s %4s %3s |", "quality", "hop", "F");
    for (const auto& v : variants)
        std::printf(" %11s CPU %8s |", v.name, "/RB R3");
    std::printf("\n");
    for (int q = 0; q < qualityCount; ++q)
    {
        // Hop and F are those of the first variant, whatever the other columns use. F is a power
        // of two: an order of 2 prints 4.
        const EngineConfig c = configFor(q, variants[0]);
        std::printf("%-10s %4d %3d |", qualityNames[q], c.hop, 1 << c.oversamplingOrder);
        for (int v = 0; v < variantCount; ++v)
        {
            // The ratio needs no division by the length, as both sides converted the same audio:
            // 0.6 s against 1.2 s over 6 s of voice prints 0.1 and 0.5x.
            const double cpu = best[q][v] / seconds;
            if (rubberBand)
                std::printf(" %15.5f %7.3fx |", cpu, best[q][v] / *rubberBand);
            else
                std::printf(" %15.5f %8s |", cpu, "-");
        }
        std::printf("\n");
    }
    return 0;
}

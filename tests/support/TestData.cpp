// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TestData.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace testdata
{
// Supplies the signals and F0 tracks that tests measure against, either read from the data folder
// or computed from formulas. The readers resolve a file name through one path function, and a
// speech segment is cut from a fully decoded recording. A recording that cannot be opened or has
// another layout throws, while an F0 file that cannot be opened gives an empty track. Nothing is
// kept between calls, so they may come in any order.
std::string path(const std::string& name) { return std::string(VOCALITH_TEST_DATA_DIR) + "/" + name; }

Recording readPcm16Wav(const std::string& name)
{
    std::ifstream in(path(name), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + name);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size test comes first so that the comparisons and header reads stay inside the buffer.
    // The fixed offsets below hold only when the data chunk starts at byte 36, so a file with
    // another chunk before it is rejected here.
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 36, "data", 4) != 0)
        throw std::runtime_error(name + " is not a plain PCM WAV");
    // Each byte passes through uint8_t because char may be signed: 0x80 would otherwise widen to a
    // negative number and set the upper bits of the result.
    auto u16 = [&](std::size_t at)
    { return std::uint16_t(std::uint8_t(bytes[at]) | (std::uint8_t(bytes[at + 1]) << 8)); };
    auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at)) | (std::uint32_t(u16(at + 2)) << 16); };
    if (u16(20) != 1 || u16(22) != 1 || u16(34) != 16)
        throw std::runtime_error(name + " is not 16-bit mono PCM");
    Recording r;
    r.sampleRate = static_cast<int>(u32(24));
    // Takes the smaller of the stated size and the bytes present, so a cut-off file yields what it
    // has. The division drops an odd last byte: 101 bytes give 50 samples.
    const std::size_t count = std::min<std::size_t>(u32(40), bytes.size() - 44) / 2;
    r.samples.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        r.samples[i] = static_cast<float>(static_cast<std::int16_t>(u16(44 + 2 * i))) / 32768.0f;
    return r;
}

std::vector<float> speechSegment(const std::string& name, double startSeconds, double seconds)
{
    const Recording r = readPcm16Wav(name);
    // Both ends are clamped, so a start past the end gives an empty vector and a long stretch is
    // cut short. At 16000 Hz, 0.5 s from 2.0 s is samples 32000 to 40000.
    const auto begin = std::min(r.samples.size(), static_cast<std::size_t>(startSeconds * r.sampleRate));
    const auto end = std::min(r.samples.size(), begin + static_cast<std::size_t>(seconds * r.sampleRate));
    return {r.samples.begin() + static_cast<std::ptrdiff_t>(begin),
            r.samples.begin() + static_cast<std::ptrdiff_t>(end)};
}

std::vector<float> heldReferenceF0(const std::string& name, float lowest, float highest)
{
    std::ifstream in(path(name));
    std::vector<float> track;
    std::string line;
    float held = 120.0f;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        float f = 0.0f;
        fields >> f;
        // A line that does not parse leaves f at 0 and repeats the held value, so entry k still
        // belongs to line k.
        if (f > 0.0f)
            held = std::clamp(f, lowest + 1.0f, highest - 1.0f);
        track.push_back(held);
    }
    return track;
}

std::vector<float> referenceF0(const std::string& name)
{
    std::ifstream in(path(name));
    std::vector<float> track;
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        float f = 0.0f;
        fields >> f;
        track.push_back(std::max(f, 0.0f));
    }
    return track;
}

namespace
{
// Glottal tilt (-6 dB per octave above 300 Hz) times four resonances.
double formantGain(double hz, const double* formants)
{
    static constexpr double bandwidths[4] = {80.0, 100.0, 130.0, 170.0};
    // Each resonance has gain 1 at 0 Hz and formant over bandwidth at its centre: 730 / 80 is
    // about 9.1.
    double gain = 1.0 / std::sqrt(1.0 + (hz / 300.0) * (hz / 300.0));
    for (int i = 0; i < 4; ++i)
    {
        const double r = hz / formants[i];
        const double damping = hz * bandwidths[i] / (formants[i] * formants[i]);
        gain /= std::sqrt((1.0 - r * r) * (1.0 - r * r) + damping * damping);
    }
    return gain;
}
} // namespace

std::vector<float> syntheticVoice(const SyntheticVoice& voice, int sampleRate, double seconds)
{
    constexpr double pi = 3.14159265358979323846;
    static constexpr double vowels[4][4] = {
        {730, 1090, 2440, 3400}, {270, 2290, 3010, 3500}, {300, 870, 2240, 3400}, {530, 1840, 2480, 3500}};
    constexpr double vowelSeconds = 0.5;
    const auto count = static_cast<std::size_t>(seconds * sampleRate);
    // One running phase per harmonic, with index 0 unused. Adding up increments keeps the waves
    // continuous while F0 moves.
    std::vector<double> phases(200, 0.0);
    std::vector<float> out(count);
    double peak = 0.0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const double t = static_cast<double>(i) / sampleRate;
        const double f0 = voice.pitchScale * voice.baseF0 * (1.0 + 0.12 * std::sin(2.0 * pi * 0.6 * t)) *
                          (1.0 + 0.01 * std::sin(2.0 * pi * 5.5 * t));
        const double position = t / vowelSeconds;
        const int vowel = static_cast<int>(position) % 4;
        const double along = position - std::floor(position);
        // A vowel holds for 0.4 s, then glides to the next for 0.1 s: at t = 0.45 position is 0.9
        // and glide 0.5.
        const double glide = along < 0.8 ? 0.0 : (along - 0.8) / 0.2;
        double formants[4];
        for (int k = 0; k < 4; ++k)
            formants[k] =
                voice.formantScale * ((1.0 - glide) * vowels[vowel][k] + glide * vowels[(vowel + 1) % 4][k]);
        double sum = 0.0;
        for (std::size_t h = 1; h < phases.size() && h * f0 < 0.45 * sampleRate; ++h)
        {
            phases[h] += 2.0 * pi * static_cast<double>(h) * f0 / sampleRate;
            sum += formantGain(static_cast<double>(h) * f0, formants) * std::sin(phases[h]);
        }
        out[i] = static_cast<float>(sum);
        peak = std::max(peak, std::abs(sum));
    }
    for (auto& v : out)
        v = static_cast<float>(0.5 * v / peak);
    return out;
}

std::vector<float> tone(float frequency, int sampleRate, int count, const std::vector<float>& harmonics)
{
    std::vector<float> out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        double v = 0.0;
        // The sum is halved but not normalised, so the level follows the amplitudes passed in.
        for (std::size_t h = 0; h < harmonics.size(); ++h)
            v += harmonics[h] * std::sin(2.0 * M_PI * frequency * double(h + 1) * i / sampleRate);
        out[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * v);
    }
    return out;
}
} // namespace testdata

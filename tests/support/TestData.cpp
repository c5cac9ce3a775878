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
std::string path(const std::string& name) { return std::string(VOCALITH_TEST_DATA_DIR) + "/" + name; }

Recording readPcm16Wav(const std::string& name)
{
    std::ifstream in(path(name), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + name);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 36, "data", 4) != 0)
        throw std::runtime_error(name + " is not a plain PCM WAV");
    auto u16 = [&](std::size_t at)
    { return std::uint16_t(std::uint8_t(bytes[at]) | (std::uint8_t(bytes[at + 1]) << 8)); };
    auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at)) | (std::uint32_t(u16(at + 2)) << 16); };
    if (u16(20) != 1 || u16(22) != 1 || u16(34) != 16)
        throw std::runtime_error(name + " is not 16-bit mono PCM");
    Recording r;
    r.sampleRate = static_cast<int>(u32(24));
    const std::size_t count = std::min<std::size_t>(u32(40), bytes.size() - 44) / 2;
    r.samples.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        r.samples[i] = static_cast<float>(static_cast<std::int16_t>(u16(44 + 2 * i))) / 32768.0f;
    return r;
}

std::vector<float> speechSegment(const std::string& name, double startSeconds, double seconds)
{
    const Recording r = readPcm16Wav(name);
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
        if (f > 0.0f)
            held = std::clamp(f, lowest + 1.0f, highest - 1.0f);
        track.push_back(held);
    }
    return track;
}

std::vector<float> tone(float frequency, int sampleRate, int count, const std::vector<float>& harmonics)
{
    std::vector<float> out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        double v = 0.0;
        for (std::size_t h = 0; h < harmonics.size(); ++h)
            v += harmonics[h] * std::sin(2.0 * M_PI * frequency * double(h + 1) * i / sampleRate);
        out[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * v);
    }
    return out;
}
} // namespace testdata

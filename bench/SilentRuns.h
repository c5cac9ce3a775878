// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace vocalith::silentruns
{
struct Result
{
    double share = 0.0; // of the sounding frames, those with a silent run
    // Each such run that touches a sounding frame: its start and length in seconds, input time.
    std::vector<std::pair<double, double>> runs;
};

// Of the input's sounding 10 ms frames (above -40 dBFS), the share in which
// the output, shifted back by `lagSamples`, holds a run of 1 ms or more below
// -80 dBFS where the input over the same samples is above -60 dBFS: a gap
// between grains that a listener hears as a click or dropout inside the voice.
inline Result silentRunsInSound(const std::vector<float>& input, const std::vector<float>& output,
                                int sampleRate, std::ptrdiff_t lagSamples)
{
    constexpr double frameSeconds = 0.01;
    constexpr double soundingDb = -40.0;
    constexpr float silent = 1.0e-4f; // -80 dBFS
    constexpr double quietInputDb = -60.0;
    const auto frame = static_cast<std::size_t>(frameSeconds * sampleRate);
    const auto shortestRun = static_cast<std::size_t>(0.001 * sampleRate);
    const std::size_t frames = input.size() / frame;
    // Marks each input-time sample the output leaves inside a long silent run.
    // A pause in the input (digital silence between words) is no gap.
    const auto quietInput = [&](std::size_t start, std::size_t end)
    {
        double sum = 0.0;
        for (std::size_t k = start; k < end; ++k)
            sum += static_cast<double>(input[k]) * input[k];
        return 10.0 * std::log10(sum / static_cast<double>(end - start) + 1e-15) < quietInputDb;
    };
    std::vector<char> inRun(input.size(), 0);
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    std::size_t runStart = 0, runLength = 0;
    const auto closeRun = [&](std::size_t end)
    {
        if (runLength >= shortestRun && !quietInput(runStart, end))
        {
            std::fill(inRun.begin() + static_cast<std::ptrdiff_t>(runStart),
                      inRun.begin() + static_cast<std::ptrdiff_t>(end), 1);
            runs.emplace_back(runStart, end);
        }
        runLength = 0;
    };
    for (std::size_t k = 0; k < input.size(); ++k)
    {
        const auto o = static_cast<std::ptrdiff_t>(k) + lagSamples;
        const bool quiet = o >= 0 && o < static_cast<std::ptrdiff_t>(output.size()) &&
                           std::abs(output[static_cast<std::size_t>(o)]) < silent;
        if (!quiet)
        {
            closeRun(k);
            continue;
        }
        if (runLength++ == 0)
            runStart = k;
    }
    closeRun(input.size());
    int sounding = 0, withRun = 0;
    std::vector<char> soundingFrame(frames + 1, 0);
    for (std::size_t f = 0; f < frames; ++f)
    {
        double sum = 0.0;
        bool run = false;
        for (std::size_t k = f * frame; k < (f + 1) * frame; ++k)
        {
            sum += static_cast<double>(input[k]) * input[k];
            run = run || inRun[k] != 0;
        }
        if (10.0 * std::log10(sum / static_cast<double>(frame) + 1e-15) <= soundingDb)
            continue;
        ++sounding;
        soundingFrame[f] = 1;
        withRun += run ? 1 : 0;
    }
    Result result;
    result.share = static_cast<double>(withRun) / std::max(1, sounding);
    for (const auto& [start, end] : runs)
    {
        bool touches = false;
        for (std::size_t f = start / frame; f <= std::min(frames, (end - 1) / frame); ++f)
            touches = touches || soundingFrame[f] != 0;
        if (touches)
            result.runs.emplace_back(static_cast<double>(start) / sampleRate,
                                     static_cast<double>(end - start) / sampleRate);
    }
    return result;
}
} // namespace vocalith::silentruns

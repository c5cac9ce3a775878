// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Prints the voice engine's cost on real speech: CPU seconds per second of
// audio for each Quality level at 44.1 and 48 kHz, with Classic and with
// refined pitch tracking (their ratio measured in the same run), the time to
// build an engine, and the delay of the converted voice. A fixed reference
// workload, timed in the same run, gives figures that compare across
// machines.
#include "BenchTiming.h"
#include "common/VectorOps.h"
#include "engine/VoiceEngine.h"
#include "support/TestData.h"
#include "support/VoiceAnalysis.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

using namespace vocalith;

using namespace benchtiming;

namespace
{
const char* qualityNames[] = {"Very Low", "Low", "Middle", "High", "Very High", "Ultimate"};

EngineConfig configFor(int quality, double rate, int block, bool refined = false)
{
    EngineSettings s;
    s.refinedPitch = refined;
    s.quality = static_cast<float>(quality);
    s.sampleRate = rate;
    s.blockSize = block;
    s.pitchRatio = 1.5f;
    return makeEngineConfig(s);
}

double cpuSecondsOfOnePass(const EngineConfig& config, const std::vector<float>& voice, int block)
{
    VoiceEngine engine(config);
    std::vector<float> out(static_cast<std::size_t>(block));
    const double start = threadCpuSeconds();
    for (std::size_t i = 0; i + static_cast<std::size_t>(block) <= voice.size(); i += block)
        engine.process(voice.data() + i, out.data(), block);
    return threadCpuSeconds() - start;
}

// CPU seconds the engine spends per second of audio with each algorithm,
// best of a few passes taken in turns, so that both see the same machine.
std::pair<double, double> cpuPerSecond(const EngineConfig& classic, const EngineConfig& refined,
                                       const std::vector<float>& voice, double rate, int block)
{
    double bestClassic = 1e9, bestRefined = 1e9;
    for (int pass = 0; pass < 5; ++pass)
    {
        bestClassic = std::min(bestClassic, cpuSecondsOfOnePass(classic, voice, block));
        bestRefined = std::min(bestRefined, cpuSecondsOfOnePass(refined, voice, block));
    }
    const double seconds = static_cast<double>(voice.size()) / rate;
    return {bestClassic / seconds, bestRefined / seconds};
}

// Delay of the converted voice behind the input, from their level envelopes.
double delayMilliseconds(const EngineConfig& config, const std::vector<float>& voice, int rate, int block)
{
    VoiceEngine engine(config);
    std::vector<float> out(voice.size());
    for (std::size_t i = 0; i + static_cast<std::size_t>(block) <= voice.size(); i += block)
        engine.process(voice.data() + i, out.data() + i, block);
    return 1000.0 * voiceanalysis::bestLagSeconds(voice, out, rate, 0.2);
}

// Wall time to build an engine (what a user waits for when a rebuild runs).
double buildMilliseconds(const EngineConfig& config)
{
    std::vector<double> times;
    for (int i = 0; i < 7; ++i)
    {
        const double start = wallSeconds();
        auto engine = std::make_unique<VoiceEngine>(config);
        times.push_back(wallSeconds() - start);
    }
    std::sort(times.begin(), times.end());
    return 1000.0 * times[times.size() / 2];
}

// Silent hops skip the pitch analysis, so leading and trailing silence would
// flatter the figures: keep the stretch from the first to the last loud 10 ms.
std::vector<float> withoutSilentEnds(const std::vector<float>& samples, int rate)
{
    const std::size_t frame = static_cast<std::size_t>(rate / 100);
    std::size_t first = samples.size(), last = 0;
    for (std::size_t start = 0; start + frame <= samples.size(); start += frame)
    {
        const float rms =
            std::sqrt(vec::dotProduct(&samples[start], &samples[start], static_cast<int>(frame)) /
                      static_cast<float>(frame));
        if (rms > 0.01f) // -40 dBFS
        {
            first = std::min(first, start);
            last = start + frame;
        }
    }
    if (first >= last)
        return samples;
    return {samples.begin() + static_cast<std::ptrdiff_t>(first),
            samples.begin() + static_cast<std::ptrdiff_t>(last)};
}

std::vector<float> recordingAt(int rate)
{
    const char* name = rate == 44100 ? "de_male_thorsten_1386ecbb.wav" : "en_male_ptdb_M01_sa1.wav";
    auto recording = testdata::readPcm16Wav(name);
    if (recording.sampleRate != rate)
        throw std::runtime_error(std::string(name) + " is not at the expected rate");
    return withoutSilentEnds(recording.samples, rate);
}
} // namespace

int main()
{
    vec::initialise();
    const int block = 512;
    const double reference = referenceSeconds();
    std::printf("Voice engine on real speech (silent ends cut), block %d, pitch ratio 1.5\n", block);
    std::printf("reference workload: %.4f s CPU\n\n", reference);
    std::printf("%-6s %-10s %5s %4s | %12s %10s %10s | %12s %10s | %9s\n", "rate", "quality", "hop", "F",
                "CPU s per s", "x realtime", "/reference", "refined CPU", "/classic", "build ms");
    for (const int rate : {44100, 48000})
    {
        const auto voice = recordingAt(rate);
        for (int quality = 0; quality <= 5; ++quality)
        {
            const EngineConfig config = configFor(quality, rate, block);
            const auto [cpu, refinedCpu] =
                cpuPerSecond(config, configFor(quality, rate, block, true), voice, rate, block);
            const double build = buildMilliseconds(config);
            std::printf("%-6d %-10s %5d %4d | %12.4f %10.1f %10.3f | %12.4f %10.2f | %9.2f\n", rate,
                        qualityNames[quality], config.hop, 1 << config.oversamplingOrder, cpu, 1.0 / cpu,
                        cpu / reference, refinedCpu, refinedCpu / cpu, build);
        }
    }

    std::printf("\nDelay of the converted voice (level envelopes cross-correlated), pitch ratio 1.5\n");
    std::printf("%-6s %-10s | %10s %10s\n", "rate", "quality", "classic ms", "refined ms");
    for (const int rate : {44100, 48000})
    {
        const auto voice = recordingAt(rate);
        for (const int quality : {0, 3, 5})
            std::printf("%-6d %-10s | %10.1f %10.1f\n", rate, qualityNames[quality],
                        delayMilliseconds(configFor(quality, rate, block), voice, rate, block),
                        delayMilliseconds(configFor(quality, rate, block, true), voice, rate, block));
    }
    return 0;
}

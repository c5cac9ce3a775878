// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// start-phase-spread [--quality N] [--steps N] [--step N] [--silence S] [--block-sizes 128,256,512]:
// how much the accuracy of one short live take depends on when the speech
// starts. The live latency test's take (PTDB male, 2 to 7 s, after the
// probe's second of silence; low latency, refined tracking, pitch x1.5) goes
// through a processor in the app's state offline, with `offset` more samples
// of silence before it that the processor alone sees (an app started that
// much earlier, S seconds plus step * k), and is measured as a live take:
// only the engine's phase at the speech's start changes. Prints, per block
// size, the spread of within 2 % over the offsets, and how often the check
// "best of three takes within 2 points of one reference take" would fail if
// every take drew from that spread, and "... within 2 points of the mean". --step 0: steps of the block size,
// as a live take's silence is whole device periods.
#include "support/LiveLatency.h"
#include "support/TestData.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

namespace
{
constexpr int rate = 48000;

struct Options
{
    float quality = 3.0f;
    int steps = 128;      // offsets base, base + step, base + 2 step, ...
    int step = 8;         // samples; 0: the block size
    double silence = 0.0; // seconds: the base
    std::vector<int> blockSizes{128, 256, 512};
};

// The share of (reference, three takes) draws from `spread` in which the
// best of the three falls more than two points below the reference.
double failureOfBestOfThree(const std::vector<double>& spread)
{
    std::vector<double> sorted = spread;
    std::sort(sorted.begin(), sorted.end());
    const auto n = static_cast<double>(sorted.size());
    double failure = 0.0;
    for (const double reference : sorted)
    {
        // P(one take < reference - 0.02), cubed: all three below.
        const auto below = std::lower_bound(sorted.begin(), sorted.end(), reference - 0.02 - 1e-9);
        const double p = static_cast<double>(below - sorted.begin()) / n;
        failure += p * p * p;
    }
    return failure / n;
}

// The share of draws of three takes from `spread` all more than two points
// below the spread's mean.
double failureAgainstTheMean(const std::vector<double>& spread, double mean)
{
    const auto below = std::count_if(spread.begin(), spread.end(), [&](double x) { return x < mean - 0.02; });
    const double p = static_cast<double>(below) / static_cast<double>(spread.size());
    return p * p * p;
}

void printSpread(int blockSize, const std::vector<double>& spread)
{
    std::vector<double> sorted = spread;
    std::sort(sorted.begin(), sorted.end());
    const auto n = sorted.size();
    const double mean = std::accumulate(sorted.begin(), sorted.end(), 0.0) / static_cast<double>(n);
    double variance = 0.0;
    for (const double x : sorted)
        variance += (x - mean) * (x - mean);
    const double sd = std::sqrt(variance / static_cast<double>(n));
    std::printf("| %d | %zu | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f | %.1f | %.4f |\n", blockSize, n,
                100.0 * sorted.front(), 100.0 * sorted[n / 4], 100.0 * mean, 100.0 * sorted[3 * n / 4],
                100.0 * sorted.back(), 100.0 * sd, 100.0 * failureOfBestOfThree(spread),
                100.0 * failureAgainstTheMean(spread, mean));
}

std::vector<int> parseList(const std::string& text)
{
    std::vector<int> values;
    std::size_t start = 0;
    while (start < text.size())
    {
        const auto comma = text.find(',', start);
        values.push_back(std::stoi(text.substr(start, comma - start)));
        start = comma == std::string::npos ? text.size() : comma + 1;
    }
    return values;
}
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    Options options;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string a = argv[i];
        if (a == "--quality")
            options.quality = std::stof(argv[i + 1]);
        else if (a == "--steps")
            options.steps = std::stoi(argv[i + 1]);
        else if (a == "--step")
            options.step = std::stoi(argv[i + 1]);
        else if (a == "--silence")
            options.silence = std::stod(argv[i + 1]);
        else if (a == "--block-sizes")
            options.blockSizes = parseList(argv[i + 1]);
        else
        {
            std::fprintf(stderr,
                         "usage: start-phase-spread [--quality N] [--steps N] [--step N] [--silence S] "
                         "[--block-sizes 128,256,512]\n");
            return 2;
        }
    }
    const auto voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, 5.0);
    std::printf("Within 2 %% of x1.5 at Quality %d over %d start offsets of %.2f s plus steps of %s, per "
                "block size; the last column: how often the best of three takes falls 2 points below one "
                "reference take drawn from the same spread, and below the spread's mean\n\n",
                static_cast<int>(options.quality), options.steps, options.silence,
                options.step > 0 ? (std::to_string(options.step) + " samples").c_str() : "the block size");
    std::printf("| block | takes | min | 25 %% | mean | 75 %% | max | sd | fails against one take %% | "
                "fails against the mean %% |\n|---|---|---|---|---|---|---|---|---|---|\n");
    std::vector<std::vector<double>> spreads;
    for (const int blockSize : options.blockSizes)
    {
        std::vector<double> spread;
        const int step = options.step > 0 ? options.step : blockSize;
        const int base = static_cast<int>(options.silence * rate);
        for (int k = 0; k < options.steps; ++k)
            spread.push_back(
                liveapp::convertOffline({liveapp::Server::jackSync, blockSize, options.quality, true}, voice,
                                        base + step * k)
                    .within2);
        printSpread(blockSize, spread);
        std::fflush(stdout);
        spreads.push_back(spread);
    }
    std::printf("\nPer offset (steps: within 2 %% per block size)\n");
    for (int k = 0; k < options.steps; ++k)
    {
        std::printf("%d:", k);
        for (const auto& spread : spreads)
            std::printf(" %.1f", 100.0 * spread[static_cast<std::size_t>(k)]);
        std::printf("\n");
    }
    return 0;
}

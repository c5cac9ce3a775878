// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Per-hop cost of the resynthesis chain at the "Ultimate" sizes (48 kHz, hop
// 16, factor 16, F0 range 50..800 Hz): oversampler, grain synthesizer and
// frame resampler run on recorded speech with its reference F0 track, for
// several pitch and formant settings. Prints mean nanoseconds per hop per
// stage and the CPU seconds each stage needs per second of audio.
#include "engine/FrameResampler.h"
#include "engine/GrainSynthesizer.h"
#include "engine/Oversampler.h"

#include "support/TestData.h"

#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace vocalith;

namespace
{
using Clock = std::chrono::steady_clock;

constexpr float sampleRate = 48000.0f;
constexpr int hop = 16;
constexpr int stages = 4;
// Each of the oversampler's stages doubles the rate: 1 << 4 = 16, so a hop of 16 samples becomes
// 256.
constexpr int factor = 1 << stages;
constexpr int baseOrder = 10;
constexpr float lowestF0 = 50.0f;
constexpr float highestF0 = 800.0f;

struct Setting
{
    const char* name;
    float pitchRatio;
    float formantRatio;
};

// Seconds summed over all hops of one setting; main turns them into means.
struct Timing
{
    double oversampler = 0.0, synthesizer = 0.0, resampler = 0.0;
};

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Builds a fresh chain for each setting, so no filter or grain state carries over from the one
// before. Each hop passes through the three stages in order, and neighbouring stages share a time
// stamp, so the clock's own small cost falls inside the figures. The clock measures elapsed time:
// a moment when the thread is not running counts too. The track must not be empty.
Timing runSetting(const Setting& setting, const std::vector<float>& speech, const std::vector<float>& track,
                  int hops)
{
    Oversampler oversampler({hop, stages, sampleRate});
    GrainSynthesizer::Parameters parameters;
    parameters.blockLength = factor * hop;
    // In samples at the internal rate: (16 << 10) / 2 = 8192, which at 768 kHz is about 10.7 ms,
    // or 512 samples at 48 kHz.
    parameters.markDelay = (factor << baseOrder) / 2;
    parameters.internalRate = static_cast<int>(factor * sampleRate);
    parameters.synthesisRatioMin = 0.75f;
    parameters.synthesisRatioMax = 2.0f;
    parameters.f0Range = {lowestF0, highestF0};
    GrainSynthesizer synthesizer(parameters);
    FrameResampler resampler({hop});
    // Mark ratio times stretch gives the pitch ratio back: pitch 2.0 with formant 0.75 sets marks
    // at 2.667 and stretch at 0.75.
    synthesizer.setMarkRatio(setting.pitchRatio / setting.formantRatio);
    synthesizer.setStretch(setting.formantRatio);

    std::vector<float> upsampled(static_cast<std::size_t>(factor * hop));
    // Sized once for the longest output, as the length m differs from hop to hop.
    std::vector<float> synthesized(static_cast<std::size_t>(synthesizer.getOutputCapacity()));
    std::vector<float> out(static_cast<std::size_t>(hop));
    Timing total;
    double checksum = 0.0;
    for (int h = 0; h < hops; ++h)
    {
        // The modulus keeps a whole hop readable from the start position; the recording must be
        // longer than one hop.
        const std::size_t at = (static_cast<std::size_t>(h) * hop) % (speech.size() - hop);
        const auto frame = static_cast<std::size_t>((static_cast<double>(at) / sampleRate - 0.020) / 0.010);
        // Past the track's end its last value holds.
        const float f0 = track[std::min(frame, track.size() - 1)];

        const auto t0 = Clock::now();
        oversampler.process(speech.data() + at, upsampled.data());
        const auto t1 = Clock::now();
        int m = 0;
        synthesizer.synthesize(upsampled.data(), f0, synthesized.data(), m);
        const auto t2 = Clock::now();
        // Inside the timed span, so the resampler's figure includes the cost of changing length.
        if (m != resampler.getInputLength())
            resampler.setInputLength(m);
        resampler.resample(synthesized.data(), out.data());
        const auto t3 = Clock::now();

        total.oversampler += seconds(t0, t1);
        total.synthesizer += seconds(t1, t2);
        total.resampler += seconds(t2, t3);
        checksum += out[0];
    }
    // Printing depends on the sum, which keeps the chain's output in use.
    if (checksum == 12345.678)
        std::printf("(checksum)\n");
    return total;
}
} // namespace

int main()
{
    // The audio callback runs with denormals flushed to zero; so does this.
    _mm_setcsr(_mm_getcsr() | 0x8040);
    const testdata::Recording speech = testdata::readPcm16Wav("en_male_ptdb_M01_sa1.wav");
    const std::vector<float> track =
        testdata::heldReferenceF0("en_male_ptdb_M01_sa1.f0", lowestF0, highestF0);
    const int hops = static_cast<int>(speech.samples.size() / hop); // the whole 8.4 s recording
    const double audioSeconds = static_cast<double>(hops) * hop / sampleRate;

    const Setting settings[] = {
        {"pitch 1.0, formant 1.0", 1.0f, 1.0f},
        {"pitch 2.0, formant 2.0", 2.0f, 2.0f},
        {"pitch 2.0, formant 0.75", 2.0f, 0.75f},
        {"pitch 0.75, formant 2.0", 0.75f, 2.0f},
    };
    std::printf(
        "Ultimate sizes: hop %d at %.0f Hz, factor %d, synthesizer block %d, %d hops (%.2f s of audio)\n",
        hop, static_cast<double>(sampleRate), factor, factor * hop, hops, audioSeconds);
    std::printf("%-26s %14s %14s %14s %12s\n", "setting", "oversampler", "synthesizer", "resampler",
                "CPU s / s");
    for (const Setting& s : settings)
    {
        const Timing t = runSetting(s, speech.samples, track, hops);
        // Total seconds to mean nanoseconds per hop. A hop lasts 333 µs, so 33,333 ns per hop
        // reads as 0.1 in the last column.
        const double perHop = 1e9 / hops;
        std::printf("%-26s %11.0f ns %11.0f ns %11.0f ns %12.4f\n", s.name, t.oversampler * perHop,
                    t.synthesizer * perHop, t.resampler * perHop,
                    (t.oversampler + t.synthesizer + t.resampler) / audioSeconds);
    }
    return 0;
}

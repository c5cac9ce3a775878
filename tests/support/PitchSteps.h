// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/TestData.h"
#include "support/VoiceAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// Pitch stepped between x1.5 and x2 inside the vowels of a man's voice, as a
// host's automation steps it, and how soon the output's F0 follows each
// step. The processor's tests play the steps through the processor, the
// plug-ins' tests through a hosted plug-in; both judge them here.
namespace pitchsteps
{
inline constexpr int rate = 48000;
// Fine F0 frames (1 ms) resolve the transition.
inline constexpr double frame = 0.001;

struct Voice
{
    std::vector<float> samples;
    std::vector<float> f0;     // its F0 track, `frame` apart
    std::vector<double> steps; // seconds into its vowels where Pitch steps
};

// At least three steps, each 50 ms into a voiced run of 110 ms or more.
inline Voice voiceWithSteps()
{
    Voice voice;
    voice.samples = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.8, 3.7);
    voice.f0 = voiceanalysis::f0Track(voice.samples, rate, frame, 65.0f, 1000.0f);
    voice.steps = voiceanalysis::timesIntoVoicedRuns(voice.f0, frame, 0.11, 0.05);
    return voice;
}

// The steps alternate: up to x2 first, then down to x1.5, from x1.5.
inline double ratioAfter(std::size_t step) { return step % 2 == 0 ? 2.0 : 1.5; }
inline double ratioBefore(std::size_t step) { return ratioAfter(step) == 2.0 ? 1.5 : 2.0; }
// The normalised Pitch parameter that gives ratioAfter(step).
inline float pitchValueAfter(std::size_t step) { return ratioAfter(step) == 2.0 ? 1.0f : 0.75f; }

// The output's F0 (its latency taken off, so aligned with the voice) reaches
// each step's new ratio within 20 ms of `at[step]`, the time the step took
// effect in the voice; prints each as "<what>: ..." for the run's record.
inline void expectEachStepHeardWithin20Ms(const Voice& voice, const std::vector<float>& aligned,
                                          const std::vector<double>& at, const std::string& what)
{
    const auto outTrack = voiceanalysis::f0Track(aligned, rate, frame, 97.5f, 1200.0f);
    for (std::size_t step = 0; step < at.size(); ++step)
    {
        const auto response = voiceanalysis::stepResponse(
            voice.f0, outTrack, frame, at[step], ratioBefore(step), ratioAfter(step), 0.05, 0.03, 0.1);
        std::printf("    %s: x%.1f to x%.1f at %.3f s reached %+.0f ms\n", what.c_str(), ratioBefore(step),
                    ratioAfter(step), at[step], response.reached * 1000.0);
        EXPECT_LE(std::abs(response.reached), 0.020)
            << what << ", step " << step << " at " << at[step] << " s";
    }
}
} // namespace pitchsteps

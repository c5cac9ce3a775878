// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/MarkAligner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

using namespace vocalith;

namespace
{
constexpr int rate = 48000;
constexpr double twoPi = 6.283185307179586;

// A vowel-like voice whose F0 glides exponentially from f0Start to f0End:
// five harmonics falling off, so the second harmonic is strong but the first
// still dominates. Returns the samples and, per sample, the cycle count so
// far (the phase in cycles), from which true periods and cycle points follow.
struct Glide
{
    std::vector<float> samples;
    std::vector<double> cycles;
};

Glide glide(double f0Start, double f0End, int count)
{
    Glide g;
    g.samples.resize(static_cast<std::size_t>(count));
    g.cycles.resize(static_cast<std::size_t>(count));
    double phase = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const double f = f0Start * std::pow(f0End / f0Start, static_cast<double>(i) / count);
        double v = 0.0;
        for (int h = 1; h <= 5; ++h)
            v += std::sin(twoPi * h * phase + 0.3 * h) * (h == 2 ? 0.8 : 1.0 / h);
        g.samples[static_cast<std::size_t>(i)] = static_cast<float>(0.3 * v);
        g.cycles[static_cast<std::size_t>(i)] = phase;
        phase += f / rate;
    }
    return g;
}

MarkAligner::Parameters parameters()
{
    MarkAligner::Parameters p;
    p.shortestPeriod = rate / 800;
    p.longestPeriod = rate / 50;
    p.stride = 1;
    p.coarseStride = rate / 8000;
    return p;
}

// The true period at sample i: samples per cycle there.
double truePeriodAt(const Glide& g, int i)
{
    return 1.0 / (g.cycles[static_cast<std::size_t>(i) + 1] - g.cycles[static_cast<std::size_t>(i)]);
}
} // namespace

// Whatever the prediction - right, a glide behind, an octave too low (the
// sub-harmonic a spectral detector may lock onto) or an octave too high -
// each mark lands one true period after the last, on the same point of the
// cycle, and the measured period follows the glide.
TEST(MarkAligner, MarksFollowAGlidingCycleWhateverThePrediction)
{
    const Glide voice = glide(110.0, 150.0, rate);
    const MarkAligner::Window window{voice.samples.data(), static_cast<int>(voice.samples.size()), 0};
    const int end = static_cast<int>(voice.samples.size());

    for (const double predictionFactor : {1.0, 1.15, 2.0, 0.5})
    {
        SCOPED_TRACE(testing::Message() << "prediction x" << predictionFactor);
        MarkAligner aligner(parameters());
        int mark = 2000;
        double worstPeriodError = 0.0;
        double worstCycleDrift = 0.0;
        for (int k = 0; k < 60; ++k)
        {
            const float predicted = static_cast<float>(truePeriodAt(voice, mark) * predictionFactor);
            const MarkAligner::Mark next = aligner.findNextMark(window, end, mark, predicted);
            ASSERT_GT(next.similarity, 0.9f) << "mark " << k;
            const double cyclesBetween = voice.cycles[static_cast<std::size_t>(next.position)] -
                                         voice.cycles[static_cast<std::size_t>(mark)];
            worstCycleDrift = std::max(worstCycleDrift, std::abs(cyclesBetween - 1.0));
            const double truePeriod = truePeriodAt(voice, (mark + next.position) / 2);
            worstPeriodError = std::max(worstPeriodError, std::abs(next.period / truePeriod - 1.0));
            mark = next.position;
        }
        EXPECT_LT(worstCycleDrift, 0.01) << "a mark left its point of the cycle";
        EXPECT_LT(worstPeriodError, 0.003);
        EXPECT_NEAR(aligner.getMeasuredPeriod(), truePeriodAt(voice, mark), 0.01 * truePeriodAt(voice, mark));
    }
}

// Noise and silence have no cycle: the mark falls where the prediction puts
// it, as a phase-driven mark would, and nothing counts as measured.
TEST(MarkAligner, WithoutACycleTheMarkFollowsThePrediction)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> noise(static_cast<std::size_t>(rate / 2));
    for (auto& v : noise)
        v = uniform(random);
    const std::vector<float> silence(noise.size(), 0.0f);

    const std::vector<float>* signals[] = {&noise, &silence};
    for (const std::vector<float>* signal : signals)
    {
        MarkAligner aligner(parameters());
        const MarkAligner::Window window{signal->data(), static_cast<int>(signal->size()), 0};
        const MarkAligner::Mark next = aligner.findNextMark(window, window.length, 5000, 321.4f);
        EXPECT_EQ(next.position, 5321);
        EXPECT_FLOAT_EQ(next.period, 321.4f);
        EXPECT_EQ(next.similarity, 0.0f);
        EXPECT_EQ(aligner.getMeasuredPeriod(), 0.0f);
    }
}

// A detector estimate held from a fricative, far above a low voice, lets the
// search run when the window holds only a sliver past the mark. The cycles
// behind the mark still show the voice's period: the mark falls that period
// on, and the period counts as measured, so the next search waits for a
// whole cycle instead of repeating the stale prediction for good.
TEST(MarkAligner, AStalePredictionWithTheNextCycleOutOfViewTakesThePeriodBehind)
{
    const Glide voice = glide(80.0, 80.0, rate / 4);
    const float period = static_cast<float>(rate) / 80.0f;
    const float stalePrediction = static_cast<float>(rate) / 683.0f;
    const int lastMark = 6000;
    const int end = lastMark + static_cast<int>(1.2f * stalePrediction) + 1;
    const MarkAligner::Window window{voice.samples.data(), static_cast<int>(voice.samples.size()), 0};
    for (const bool lookBack : {false, true})
    {
        SCOPED_TRACE(testing::Message() << "lookBack " << lookBack);
        MarkAligner::Parameters p = parameters();
        p.lookBack = lookBack;
        MarkAligner aligner(p);
        const MarkAligner::Mark next = aligner.findNextMark(window, end, lastMark, stalePrediction, false);
        EXPECT_NEAR(next.period, period, 0.01f * period);
        EXPECT_EQ(next.position, lastMark + static_cast<int>(std::lround(next.period)));
        EXPECT_GE(next.similarity, MarkAligner::matchThreshold);
        EXPECT_NEAR(aligner.getMeasuredPeriod(), period, 0.01f * period);
    }
}

// A cycle that matches nothing ends the continuity: the period measured
// before a pause must not steer the marks of the next voiced stretch.
TEST(MarkAligner, AnUnmatchedCycleForgetsTheMeasuredPeriod)
{
    Glide voice = glide(120.0, 120.0, rate / 4);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    for (int i = 0; i < rate / 4; ++i)
        voice.samples.push_back(uniform(random));
    const MarkAligner::Window window{voice.samples.data(), static_cast<int>(voice.samples.size()), 0};
    MarkAligner aligner(parameters());
    int mark = 2000;
    for (int k = 0; k < 10; ++k)
        mark = aligner.findNextMark(window, window.length, mark, 400.0f).position;
    EXPECT_NEAR(aligner.getMeasuredPeriod(), 400.0f, 2.0f);

    const MarkAligner::Mark inNoise = aligner.findNextMark(window, window.length, rate / 4 + 3000, 400.0f);
    EXPECT_EQ(inNoise.similarity, 0.0f);
    EXPECT_EQ(aligner.getMeasuredPeriod(), 0.0f);
}

// A strong second harmonic makes half the period match nearly as well as the
// period. Without a fresh measurement the shorter period wins (the detector
// may sit on a sub-harmonic); a voiced prediction that the waveform confirms
// keeps the full period.
TEST(MarkAligner, AVoicedPredictionKeepsThePeriodTheWaveformConfirms)
{
    std::vector<float> voice(static_cast<std::size_t>(rate / 2));
    for (std::size_t i = 0; i < voice.size(); ++i)
    {
        const double t = static_cast<double>(i) / rate;
        voice[i] = static_cast<float>(0.15 * std::sin(twoPi * 100.0 * t) + std::sin(twoPi * 200.0 * t + 1.0));
    }
    const MarkAligner::Window window{voice.data(), static_cast<int>(voice.size()), 0};
    for (const bool voiced : {false, true})
    {
        SCOPED_TRACE(testing::Message() << "voiced prediction " << voiced);
        MarkAligner aligner(parameters());
        const MarkAligner::Mark next = aligner.findNextMark(window, window.length, 4000, 480.0f, voiced);
        EXPECT_NEAR(next.period, voiced ? 480.0f : 240.0f, 5.0f);
    }
}

// Marks that slipped onto three cycles (an onset read at a third of its F0)
// hold there by continuity; a prediction at a third of that period, even a
// held one, brings them back to one cycle. Without it the third is not tried:
// a strong third harmonic could pass for the cycle.
TEST(MarkAligner, APredictionAtAThirdOfTheMatchedPeriodBringsTheMarksBackToOneCycle)
{
    const Glide voice = glide(300.0, 330.0, rate);
    const MarkAligner::Window window{voice.samples.data(), static_cast<int>(voice.samples.size()), 0};
    const int mark = 4000;
    const float cycle = static_cast<float>(truePeriodAt(voice, mark));

    MarkAligner aligner(parameters());
    const MarkAligner::Mark threeCycles = aligner.findNextMark(window, window.length, mark, 3.0f * cycle);
    ASSERT_NEAR(threeCycles.period, 3.0f * cycle, 0.02f * cycle);

    const MarkAligner::Mark next = aligner.findNextMark(window, window.length, threeCycles.position, cycle);
    EXPECT_NEAR(next.period, truePeriodAt(voice, threeCycles.position), 0.01 * cycle);
    EXPECT_GT(next.similarity, 0.9f);
}

// Marks that locked onto two cycles at an onset hold there by continuity
// where two cycles match a shade better than one (a faint sub-harmonic, as
// in creak). A fresh detection at the one-cycle period weighs as much as
// that continuity and brings them back to one cycle.
TEST(MarkAligner, AFreshDetectionAtHalfTheMatchedPeriodBringsTheMarksBackToOneCycle)
{
    std::vector<float> voice(static_cast<std::size_t>(rate / 2));
    for (std::size_t i = 0; i < voice.size(); ++i)
    {
        const double t = static_cast<double>(i) / rate;
        voice[i] = static_cast<float>(std::sin(twoPi * 200.0 * t + 1.0) + 0.5 * std::sin(twoPi * 400.0 * t) +
                                      0.05 * std::sin(twoPi * 100.0 * t));
    }
    const MarkAligner::Window window{voice.data(), static_cast<int>(voice.size()), 0};
    MarkAligner aligner(parameters());
    const MarkAligner::Mark twoCycles = aligner.findNextMark(window, window.length, 4000, 480.0f, true);
    ASSERT_NEAR(twoCycles.period, 480.0f, 2.0f);

    const MarkAligner::Mark next =
        aligner.findNextMark(window, window.length, twoCycles.position, 240.0f, true);
    EXPECT_NEAR(next.period, 240.0f, 2.0f);
    EXPECT_NEAR(aligner.findNextMark(window, window.length, next.position, 240.0f, true).period, 240.0f,
                2.0f);
}

// A voice whose second harmonic dominates (a vowel whose first formant sits
// near 2 F0, as at an onset after a fricative) matches fairly at half its
// period, and a detector reading an octave high points there. Two periods on
// it repeats far better: the marks take the whole cycle, looking ahead or back.
TEST(MarkAligner, AHalfCycleThatRepeatsFarWorseThanTheWholeGivesWayToIt)
{
    std::vector<float> voice(static_cast<std::size_t>(rate / 2));
    for (std::size_t i = 0; i < voice.size(); ++i)
    {
        const double t = static_cast<double>(i) / rate;
        voice[i] = static_cast<float>(0.45 * std::sin(twoPi * 100.0 * t) + std::sin(twoPi * 200.0 * t + 1.0));
    }
    const MarkAligner::Window window{voice.data(), static_cast<int>(voice.size()), 0};
    for (const bool lookBack : {false, true})
    {
        SCOPED_TRACE(testing::Message() << "lookBack " << lookBack);
        MarkAligner::Parameters p = parameters();
        p.lookBack = lookBack;
        MarkAligner aligner(p);
        int mark = 4000;
        for (int k = 0; k < 3; ++k)
        {
            const MarkAligner::Mark next = aligner.findNextMark(window, window.length, mark, 240.0f, true);
            EXPECT_NEAR(next.period, 480.0f, 2.0f);
            mark = next.position;
        }
        EXPECT_NEAR(aligner.getMeasuredPeriod(), 480.0f, 2.0f);
    }
}

// The window is circular and the search never reads at or past `end`, even
// for the longest period with the mark right before it.
TEST(MarkAligner, ReadsThroughTheWrapAndNotPastTheEnd)
{
    const Glide voice = glide(200.0, 200.0, 4800);
    // Rotate by 1000: position p of the window is voice sample p.
    std::vector<float> rotated(voice.samples.size());
    for (std::size_t i = 0; i < rotated.size(); ++i)
        rotated[(i + 1000) % rotated.size()] = voice.samples[i];
    const MarkAligner::Window window{rotated.data(), static_cast<int>(rotated.size()), 1000};

    MarkAligner aligner(parameters());
    const MarkAligner::Mark next = aligner.findNextMark(window, 3000, 2500, 240.0f);
    EXPECT_NEAR(next.period, 240.0f, 0.5f);

    // Poison everything from `end` on: the result must not change.
    std::vector<float> poisoned = rotated;
    for (int p = 3000; p < window.length; ++p)
        poisoned[static_cast<std::size_t>((p + 1000) % window.length)] = 1e6f;
    MarkAligner again(parameters());
    const MarkAligner::Mark same =
        again.findNextMark({poisoned.data(), window.length, 1000}, 3000, 2500, 240.0f);
    EXPECT_EQ(same.position, next.position);
    EXPECT_FLOAT_EQ(same.period, next.period);
}

TEST(MarkAligner, RejectsMeaninglessParameters)
{
    MarkAligner::Parameters p = parameters();
    p.stride = 0;
    EXPECT_THROW(MarkAligner{p}, std::invalid_argument);
    p = parameters();
    p.longestPeriod = p.shortestPeriod - 1;
    EXPECT_THROW(MarkAligner{p}, std::invalid_argument);
}

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/GrainSynthesizer.h"

#include "common/Buffers.h"
#include "common/VectorOps.h"
#include "support/TestData.h"
#include "tests/engine/LiteralVectorOps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <type_traits>
#include <vector>

using namespace vocalith;

namespace
{
// Tests the grain synthesizer in two ways: by properties of its output, such as sample counts,
// delay, period and silence, and by comparison with ReferenceSynthesizer, a plain version of the
// same algorithm. A SynthSetup describes a configuration for both classes. runHops() feeds either
// one hop by hop and gathers output, counts and half-lengths, which correlation(), bestLag() and
// rms() then measure. Both classes carry marks, phases and fractions from hop to hop, so hops must
// be fed in order and a comparison needs two fresh objects given the same settings.
struct SynthSetup
{
    int blockLength;
    int markDelay;
    int internalRate;
    float lowestF0 = 50.0f;
    float highestF0 = 800.0f;
};

// 44.1 kHz without oversampling: hop 512, half of the 1024-sample analysis window.
const SynthSetup plain441{512, 512, 44100};
// "Ultimate" at 48 kHz: hop 16, factor 16.
const SynthSetup ultimate48{256, 8192, 768000};

// The stretch limit of 2 set here makes the output capacity twice the block length.
// ReferenceSynthesizer has the same factor built in as Q = 2 * n, so the two must change together.
GrainSynthesizer makeSynthesizer(const SynthSetup& s)
{
    GrainSynthesizer::Parameters p;
    p.blockLength = s.blockLength;
    p.markDelay = s.markDelay;
    p.internalRate = s.internalRate;
    p.synthesisRatioMin = 0.75f;
    p.synthesisRatioMax = 2.0f;
    p.f0Range = {s.lowestF0, s.highestF0};
    return GrainSynthesizer(p);
}

// The straightforward form of the algorithm: unroll the whole history every
// hop, compute each Hann window directly and shift the whole accumulator
// through a scratch buffer. The production class must give the same results
// within float rounding.
class ReferenceSynthesizer
{
public:
    // Initializers run in the order of the declarations below, so P has to follow Rs, and T and H
    // have to follow P. For plain441, P = 882, Q = 1024 and both T and H are 2788. lastMark starts
    // G samples beyond the first place a mark can fall, which makes the first spacing negative.
    explicit ReferenceSynthesizer(const SynthSetup& s)
        : n(s.blockLength), G(s.markDelay), Rs(s.internalRate),
          P(static_cast<int>(std::ceil(static_cast<float>(Rs) / s.lowestF0))), Q(2 * n), T(Q + 2 * P),
          H(2 * P + n + G), lastMark(2 * P + G), lastF0((s.lowestF0 + s.highestF0) * 0.5f),
          lastSynthesisF0(lastF0), grain(static_cast<std::size_t>(2 * P)),
          accumulator(static_cast<std::size_t>(T)), scratch(static_cast<std::size_t>(T)),
          history(static_cast<std::size_t>(H)), unrolled(static_cast<std::size_t>(H)),
          incA(static_cast<std::size_t>(n)), incS(static_cast<std::size_t>(Q + 1))
    {
    }

    float markRatio = 1.0f;
    float stretch = 1.0f;

    int grainHalfLength() const { return h; }

    // Each input sample advances the analysis phase, which may cut a new grain, and then the
    // outputs due by that sample advance the synthesis phase, which may add the current grain to
    // the accumulator. Finally the first m accumulated samples are emitted and the marks and
    // accumulator are shifted for the next hop.
    void synthesize(const float* x, float f, float* y, int& count)
    {
        // The fraction lost by truncation is carried on: n = 30 at stretch 0.75 gives 22.5, so 22
        // samples and a carry of 0.5, then 23 and a carry of 0.
        const float exact = static_cast<float>(n) * stretch + carry;
        const int m = static_cast<int>(exact);
        count = m;
        // Writing comes first, so the newest sample j of this hop sits at 2P + G + j in the
        // unrolled history. Marks are placed at 2P + j, which is G samples older.
        history.write(x, n);
        history.readInOrder(unrolled.data());
        const float invRs = 1.0f / static_cast<float>(Rs);
        // Increments are in cycles per sample and start from the previous hop's F0. The new F0 is
        // approached over the hop and reached at the start of the next one, so the phase has no
        // sudden change of speed.
        vec::ramp(incA.data(), n, lastF0 * invRs, ((f - lastF0) / static_cast<float>(n)) * invRs);
        const float g = f * markRatio;
        // Spread over m outputs instead of n inputs, because the synthesis phase advances once per
        // output sample.
        vec::ramp(incS.data(), m, lastSynthesisF0 * invRs,
                  ((g - lastSynthesisF0) / static_cast<float>(m)) * invRs);
        int i = 0;
        for (int j = 0; j < n; ++j)
        {
            float a = phaseA + incA[static_cast<std::size_t>(j)];
            // A mark is an upward crossing of 0.5. Taking off a whole cycle afterwards leaves the
            // phase near -0.5, so the next mark comes one period later.
            if (phaseA < 0.5f && a >= 0.5f)
            {
                // The grain is centred on the previous mark and reaches to the new one, so its
                // right half is already in the history. P bounds it to the grain buffer of 2P
                // samples, and lastMark keeps its start, lastMark - h, from going below 0.
                h = std::min({2 * P + j - lastMark, P, lastMark});
                if (h > 0)
                {
                    vec::copy(unrolled.data() + lastMark - h, grain.data(), 2 * h);
                    literalOps::multiplyByHannWindow(grain.data(), 2 * h);
                }
                a -= 1.0f;
                lastMark = 2 * P + j;
            }
            phaseA = a;
            // Outputs due after input j + 1. For the last j this is the same expression as m, so
            // the loop below produces exactly m samples. At stretch 2 it runs twice per input; at
            // 0.75 some inputs yield no output.
            const int e = static_cast<int>(static_cast<float>(j + 1) * stretch + carry);
            while (i < e)
            {
                float s = phaseS + incS[static_cast<std::size_t>(i)];
                if (phaseS < 0.5f && s >= 0.5f)
                {
                    // The grain is centred P samples ahead of output i. As h is at most P, it
                    // starts at or after 0, and it ends at P + h + i, within T. A grain is used
                    // again if synthesis marks come faster than analysis marks, and passed over if
                    // they come slower.
                    if (h > 0)
                        vec::addInPlace(grain.data(), accumulator.data() + P - h + i, 2 * h);
                    s -= 1.0f;
                }
                phaseS = s;
                ++i;
            }
        }
        // The next write moves the history by n samples, so the mark's index has to move with it.
        lastMark -= n;
        lastF0 = f;
        lastSynthesisF0 = g;
        vec::copy(accumulator.data(), y, m);
        // Shifts by the m samples emitted, not by n, and clears the tail; leftovers there would be
        // added into later grains.
        if (m > 0)
        {
            vec::zero(scratch.data(), T);
            vec::copy(accumulator.data() + m, scratch.data(), T - m);
            vec::zero(accumulator.data(), T);
            vec::copy(scratch.data(), accumulator.data(), T - m);
        }
        carry = exact - static_cast<float>(m);
    }

private:
    int n, G, Rs, P, Q, T, H;
    int lastMark;
    float lastF0, lastSynthesisF0;
    float phaseA = 0.0f, phaseS = 0.0f, carry = 0.0f;
    // Zero until a mark has been passed, so no synthesis mark adds the still empty grain. It is
    // kept between hops together with the grain it describes.
    int h = 0;
    FloatBuffer grain, accumulator, scratch;
    RingBuffer history;
    // incS has one entry more than 2n because float rounding can lift 2n plus a carry just under 1
    // to 2n + 1.
    FloatBuffer unrolled, incA, incS;
};

struct HopRun
{
    std::vector<float> output;
    std::vector<int> counts;
    // The half-length after each hop. If several marks fall in one hop, only the last one's is
    // recorded.
    std::vector<int> halfLengths;
};

// Feeds whole hops of `input` with the F0 that `f0OfHop` gives for each hop.
template <typename Synth>
HopRun runHops(Synth& synth, const std::vector<float>& input, int n, int capacity,
               const std::function<float(int)>& f0OfHop,
               const std::function<void(Synth&, int)>& beforeHop = {})
{
    HopRun run;
    std::vector<float> out(static_cast<std::size_t>(capacity));
    // Only whole hops are fed; a shorter rest of the input is ignored.
    for (int hop = 0; static_cast<std::size_t>((hop + 1) * n) <= input.size(); ++hop)
    {
        // Settings change before the hop, so they already count for that hop's output length and
        // marks.
        if (beforeHop)
            beforeHop(synth, hop);
        int m = -1;
        synth.synthesize(input.data() + static_cast<std::size_t>(hop * n), f0OfHop(hop), out.data(), m);
        run.output.insert(run.output.end(), out.begin(), out.begin() + m);
        run.counts.push_back(m);
        if constexpr (std::is_same_v<Synth, GrainSynthesizer>)
            run.halfLengths.push_back(synth.getGrainHalfLength());
        else
            run.halfLengths.push_back(synth.grainHalfLength());
    }
    return run;
}

// Normalized, so it compares shape and not level: a copy at half the volume still gives 1. Silence
// on either side gives 0. The caller must keep from + count + lag within b.
double correlation(const std::vector<float>& a, std::size_t from, std::size_t count,
                   const std::vector<float>& b, int lag)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t t = from; t < from + count; ++t)
    {
        const double x = a[t], y = b[t + static_cast<std::size_t>(lag)];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// Tries each lag in turn. Only a strictly better one replaces the best, so among equals the
// smallest lag wins.
int bestLag(const std::vector<float>& a, std::size_t from, std::size_t count, const std::vector<float>& b,
            int minLag, int maxLag)
{
    int best = minLag;
    for (int lag = minLag; lag <= maxLag; ++lag)
        if (correlation(a, from, count, b, lag) > correlation(a, from, count, b, best))
            best = lag;
    return best;
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t count)
{
    double sum = 0.0;
    for (std::size_t t = from; t < from + count; ++t)
        sum += static_cast<double>(x[t]) * x[t];
    return std::sqrt(sum / static_cast<double>(count));
}

TEST(GrainSynthesizerTest, SizesFollowRateLowestF0AndBlockLength)
{
    const GrainSynthesizer plain = makeSynthesizer(plain441);
    // 44100 / 50 is exactly 882, so this case involves no rounding.
    EXPECT_EQ(plain.getLongestPeriod(), 882);
    EXPECT_EQ(plain.getOutputCapacity(), 1024);
    EXPECT_EQ(plain.getHistoryLength(), 2 * 882 + 512 + 512);

    const GrainSynthesizer top = makeSynthesizer(ultimate48);
    EXPECT_EQ(top.getLongestPeriod(), 15360);
    EXPECT_EQ(top.getOutputCapacity(), 512);
    EXPECT_EQ(top.getHistoryLength(), 2 * 15360 + 256 + 8192);

    // 44100 / 55 = 801.8: the period is rounded up.
    EXPECT_EQ(makeSynthesizer({512, 512, 44100, 55.0f}).getLongestPeriod(), 802);
}

TEST(GrainSynthesizerTest, OutputCountFollowsStretchAndCarriesTheFraction)
{
    struct Case
    {
        int n;
        float stretch;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {512, 1.0f, {512, 512, 512, 512}},
        {512, 1.5f, {768, 768, 768, 768, 768, 768}},
        {30, 0.75f, {22, 23, 22, 23, 22, 23, 22, 23}},
        {30, 2.0f, {60, 60, 60}},
    };
    for (const Case& c : cases)
    {
        GrainSynthesizer synth = makeSynthesizer({c.n, 512, 44100});
        synth.setStretch(c.stretch);
        // Exactly as many hops as there are expected counts, so the vectors can be compared whole.
        const std::vector<float> input =
            testdata::tone(200.0f, 44100, c.n * static_cast<int>(c.expected.size()));
        const HopRun run = runHops(synth, input, c.n, synth.getOutputCapacity(), [](int) { return 200.0f; });
        EXPECT_EQ(run.counts, c.expected) << "n=" << c.n << " stretch=" << c.stretch;
    }
}

TEST(GrainSynthesizerTest, SilenceInGivesSilenceOut)
{
    GrainSynthesizer synth = makeSynthesizer(plain441);
    const std::vector<float> silence(512 * 80, 0.0f);
    // Sweeps F0 from 60 to 726 Hz while stretch and mark ratio jump, so that a stray value from
    // any of these changes would show up as sound. The expected zeros are exact.
    const HopRun run = runHops(
        synth, silence, 512, synth.getOutputCapacity(), [](int hop) { return 60.0f + 37.0f * (hop % 19); },
        std::function<void(GrainSynthesizer&, int)>(
            [](GrainSynthesizer& s, int hop)
            {
                s.setStretch(hop % 3 == 0 ? 0.75f : 1.6f);
                s.setMarkRatio(hop % 2 == 0 ? 2.0f : 0.8f);
            }));
    // Keeps the loop below from passing on an empty or nearly empty output.
    EXPECT_GT(run.output.size(), 512u * 60);
    for (const float v : run.output)
        ASSERT_EQ(v, 0.0f);
}

// At start the history holds less than a period before the first analysis
// mark: that mark cuts nothing, and no grain reaches the output until a mark
// with a positive half-length has been passed.
TEST(GrainSynthesizerTest, NoGrainIsCutWhileHalfLengthIsNotPositive)
{
    const SynthSetup setup{64, 512, 44100};
    GrainSynthesizer synth = makeSynthesizer(setup);
    const std::vector<float> loud = testdata::tone(200.0f, 44100, 64 * 120, {1.0f, 0.5f});
    std::vector<float> out(static_cast<std::size_t>(synth.getOutputCapacity()));

    int hop = 0, m = 0;
    bool anyOutput = false;
    // By the reference's arithmetic, F0 falls from the initial 425 Hz to 200 within the first hop,
    // and the first mark comes near sample 73. That is about 439 samples short of the mark delay,
    // so the spacing is negative. The next mark, some 220 samples later, gives the first positive
    // half-length.
    for (; hop < 120 && synth.getGrainHalfLength() <= 0; ++hop)
    {
        synth.synthesize(loud.data() + 64 * hop, 200.0f, out.data(), m);
        if (hop == 0)
        {
            EXPECT_LE(synth.getGrainHalfLength(), 0) << "the first mark falls inside the mark delay";
        }
        if (synth.getGrainHalfLength() <= 0)
        {
            for (int i = 0; i < m; ++i)
                ASSERT_EQ(out[static_cast<std::size_t>(i)], 0.0f) << "hop " << hop;
        }
    }
    ASSERT_GT(synth.getGrainHalfLength(), 0);
    // A grain is placed up to a longest period ahead in the accumulator, so sound may come many
    // 64-sample hops after the first cut.
    for (; hop < 120 && !anyOutput; ++hop)
    {
        synth.synthesize(loud.data() + 64 * hop, 200.0f, out.data(), m);
        anyOutput = std::any_of(out.begin(), out.begin() + m, [](float v) { return std::abs(v) > 1e-3f; });
    }
    EXPECT_TRUE(anyOutput);
}

// Stretch 1 and mark ratio 1: analysis and synthesis marks fall on the same
// indices, so every grain leaves the synthesizer G + h + P samples after it
// entered (h = the mark spacing, 220 or 221 for 200 Hz at 44.1 kHz), and the
// half-overlapping Hann grains add up to the input again. A steady tone only
// fixes the delay modulo its period; the onset of the tone pins it down.
TEST(GrainSynthesizerTest, SteadyToneIsReproducedAfterMarkDelayPeriodAndLongestPeriod)
{
    GrainSynthesizer synth = makeSynthesizer(plain441);
    const int onset = 3000;
    std::vector<float> input(512 * 60, 0.0f);
    const std::vector<float> tone =
        testdata::tone(200.0f, 44100, static_cast<int>(input.size()) - onset, {1.0f, 0.5f, 0.3f});
    std::copy(tone.begin(), tone.end(), input.begin() + onset);

    const HopRun run = runHops(synth, input, 512, synth.getOutputCapacity(), [](int) { return 200.0f; });
    ASSERT_EQ(run.output.size(), input.size());
    // The first four hops are left out because the F0 ramp from 425 Hz and the negative first
    // spacing belong to them. From then on the period of 220.5 samples can only appear as 220 or
    // 221.
    for (const int h : std::vector<int>(run.halfLengths.begin() + 4, run.halfLengths.end()))
        EXPECT_TRUE(h == 220 || h == 221) << h;

    // 1614 samples, using the shorter of the two spacings; the longer one accounts for the extra
    // sample allowed in the lag.
    const int shortestDelay = 512 + 220 + 882;
    for (int t = 0; t < onset + shortestDelay; ++t)
        ASSERT_EQ(run.output[static_cast<std::size_t>(t)], 0.0f) << "t=" << t;

    // Around the onset only the true delay lines the tone up with its start.
    const int lag = bestLag(input, onset - 500, 2500, run.output, 0, 3000);
    EXPECT_GE(lag, shortestDelay);
    EXPECT_LE(lag, shortestDelay + 1);

    // In the steady part the output is the input, delayed.
    const std::size_t from = 10000, count = 15000;
    EXPECT_GT(correlation(input, from, count, run.output, lag), 0.98);
    // Correlation ignores level, so the gain is checked separately: grains overlapping wrongly
    // could keep the shape and still change the volume.
    EXPECT_NEAR(rms(run.output, from + static_cast<std::size_t>(lag), count) / rms(input, from, count), 1.0,
                0.05);
}

// Mark ratio 2: two synthesis marks per analysis period, so the output
// repeats every half input period: F0 doubles before resampling.
TEST(GrainSynthesizerTest, MarkRatioTwoPlacesGrainsTwicePerInputPeriod)
{
    GrainSynthesizer synth = makeSynthesizer(plain441);
    synth.setMarkRatio(2.0f);
    const std::vector<float> input = testdata::tone(200.0f, 44100, 512 * 60, {1.0f, 0.5f, 0.3f});
    const HopRun run = runHops(synth, input, 512, synth.getOutputCapacity(), [](int) { return 200.0f; });

    const std::size_t from = 12000, count = 12000;
    // Half the input period is 110.25 samples. The range stops at 180 so that the full period of
    // 220.5, at which the output also repeats, can't be chosen.
    const int outputPeriod = bestLag(run.output, from, count, run.output, 60, 180);
    // The tolerance admits only lags 110 and 111: 109 would already give 404.6 Hz.
    EXPECT_NEAR(44100.0 / outputPeriod, 400.0, 4.0) << "period " << outputPeriod;
    EXPECT_GT(correlation(run.output, from, count, run.output, outputPeriod), 0.9);
    // The input itself does not repeat at that lag.
    EXPECT_LT(correlation(input, from, count, input, outputPeriod), 0.5);
}

// An F0 step between hops ramps the phase increment across the next hop, so
// the mark spacing passes through intermediate values. Checked against an
// independent double-precision model of the mark placement.
TEST(GrainSynthesizerTest, F0JumpRampsMarkSpacingAcrossTheHop)
{
    const SynthSetup setup{512, 512, 44100};
    GrainSynthesizer synth = makeSynthesizer(setup);
    const int P = synth.getLongestPeriod();
    const std::vector<float> input = testdata::tone(100.0f, 44100, 512);
    std::vector<float> out(static_cast<std::size_t>(synth.getOutputCapacity()));

    // Starts from the middle of the F0 range, as the synthesizer does, because the first hop ramps
    // from there.
    double phase = 0.0, lastF0 = (setup.lowestF0 + setup.highestF0) / 2.0;
    int modelMark = 2 * P + setup.markDelay, modelHalf = 0;
    std::vector<int> halfLengths;
    for (int hop = 0; hop < 24; ++hop)
    {
        const double f = hop < 12 ? 100.0 : 300.0;
        for (int j = 0; j < 512; ++j)
        {
            const double a = phase + (lastF0 + j * (f - lastF0) / 512.0) / 44100.0;
            if (phase < 0.5 && a >= 0.5)
            {
                // The spacing is left unbounded here. At 100 and 300 Hz it stays below the longest
                // period of 882 samples, so the class's bounds don't come into play after the
                // start.
                modelHalf = 2 * P + j - modelMark;
                modelMark = 2 * P + j;
                phase = a - 1.0;
            }
            else
                phase = a;
        }
        modelMark -= 512;
        lastF0 = f;

        int m = 0;
        synth.synthesize(input.data(), static_cast<float>(f), out.data(), m);
        if (hop >= 2)
        {
            // One sample of tolerance, since float and double accumulation can put a crossing on
            // neighbouring samples.
            EXPECT_NEAR(synth.getGrainHalfLength(), modelHalf, 1) << "hop " << hop;
            EXPECT_NEAR(synth.getLastAnalysisMark(), modelMark, 1) << "hop " << hop;
        }
        halfLengths.push_back(synth.getGrainHalfLength());
    }
    // Hop 11 is the last at 100 Hz, where the period is 441 samples; at 300 Hz it is 147. The
    // values sought between them can only come from the ramp.
    EXPECT_NEAR(halfLengths[11], 441, 1);
    EXPECT_NEAR(halfLengths.back(), 147, 1);
    EXPECT_TRUE(
        std::any_of(halfLengths.begin() + 12, halfLengths.end(), [](int h) { return h > 150 && h < 435; }))
        << "no intermediate spacing after the jump";
}

// With the F0 just above the lowest, single-precision phase accumulation can
// put two marks P + 1 samples apart. With one-sample hops every mark falls on
// the hop's first sample, where a grain of half-length P around the previous
// mark would start one sample before the history: the half-length must be
// held inside the history as well as to P.
TEST(GrainSynthesizerTest, GrainsStayInsideTheHistoryWhenMarksFallMoreThanAPeriodApart)
{
    const SynthSetup setup{1, 0, 88200, 60.0f};
    GrainSynthesizer synth = makeSynthesizer(setup);
    ReferenceSynthesizer reference(setup);
    const int P = synth.getLongestPeriod();
    ASSERT_EQ(P, 1470);
    // The smallest float above 60, so the real period is barely under P and rounding in the phase
    // sum decides between P and P + 1.
    const float f0 = std::nextafter(setup.lowestF0, 1000.0f);
    const std::vector<float> input = testdata::tone(f0, setup.internalRate, 40 * P, {1.0f, 0.5f});

    int longestSpacing = 0;
    float y[2] = {}, yRef[2] = {};
    for (std::size_t t = 0; t < input.size(); ++t)
    {
        // Read before the call, which replaces it if a mark falls in this hop.
        const int previousMark = synth.getLastAnalysisMark();
        int m = 0, mRef = 0;
        synth.synthesize(&input[t], f0, y, m);
        reference.synthesize(&input[t], f0, yRef, mRef);
        ASSERT_EQ(m, 1);
        // With one-sample hops a new mark is set at 2P and moved back by one at the hop's end, so
        // this value identifies it. The first 4P samples are passed over as start-up.
        if (synth.getLastAnalysisMark() == 2 * P - 1 && t > 4u * P) // a mark fell in this hop
        {
            const int h = synth.getGrainHalfLength();
            longestSpacing = std::max(longestSpacing, 2 * P - previousMark);
            ASSERT_GT(h, 0);
            ASSERT_LE(h, P) << "grain longer than its buffer, t=" << t;
            // At a spacing of P + 1 = 1471 the previous mark is at 2940 - 1471 = 1469. A
            // half-length of P = 1470 would start at -1, so 1469 is the longest that fits.
            ASSERT_GE(previousMark - h, 0) << "grain starts before the history, t=" << t;
            ASSERT_LE(previousMark + h, 2 * P) << "grain reaches past the mark, t=" << t;
        }
        ASSERT_NEAR(y[0], yRef[0], 1e-5f) << "t=" << t;
    }
    EXPECT_EQ(longestSpacing, P + 1) << "the case this test is about did not occur";
}

float f0At(const std::vector<float>& track, double seconds)
{
    // Frames are 10 ms apart and the first is centred at 20 ms, so 2.8 s reads frame 278. Times
    // outside the track take its first or last value; the track must not be empty.
    const auto frame = static_cast<long>(std::lround((seconds - 0.020) / 0.010));
    return track[static_cast<std::size_t>(std::clamp<long>(frame, 0, static_cast<long>(track.size()) - 1))];
}

// Straight-line interpolation by an integer factor, enough to give speech at
// the internal rate.
std::vector<float> upsampleLinearly(const std::vector<float>& x, std::size_t from, std::size_t count,
                                    int factor)
{
    // The last input sample is interpolated towards the one after it, so x must hold at least from
    // + count + 1 samples.
    std::vector<float> y(count * static_cast<std::size_t>(factor));
    for (std::size_t t = 0; t < count; ++t)
        for (int k = 0; k < factor; ++k)
        {
            const float w = static_cast<float>(k) / static_cast<float>(factor);
            y[t * static_cast<std::size_t>(factor) + static_cast<std::size_t>(k)] =
                (1.0f - w) * x[from + t] + w * x[from + t + 1];
        }
    return y;
}

struct SpeechCase
{
    const char* name;
    SynthSetup setup;
    int factor;      // internal rate / 48 kHz
    double start;    // seconds into the recording
    double duration; // seconds
};

// GoogleTest finds this by argument lookup and prints the name instead of the struct's raw bytes.
void PrintTo(const SpeechCase& c, std::ostream* os) { *os << c.name; }

class GrainSynthesizerSpeechTest : public ::testing::TestWithParam<SpeechCase>
{
};

TEST_P(GrainSynthesizerSpeechTest, MatchesTheStraightforwardFormOnSpeech)
{
    const SpeechCase& c = GetParam();
    const testdata::Recording speech = testdata::readPcm16Wav("en_male_ptdb_M01_sa1.wav");
    ASSERT_EQ(speech.sampleRate, 48000);
    const std::vector<float> track =
        testdata::heldReferenceF0("en_male_ptdb_M01_sa1.f0", c.setup.lowestF0, c.setup.highestF0);
    const auto from = static_cast<std::size_t>(c.start * 48000.0);
    const auto count = static_cast<std::size_t>(c.duration * 48000.0);
    // Leaves room for the one sample beyond the range that the interpolation reads.
    ASSERT_LT(from + count + 1, speech.samples.size());
    const std::vector<float> input = upsampleLinearly(speech.samples, from, count, c.factor);

    const int n = c.setup.blockLength;
    const double hopSeconds = static_cast<double>(n) / c.setup.internalRate;
    const auto f0OfHop = [&](int hop) { return f0At(track, c.start + hop * hopSeconds); };
    // Formant and pitch changes every few dozen hops, including the extremes.
    const float stretches[] = {1.0f, 0.75f, 1.37f, 2.0f, 1.19f};
    // The largest and smallest are the quotients of the limits 2.0 and 0.75, taken both ways.
    const float markRatios[] = {1.0f, 2.0f / 0.75f, 0.8f, 0.375f, 1.5f};
    // About 50 ms, which is 4 hops for Plain48k. The lower bound of 1 protects the division in
    // vary from a zero when a hop lasts longer than that.
    const int hopsPerChange = std::max(1, static_cast<int>(0.05 / hopSeconds));
    // Generic because the production class takes these settings through setters and the reference
    // through public fields; both must get the same values at the same hop.
    auto vary = [&](auto& synth, int hop, auto setStretch, auto setMarkRatio)
    {
        const int step = (hop / hopsPerChange) % 5;
        setStretch(synth, stretches[step]);
        // Stepping by two visits all five ratios in another order, so stretch 0.75 meets 0.8 and
        // stretch 2.0 meets 2.67.
        setMarkRatio(synth, markRatios[(step * 2) % 5]);
    };

    GrainSynthesizer fast = makeSynthesizer(c.setup);
    ReferenceSynthesizer reference(c.setup);
    const HopRun fastRun = runHops(fast, input, n, fast.getOutputCapacity(), f0OfHop,
                                   std::function<void(GrainSynthesizer&, int)>(
                                       [&](GrainSynthesizer& s, int hop)
                                       {
                                           vary(
                                               s, hop, [](GrainSynthesizer& x, float v) { x.setStretch(v); },
                                               [](GrainSynthesizer& x, float v) { x.setMarkRatio(v); });
                                       }));
    const HopRun referenceRun =
        runHops(reference, input, n, fast.getOutputCapacity() + 1, f0OfHop,
                std::function<void(ReferenceSynthesizer&, int)>(
                    [&](ReferenceSynthesizer& s, int hop)
                    {
                        vary(
                            s, hop, [](ReferenceSynthesizer& x, float v) { x.stretch = v; },
                            [](ReferenceSynthesizer& x, float v) { x.markRatio = v; });
                    }));

    // Counts are compared first: a single differing hop would shift all later samples and make the
    // sample comparison meaningless.
    ASSERT_EQ(fastRun.counts, referenceRun.counts);
    ASSERT_EQ(fastRun.halfLengths, referenceRun.halfLengths);
    ASSERT_EQ(fastRun.output.size(), referenceRun.output.size());
    double peak = 0.0, worst = 0.0;
    for (std::size_t t = 0; t < fastRun.output.size(); ++t)
    {
        peak = std::max(peak, std::abs(static_cast<double>(referenceRun.output[t])));
        worst = std::max(worst, std::abs(static_cast<double>(fastRun.output[t]) - referenceRun.output[t]));
    }
    // Two silent outputs would agree perfectly, so real signal is required before the difference
    // counts.
    EXPECT_GT(peak, 0.05) << "the speech did not reach the output";
    // An absolute limit of 1e-6 for peaks up to 1, growing with the peak above that, as float
    // rounding does.
    EXPECT_LT(worst, 1e-6 * std::max(1.0, peak)) << "peak " << peak;
}

// In each row the factor has to equal the internal rate divided by 48000, such as 768000 / 48000 =
// 16; otherwise the F0 track and the upsampled speech would drift apart in time.
INSTANTIATE_TEST_SUITE_P(
    Configurations, GrainSynthesizerSpeechTest,
    ::testing::Values(SpeechCase{"Plain48k", {512, 512, 48000}, 1, 2.8, 2.0},
                      SpeechCase{"Ultimate48k", ultimate48, 16, 2.85, 0.6},
                      SpeechCase{"Middle48kLowestF0Sixty", {128, 2048, 192000, 60.0f}, 4, 3.0, 1.0}),
    [](const ::testing::TestParamInfo<SpeechCase>& param) { return param.param.name; });
} // namespace

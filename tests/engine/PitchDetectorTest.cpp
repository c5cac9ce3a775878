// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/PitchDetector.h"

#include "common/FFTPlan.h"
#include "support/TestData.h"
#include "tests/engine/ReferencePitchDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace vocalith;

namespace
{
// The engine's sizes at 44.1 and 48 kHz: N0 = 1024, N1 = 2048, N2 = 8192.
constexpr int baseOrder = 10;
constexpr int extraOrder = 2;

// Runs the signal through the detector hop by hop; after each hop the
// callback sees the hop's index and the detector.
void feed(PitchDetector& detector, const std::vector<float>& signal, int hop,
          const std::function<void(int, const PitchDetector&)>& afterHop = {})
{
    for (std::size_t start = 0, index = 0; start + std::size_t(hop) <= signal.size();
         start += std::size_t(hop), ++index)
    {
        detector.analyse(signal.data() + start, hop);
        if (afterHop)
            afterHop(int(index), detector);
    }
}

std::vector<float> whiteNoise(int count, float amplitude, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> v(static_cast<std::size_t>(count));
    for (float& x : v)
        x = dist(rng);
    return v;
}

std::vector<float> scaled(std::vector<float> v, float gain)
{
    for (float& x : v)
        x *= gain;
    return v;
}
} // namespace

TEST(PitchDetector, SizesAndSearchLimits)
{
    PitchDetector detector({baseOrder, extraOrder, 44100, {50.0f, 800.0f}});
    EXPECT_EQ(detector.getShortWindowLength(), 1024);
    EXPECT_EQ(detector.getLongWindowLength(), 2048);
    EXPECT_EQ(detector.getFftLength(), 8192);
    EXPECT_EQ(detector.getLagMax(), 882);
    EXPECT_EQ(detector.getLagMin(), 55);
    EXPECT_EQ(detector.getLowBin(), 9);
    EXPECT_EQ(detector.getHighBin(), 297);
    EXPECT_EQ(detector.getF0Estimate(), 425.0f);
    EXPECT_TRUE(detector.isUnvoiced());
    EXPECT_EQ(detector.getZeroCrossThreshold(), 15);
    EXPECT_EQ(detector.getNoiseGateThreshold(), -60.0f);
    EXPECT_EQ(detector.getLevel(), -100.0f);

    // Orders stop at 14.
    PitchDetector large({14, 0, 192000, {50.0f, 800.0f}});
    EXPECT_EQ(large.getLongWindowLength(), 16384);
    EXPECT_EQ(large.getFftLength(), 16384);
    EXPECT_THROW(PitchDetector({3, 2, 44100, {50.0f, 800.0f}}), std::invalid_argument);
}

TEST(PitchDetector, SettingsAreStored)
{
    PitchDetector detector({baseOrder, extraOrder, 48000, {50.0f, 800.0f}});
    detector.setZeroCrossThreshold(42);
    detector.setNoiseGateThreshold(-12.5f);
    EXPECT_EQ(detector.getZeroCrossThreshold(), 42);
    EXPECT_EQ(detector.getNoiseGateThreshold(), -12.5f);
    EXPECT_EQ(detector.getLevelMeter().getNoiseGateThreshold(), -12.5f);
}

TEST(PitchDetector, SilenceKeepsTheInitialEstimate)
{
    PitchDetector detector({baseOrder, extraOrder, 44100, {50.0f, 800.0f}});
    feed(detector, std::vector<float>(44100, 0.0f), 512,
         [](int, const PitchDetector& d)
         {
             ASSERT_EQ(d.getLevel(), -100.0f);
             ASSERT_EQ(d.getF0Estimate(), 425.0f);
             ASSERT_TRUE(d.isUnvoiced());
             ASSERT_EQ(d.getPeakCount(), 0);
         });
}

TEST(PitchDetector, LevelGateLetsMinus50DecibelsThrough)
{
    struct Case
    {
        float level;
        bool analysed;
    };
    for (Case c : {Case{-50.0f, true}, Case{-50.1f, false}, Case{-49.9f, true}, Case{-100.0f, false},
                   Case{0.0f, true}, Case{-50.00001f, false}})
        EXPECT_EQ(PitchDetector::passesLevelGate(c.level), c.analysed) << c.level;
}

// A 193.8 Hz tone (9 periods per long window, so every window has the same
// level) just above and just below the gate.
TEST(PitchDetector, TonesJustAboveTheGateAreAnalysedAndJustBelowAreNot)
{
    const float frequency = 44100.0f * 9.0f / 2048.0f;
    const auto unit = testdata::tone(frequency, 44100, 44100);
    LevelMeter meter({2048});
    const float unitLevel = meter.measure(unit.data() + 4096, 2048);

    for (float target : {-49.9f, -50.1f})
    {
        SCOPED_TRACE(target);
        PitchDetector detector({baseOrder, extraOrder, 44100, {50.0f, 800.0f}});
        feed(detector, scaled(unit, std::pow(10.0f, (target - unitLevel) / 20.0f)), 512);
        EXPECT_NEAR(detector.getLevel(), target, 0.01f);
        if (target > -50.0f)
        {
            EXPECT_FALSE(detector.isUnvoiced());
            EXPECT_NEAR(detector.getF0Estimate(), frequency, 0.5f);
        }
        else
        {
            EXPECT_TRUE(detector.isUnvoiced());
            EXPECT_EQ(detector.getF0Estimate(), 425.0f);
        }
    }
}

// Once the long history is full, every hop finds the 200 Hz tone within a
// fraction of a hertz (measured: 0.28 Hz at worst, pure), with its period peak
// near the 220.5-sample period (the lag sequence is smoothed: about 216-219).
TEST(PitchDetector, SteadyToneIsEstimatedWithinAFractionOfAHertz)
{
    const std::vector<std::vector<float>> shapes{{1.0f}, {1.0f, 0.5f, 0.3f}, {1.0f, 0.3f, 0.2f, 0.1f}};
    for (const auto& harmonics : shapes)
    {
        SCOPED_TRACE(harmonics.size());
        PitchDetector detector({baseOrder, extraOrder, 44100, {50.0f, 800.0f}});
        float worst = 0.0f;
        feed(detector, testdata::tone(200.0f, 44100, 44100, harmonics), 256,
             [&](int hop, const PitchDetector& d)
             {
                 if (hop < 8)
                     return; // history still filling
                 ASSERT_FALSE(d.isUnvoiced()) << hop;
                 ASSERT_LE(d.getPeakCount(), d.getZeroCrossThreshold()) << hop;
                 ASSERT_NEAR(d.getPeriodLag(), 220.5f, 5.0f) << hop;
                 worst = std::max(worst, std::abs(d.getF0Estimate() - 200.0f));
             });
        EXPECT_LT(worst, 0.5f);
    }
}

TEST(PitchDetector, HopsLongerThanTheHistoryAreAccepted)
{
    PitchDetector detector({baseOrder, extraOrder, 44100, {50.0f, 800.0f}});
    const auto signal = testdata::tone(200.0f, 44100, 3 * 2048);
    detector.analyse(signal.data(), int(signal.size()));
    EXPECT_FALSE(detector.isUnvoiced());
    EXPECT_NEAR(detector.getF0Estimate(), 200.0f, 0.25f);
}

TEST(PitchDetector, ToneAboveTheRangeIsNeverAccepted)
{
    PitchDetector detector({baseOrder, extraOrder, 44100, {50.0f, 800.0f}});
    feed(detector, testdata::tone(900.0f, 44100, 44100), 256,
         [](int hop, const PitchDetector& d)
         {
             ASSERT_TRUE(d.isUnvoiced()) << hop;
             ASSERT_EQ(d.getF0Estimate(), 425.0f) << hop;
         });
}

// Noise has dozens of local spectral maxima in the counted band, so it is
// held at the default threshold; with threshold 0 only hops without any
// local maximum could pass.
TEST(PitchDetector, WhiteNoiseIsHeldByThePeakCount)
{
    const auto noise = whiteNoise(44100, 0.5f, 7);
    for (int threshold : {15, 0})
    {
        PitchDetector detector({baseOrder, extraOrder, 44100, {50.0f, 800.0f}});
        detector.setZeroCrossThreshold(threshold);
        int fewest = std::numeric_limits<int>::max();
        feed(detector, noise, 512,
             [&](int hop, const PitchDetector& d)
             {
                 if (hop < 4)
                     return;
                 fewest = std::min(fewest, d.getPeakCount());
                 ASSERT_TRUE(d.isUnvoiced()) << hop;
                 ASSERT_EQ(d.getF0Estimate(), 425.0f) << hop;
             });
        EXPECT_GE(fewest, 24) << "several dozen peaks";
    }
}

// A low voice is a dense comb: at 90 Hz with thirty strong harmonics it has
// more peaks in the counted band than the threshold of 10 allows, and the
// plain check takes it for whisper. The harmonic check accepts it when its
// candidate explains the peaks and the waveform's own cycles (measured by the
// mark aligner in the engine) confirm that candidate. Noise, whose cycles
// never match, stays held.
TEST(PitchDetector, HarmonicWhisperCheckAcceptsALowVoiceItsWaveformConfirms)
{
    std::vector<float> harmonics(30);
    for (std::size_t h = 0; h < harmonics.size(); ++h)
        harmonics[h] = 1.0f / std::sqrt(static_cast<float>(h + 1));
    const auto lowVoice = testdata::tone(90.0f, 44100, 44100, harmonics);
    const auto noise = whiteNoise(44100, 0.5f, 7);
    struct Case
    {
        const std::vector<float>* signal;
        bool harmonicCheck;
        float waveformF0;
        bool voiced;
    };
    // Marks on three cycles (30 Hz) repeat at the voice's period too; on two
    // (45 Hz) the mark search tries half the period itself.
    for (const Case c : {Case{&lowVoice, false, 90.0f, false}, Case{&lowVoice, true, 90.0f, true},
                         Case{&lowVoice, true, 30.0f, true}, Case{&lowVoice, true, 45.0f, false},
                         Case{&lowVoice, true, 0.0f, false}, Case{&lowVoice, true, 180.0f, false},
                         Case{&lowVoice, true, 60.0f, false}, Case{&noise, false, 0.0f, false},
                         Case{&noise, true, 0.0f, false}})
    {
        SCOPED_TRACE(testing::Message() << (c.signal == &noise ? "noise" : "low voice") << ", harmonic check "
                                        << c.harmonicCheck << ", waveform F0 " << c.waveformF0);
        PitchDetector detector({baseOrder, extraOrder, 44100, {50.0f, 800.0f}});
        detector.setZeroCrossThreshold(10);
        detector.setHarmonicWhisperCheck(c.harmonicCheck);
        detector.setWaveformF0(c.waveformF0);
        int voicedHops = 0;
        int hops = 0;
        feed(detector, *c.signal, 512,
             [&](int hop, const PitchDetector& d)
             {
                 if (hop < 4)
                     return;
                 ++hops;
                 if (d.isUnvoiced())
                     return;
                 ++voicedHops;
                 EXPECT_NEAR(d.getF0Estimate(), 90.0f, 1.0f) << hop;
             });
        EXPECT_EQ(voicedHops, c.voiced ? hops : 0);
    }
}

TEST(PitchDetector, ClimbToPeakWalksUphillWithinItsLimit)
{
    struct Case
    {
        std::vector<float> values;
        int start, limit, index;
        bool found;
    };
    const std::vector<float> hill{0, 1, 2, 3, 2, 1, 0, 0};
    const std::vector<Case> cases{
        {hill, 1, 7, 3, true},
        {hill, 5, 7, 3, true},
        {hill, 3, 7, 3, true},
        {hill, 0, 7, 0, false},               // at the lower edge: no search
        {hill, 7, 7, 7, false},               // at the limit: no search
        {{0, 1, 1, 0, 0}, 1, 4, 1, true},     // a plateau counts
        {{0, 1, 2, 3, 4, 5}, 1, 4, 4, false}, // rises past the limit
        {{5, 4, 3, 2, 1, 0}, 3, 5, 0, false}, // falls to the lower edge
        {{0, 2, 1, 3, 0, 0}, 2, 5, 1, true},  // a higher left neighbour wins
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        const auto peak = PitchDetector::climbToPeak(c.values.data(), c.start, c.limit);
        EXPECT_EQ(peak.index, c.index) << "case " << i;
        EXPECT_EQ(peak.found, c.found) << "case " << i;
    }
}

TEST(PitchDetector, ParabolicPeakFindsTheVertex)
{
    // y = 5 - (x - 2.3)^2 sampled at 0..4: vertex 2.3 from any k whose neighbours exist.
    std::vector<float> parabola;
    for (int x = 0; x < 5; ++x)
        parabola.push_back(5.0f - (float(x) - 2.3f) * (float(x) - 2.3f));
    for (int k : {1, 2, 3})
        EXPECT_NEAR(PitchDetector::parabolicPeak(parabola.data(), 4, k), 2.3f, 1e-4f) << k;
    EXPECT_EQ(PitchDetector::parabolicPeak(parabola.data(), 4, 0), 1.0f);
    EXPECT_EQ(PitchDetector::parabolicPeak(parabola.data(), 4, 4), 1.0f);
    EXPECT_EQ(PitchDetector::parabolicPeak(parabola.data(), 4, -3), 1.0f);

    const std::vector<float> symmetric{1.0f, 3.0f, 1.0f}, flat{2.0f, 2.0f, 2.0f, 2.0f};
    EXPECT_EQ(PitchDetector::parabolicPeak(symmetric.data(), 2, 1), 1.0f);
    EXPECT_TRUE(std::isnan(PitchDetector::parabolicPeak(flat.data(), 3, 1))) << "0 / 0";
}

// The closed form that replaces the two inverse FFTs of the period search
// must match them on an arbitrary band spectrum.
TEST(PitchDetector, FoldedBandMatchesTwoInverseTransforms)
{
    const int n = 8192, half = n / 2, kept = n / 32;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> band(static_cast<std::size_t>(half));
    for (float& x : band)
        x = dist(rng);

    FloatBuffer re{std::size_t(n)}, im{std::size_t(n)}, folded{std::size_t(n)};
    vec::copy(band.data(), re.data(), half);
    literalOps::reverseCopy(band.data(), re.data() + half, half);
    FFTPlan plan(13);
    plan.inverse(re.data(), im.data());
    vec::zero(im.data(), n);
    plan.inverse(re.data(), im.data());
    vec::zero(re.data() + kept, n - 2 * kept);

    vec::fill(folded.data(), -1.0f, n);
    PitchDetector::foldBandForLagSearch(band.data(), n, folded.data());
    for (int p = 0; p < n; ++p)
    {
        if (p >= kept && p < n - kept)
            ASSERT_EQ(folded[std::size_t(p)], -1.0f) << "middle left alone at " << p;
        else
            ASSERT_NEAR(folded[std::size_t(p)], re[std::size_t(p)], 2e-6f * n * half / 64) << p;
    }
}

// The detector's short cuts (real-input FFTs, the closed-form fold, the peak
// count over the used bins only) agree with the literal model hop by hop.
TEST(PitchDetector, MatchesTheLiteralModel)
{
    struct Case
    {
        std::string name;
        std::vector<float> signal;
        int sampleRate, hop, threshold;
    };
    const auto speech = testdata::readPcm16Wav("en_female_ptdb_F01_sa1.wav");
    const std::vector<Case> cases{
        {"tone with harmonics", testdata::tone(187.0f, 44100, 22050, {1.0f, 0.7f, 0.2f}), 44100, 512, 15},
        {"noise through the period search", whiteNoise(22050, 0.3f, 5), 44100, 512, 1000},
        {"speech, hop 512", speech.samples, speech.sampleRate, 512, 10},
        {"voiced speech, hop 16",
         std::vector<float>(speech.samples.begin() + 150000, speech.samples.begin() + 166000),
         speech.sampleRate, 16, 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PitchDetector fast({baseOrder, extraOrder, static_cast<double>(c.sampleRate), {50.0f, 800.0f}});
        reference::PitchDetector literal(baseOrder, extraOrder, c.sampleRate, 50.0f, 800.0f);
        fast.setZeroCrossThreshold(c.threshold);
        literal.zeroCrossThreshold = c.threshold;
        int compared = 0, voiced = 0;
        feed(fast, c.signal, c.hop,
             [&](int hop, const PitchDetector& d)
             {
                 literal.analyse(c.signal.data() + std::size_t(hop) * std::size_t(c.hop), c.hop);
                 // The meter keeps a running sum: its level may differ in rounding only.
                 ASSERT_NEAR(d.getLevel(), literal.level, 1e-4f) << hop;
                 ASSERT_EQ(d.getPeakCount(), literal.peakCount) << hop;
                 ASSERT_EQ(d.isUnvoiced(), literal.unvoiced) << hop;
                 ASSERT_NEAR(d.getF0Estimate(), literal.f0, 1e-3f * literal.f0) << hop;
                 ++compared;
                 voiced += d.isUnvoiced() ? 0 : 1;
             });
        EXPECT_GT(compared, 0);
        std::cout << c.name << ": " << compared << " hops, " << voiced << " voiced\n";
    }
}

namespace
{
// Laryngograph reference F0 per 10 ms frame (0 = unvoiced); frame k at 20 + 10 k ms.
std::vector<float> readReferenceF0(const std::string& name)
{
    std::ifstream in(testdata::path(name));
    std::vector<float> f0;
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        float value = 0.0f;
        fields >> value;
        f0.push_back(value);
    }
    return f0;
}

struct Agreement
{
    int referenceVoiced = 0; // frames the laryngograph calls voiced
    int bothVoiced = 0;      // ... of which the last detection accepted an estimate
    int referenceWithin5Percent = 0;
    int bothWithin5Percent = 0;
};

// Compares the estimate after each hop of 512 with the reference frame
// nearest to the middle of the short window, on which voiced estimates above
// 100 Hz are refined. Detector defaults throughout (range 50..800 Hz, zero-cross
// threshold 15).
Agreement agreementWithReference(const std::string& stem)
{
    const auto recording = testdata::readPcm16Wav(stem + ".wav");
    const auto reference = readReferenceF0(stem + ".f0");
    PitchDetector detector(
        {baseOrder, extraOrder, static_cast<double>(recording.sampleRate), {50.0f, 800.0f}});
    const int hop = 512;
    std::vector<float> estimates;
    std::vector<bool> voiced;
    feed(detector, recording.samples, hop,
         [&](int, const PitchDetector& d)
         {
             estimates.push_back(d.getF0Estimate());
             voiced.push_back(!d.isUnvoiced());
         });

    Agreement a;
    const double rate = recording.sampleRate;
    const double halfShortWindow = detector.getShortWindowLength() / 2.0;
    for (std::size_t k = 0; k < reference.size(); ++k)
    {
        if (reference[k] <= 0.0f)
            continue;
        const double centre = (0.020 + 0.010 * double(k)) * rate;
        // After hop h the short window ends at (h + 1) hop.
        const long h = std::lround((centre + halfShortWindow) / hop) - 1;
        if (h < 0 || std::size_t(h) >= estimates.size())
            continue;
        const bool close = std::abs(estimates[std::size_t(h)] - reference[k]) <= 0.05f * reference[k];
        ++a.referenceVoiced;
        a.referenceWithin5Percent += close ? 1 : 0;
        if (voiced[std::size_t(h)])
        {
            ++a.bothVoiced;
            a.bothWithin5Percent += close ? 1 : 0;
        }
    }
    return a;
}
} // namespace

// Measured: male 166 of 197 reference-voiced frames (84%) within 5%, 155 of
// 168 (92%) where the detector also accepted; female 183 of 198 (92%) and
// 178 of 180 (99%). Misses are fast glides and breathy onsets whose peak
// count exceeds the threshold (the estimate is then held).
TEST(PitchDetector, AgreesWithLaryngographOnRealSpeech)
{
    for (const std::string stem : {"en_male_ptdb_M01_sa1", "en_female_ptdb_F01_sa1"})
    {
        SCOPED_TRACE(stem);
        const Agreement a = agreementWithReference(stem);
        std::cout << stem << ": " << a.referenceWithin5Percent << " of " << a.referenceVoiced
                  << " reference-voiced frames within 5%, " << a.bothWithin5Percent << " of " << a.bothVoiced
                  << " where the detector accepted\n";
        ASSERT_GT(a.referenceVoiced, 150);
        EXPECT_GT(double(a.referenceWithin5Percent) / a.referenceVoiced, 0.8);
        EXPECT_GT(double(a.bothWithin5Percent) / a.bothVoiced, 0.88);
    }
}

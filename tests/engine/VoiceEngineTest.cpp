// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/VoiceEngine.h"
#include "support/TestData.h"
#include "support/VoiceAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

using namespace vocalith;

namespace
{
EngineConfig config(float quality, double rate = 48000.0, int block = 512)
{
    EngineSettings s;
    s.quality = quality;
    s.sampleRate = rate;
    s.blockSize = block;
    return makeEngineConfig(s);
}

void waitForTable(vkit::WaveShaper<float>& curve)
{
    for (int i = 0; i < 5000 && !curve.getTable().isReady(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(curve.getTable().isReady());
}

std::vector<vkit::CurvePointData> flatCurveAt(float y)
{
    auto points = vkit::defaultCurvePoints();
    for (auto& p : points)
        p.anchor.y = y;
    return points;
}
} // namespace

TEST(VoiceEngine, SizesFollowTheConfiguration)
{
    struct Case
    {
        float quality;
        int hop, factor;
    };
    for (const Case& c : {Case{0, 512, 1}, Case{3, 64, 8}, Case{5, 16, 16}})
    {
        VoiceEngine engine(config(c.quality));
        EXPECT_EQ(engine.getHop(), c.hop);
        EXPECT_EQ(engine.getOversamplingFactor(), c.factor);
        EXPECT_EQ(engine.getTableSize(), 4096);
        EXPECT_EQ(engine.getCurve().getTable().size(), 4096u);
        EXPECT_EQ(engine.getCurve().getTransform().getKind(), 2) << "the engine reads the table linearly";
    }
}

TEST(VoiceEngine, OnlyWholeHopsAreWritten)
{
    // A hop of 128 samples, and a tone as long as the longest case.
    VoiceEngine engine(config(2));
    const auto voice = testdata::tone(200.0f, 48000, 512);
    struct Case
    {
        int count, written;
    };
    for (const Case& c : {Case{500, 384}, Case{512, 512}, Case{100, 0}})
    {
        std::vector<float> out(static_cast<std::size_t>(c.count), 7.0f);
        engine.process(voice.data(), out.data(), c.count);
        for (int i = c.written; i < c.count; ++i)
            ASSERT_EQ(out[static_cast<std::size_t>(i)], 7.0f) << "count " << c.count << " sample " << i;
    }
}

TEST(VoiceEngine, PitchPositionIsLogarithmicAndClamped)
{
    VoiceEngine engine(config(0));
    EXPECT_EQ(engine.pitchPosition(50.0f), 0.0f);
    EXPECT_EQ(engine.pitchPosition(20.0f), 0.0f);
    EXPECT_EQ(engine.pitchPosition(800.0f), 1.0f);
    EXPECT_EQ(engine.pitchPosition(3000.0f), 1.0f);
    EXPECT_NEAR(engine.pitchPosition(200.0f), 0.5f, 1e-6f);
}

TEST(VoiceEngine, PitchAndFormantRatiosSetTheMarkRatio)
{
    VoiceEngine engine(config(0));
    waitForTable(engine.getCurve());
    const auto voice = testdata::tone(200.0f, 48000, 512);
    std::vector<float> out(512);
    engine.setPitchRatio(1.5f);
    EXPECT_FLOAT_EQ(engine.getSynthesizer().getMarkRatio(), 1.0f) << "taken up by the next hop";
    engine.process(voice.data(), out.data(), 512);
    EXPECT_FLOAT_EQ(engine.getSynthesizer().getMarkRatio(), 1.5f);

    // A curve flat at the top (v = 1) asks for formant ratio 2.
    engine.getCurve().setPoints(flatCurveAt(0.0f));
    waitForTable(engine.getCurve());
    engine.process(voice.data(), out.data(), 512);
    EXPECT_FLOAT_EQ(engine.getFormantRatio(), 2.0f);
    EXPECT_FLOAT_EQ(engine.getSynthesizer().getStretch(), 2.0f);
    EXPECT_FLOAT_EQ(engine.getSynthesizer().getMarkRatio(), 0.75f);
}

TEST(VoiceEngine, DefaultCurveMeansNoFormantShiftThroughTableAndDirectly)
{
    VoiceEngine engine(config(0));
    auto& curve = engine.getCurve();
    for (float x : {0.0f, 0.3f, 1.0f})
        EXPECT_EQ(curve.directValue(x), 0.5f);
    waitForTable(curve);
    for (float x : {0.0f, 0.123f, 0.5f, 0.999f, 1.0f})
        EXPECT_EQ(curve.valueAt(x), 0.5f);
    const auto voice = testdata::tone(150.0f, 48000, 4096);
    std::vector<float> out(4096);
    engine.process(voice.data(), out.data(), 4096);
    EXPECT_EQ(engine.getFormantRatio(), 1.0f);
}

TEST(VoiceEngine, OutOfRangeCurveKeepsTheFormantRatioInBounds)
{
    VoiceEngine engine(config(0));
    engine.getCurve().setPoints(flatCurveAt(-4.0f)); // v = 5 before clamping
    waitForTable(engine.getCurve());
    const auto voice = testdata::tone(150.0f, 48000, 4096);
    std::vector<float> out(4096);
    engine.process(voice.data(), out.data(), 4096);
    EXPECT_EQ(engine.getFormantRatio(), 2.0f);
    for (float s : out)
        ASSERT_TRUE(std::isfinite(s));
}

TEST(VoiceEngine, EveryQualityConvertsSpeechToFiniteVoice)
{
    const auto voice = testdata::speechSegment("en_female_ptdb_F01_sa1.wav", 3.0, 1.0);
    for (int quality = 0; quality <= 5; ++quality)
        for (const bool refined : {false, true})
        {
            SCOPED_TRACE(refined ? "refined" : "classic");
            EngineSettings s;
            s.refinedPitch = refined;
            s.quality = static_cast<float>(quality);
            s.sampleRate = 48000.0;
            s.pitchRatio = 1.5f;
            s.formantRatio = 1.2f;
            VoiceEngine engine(makeEngineConfig(s));
            std::vector<float> out(voice.size());
            for (std::size_t i = 0; i + 512 <= voice.size(); i += 512)
                engine.process(voice.data() + i, out.data() + i, 512);
            double energy = 0.0;
            for (float v : out)
            {
                ASSERT_TRUE(std::isfinite(v)) << "quality " << quality;
                energy += v * v;
            }
            EXPECT_GT(energy, 1.0) << "quality " << quality;
        }
}

namespace
{
// A sung "ah": ten harmonics under a fixed two-formant envelope, its F0
// gliding from 100 Hz up to 190 Hz and back twice in two seconds - glides
// as fast as speech has them, with no onset to excuse an error. Its level
// swells three times a second, like syllables, so the delay shows.
std::vector<float> glidingVowel(int rate, double seconds)
{
    const int count = static_cast<int>(seconds * rate);
    std::vector<float> out(static_cast<std::size_t>(count));
    double phase = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        const double f0 = 100.0 * std::pow(1.9, 0.5 - 0.5 * std::cos(2.0 * M_PI * t));
        double v = 0.0;
        for (int h = 1; h <= 10; ++h)
        {
            const double f = h * f0;
            const double envelope = 1.0 / (1.0 + std::pow((f - 700.0) / 250.0, 2)) +
                                    0.5 / (1.0 + std::pow((f - 1200.0) / 300.0, 2)) + 0.15;
            v += envelope * std::sin(2.0 * M_PI * h * phase);
        }
        const double level = 0.3 + 0.7 * std::abs(std::sin(3.0 * M_PI * t));
        out[static_cast<std::size_t>(i)] = static_cast<float>(0.15 * level * v);
        phase += f0 / rate;
    }
    return out;
}

// The voice converted by a refined engine (Quality High unless told) against
// inTrack, with the conversion's delay (from the loudness) taken off so that
// its frames pair with the input's.
voiceanalysis::AlignedComparison refinedConversion(const std::vector<float>& voice,
                                                   const std::vector<float>& inTrack, int rate, float ratio,
                                                   float quality = 3.0f)
{
    EngineSettings s;
    s.quality = quality;
    s.sampleRate = rate;
    s.pitchRatio = ratio;
    s.refinedPitch = true;
    VoiceEngine engine(makeEngineConfig(s));
    std::vector<float> out(voice.size());
    for (std::size_t i = 0; i + 512 <= voice.size(); i += 512)
        engine.process(voice.data() + i, out.data() + i, 512);

    return voiceanalysis::alignedComparison(voice, inTrack, out, rate, ratio,
                                            voiceanalysis::loudnessAlignment());
}
} // namespace

// The refinement's promise on the faults it exists for: on a voice that
// glides, the output follows the asked ratio (Classic keeps 67-74 % of these
// frames within 2 %: its pitch runs about 10 ms ahead of its waveform), and no
// frame comes out at the input's own F0 (the sub-octave of alternating grains
// at x2, the unshifted stretches of a sub-harmonic lock). At x1.5 the
// tracker reads some output frames an octave high where this vowel's odd
// output harmonics fall weak, hence the lower bar.
TEST(VoiceEngine, RefinedPitchKeepsAGlidingVoiceOnTheAskedRatio)
{
    constexpr int rate = 48000;
    const auto voice = glidingVowel(rate, 2.0);
    const auto inTrack = voiceanalysis::f0Track(voice, rate, 0.01, 65.0f, 1000.0f);
    for (const float ratio : {0.75f, 1.5f, 2.0f})
    {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio);
        const auto c = refinedConversion(voice, inTrack, rate, ratio);
        EXPECT_GT(c.within2.frames, 150);
        EXPECT_GT(c.within2.fractionWithin, ratio == 1.5f ? 0.8 : 0.95);
        EXPECT_LT(c.atOwnF0.fractionWithin, 0.01);
    }
}

// A low voice at 48 kHz: the mark search's look-ahead (about 11 ms) is shorter
// than the 1.7 periods a whole-cycle comparison reaches on a voice near
// 110 Hz: a mark searched at once would compare its cycles on a sliver and
// match at wrong lags. Measured within 2 % / 5 %: x1.5 86.7 / 95.6 %, x2
// 89.0 / 96.3 % (searched at once: 86.0 / 94.0 % and 82.3 / 91.8 %; with
// grains repeated over noise too: 89.3 / 96.2 % and 90.1 / 98.8 %). At x1.5
// this stretch lost 0.8 points when a stale prediction stopped holding the
// marks, while the whole recording gained over its six settings (90.9 to
// 92.5 % on average at High) and so did the seven recordings.
TEST(VoiceEngine, RefinedPitchHoldsALowVoiceAtAHighRate)
{
    constexpr int rate = 48000;
    const auto voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, 5.0);
    const auto inTrack =
        voiceanalysis::withoutTrackerSlips(voiceanalysis::f0Track(voice, rate, 0.01, 65.0f, 1000.0f));
    for (const float ratio : {1.5f, 2.0f})
    {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio);
        const auto c = refinedConversion(voice, inTrack, rate, ratio);
        EXPECT_GT(c.within5.frames, 140);
        EXPECT_GT(c.within2.fractionWithin, ratio == 1.5f ? 0.86 : 0.87);
        EXPECT_GT(c.within5.fractionWithin, 0.95);
    }
}

// At Quality Ultimate a hop is a third of a millisecond. The mark search used
// to run as soon as a half-period candidate fell behind the hop: on a voice
// near 80 Hz the window then held 1.2 periods past the last mark, too little
// to compare a whole cycle, so every other mark matched nothing, the marks
// counted as noise and their grains were played once, at the input's own
// pitch: on this voice 18 / 16 % of the frames at x1.5 / x2 (75 / 77 %
// within 2 %); waiting for a whole cycle's lag, none (100 %).
TEST(VoiceEngine, RefinedPitchShiftsAVeryLowVoiceAtUltimate)
{
    constexpr int rate = 48000;
    const auto voice = testdata::syntheticVoice({80.0}, rate, 2.0);
    auto inTrack = voiceanalysis::f0Track(voice, rate, 0.01, 65.0f, 1000.0f);
    // The voice starts at full level on the first sample, before the
    // detector has an estimate: its first 200 ms are an onset, not this fault.
    std::fill_n(inTrack.begin(), 20, 0.0f);
    for (const float ratio : {1.5f, 2.0f})
    {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio);
        const auto c = refinedConversion(voice, inTrack, rate, ratio, 5.0f);
        EXPECT_GT(c.within2.frames, 150);
        EXPECT_GT(c.within2.fractionWithin, 0.9);
        EXPECT_LT(c.atOwnF0.fractionWithin, 0.003);
    }
}

namespace
{
// A low voice whose energy bunches after each glottal pulse, as a speaking
// voice's does: one damped 700 Hz resonance per 90 Hz cycle, after `lead`
// seconds of silence.
std::vector<float> pulsedLowVoice(int rate, double lead, double seconds)
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double f0 = 90.0;
    const auto silence = static_cast<std::size_t>(lead * rate);
    std::vector<float> voice(silence + static_cast<std::size_t>(seconds * rate), 0.0f);
    for (std::size_t i = silence; i < voice.size(); ++i)
    {
        const double t = std::fmod(static_cast<double>(i - silence) / rate, 1.0 / f0);
        voice[i] = static_cast<float>(0.5 * std::exp(-t / 0.0015) * std::sin(2.0 * pi * 700.0 * t));
    }
    return voice;
}

double rmsDb(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(sum / static_cast<double>(to - from) + 1e-15);
}
} // namespace

// Low-latency grains hold less than one cycle of a voice below 111 Hz. Where
// the marks lock onto the cycle depends on where the voice starts; a grain
// centred away from the pulse played the whole stretch 10-13 dB softer.
TEST(VoiceEngine, LowLatencyKeepsALowPulsedVoicesLevelWhereverItsCyclesStart)
{
    constexpr int rate = 48000;
    constexpr double seconds = 1.2;
    for (const double lead : {0.100, 0.1018, 0.1037, 0.1055, 0.1074, 0.1092})
    {
        SCOPED_TRACE(testing::Message() << "voice from " << lead << " s");
        const auto voice = pulsedLowVoice(rate, lead, seconds);
        EngineSettings s;
        s.quality = 3.0f;
        s.sampleRate = rate;
        s.pitchRatio = 1.5f;
        s.refinedPitch = true;
        s.lowLatency = true;
        VoiceEngine engine(makeEngineConfig(s));
        std::vector<float> out(voice.size(), 0.0f);
        engine.process(voice.data(), out.data(), static_cast<int>(voice.size()));
        const auto from = static_cast<std::size_t>((lead + 0.3) * rate);
        const std::size_t to = voice.size() - static_cast<std::size_t>(0.1 * rate);
        EXPECT_NEAR(rmsDb(out, from, to), rmsDb(voice, from, to), 3.0);
    }
}

// The longest run of samples in [from, to) below -80 dBFS.
int longestSilentRun(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    int longest = 0, run = 0;
    for (std::size_t i = from; i < to; ++i)
    {
        run = std::abs(x[i]) < 1.0e-4f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// A low-latency grain is at most 9 ms long; a 90 Hz voice's grains lie 11 ms
// apart at x1 and 15 ms at x0.75. Between them the output fell silent for
// 2-6 ms every cycle, heard as a rattle; it must run on as the voice does,
// at every hop length, and keep the voice's level.
TEST(VoiceEngine, LowLatencyLeavesNoSilenceBetweenALowVoicesGrains)
{
    constexpr int rate = 48000;
    constexpr double lead = 0.1;
    const auto voice = pulsedLowVoice(rate, lead, 0.7);
    const auto from = static_cast<std::size_t>((lead + 0.2) * rate);
    const std::size_t to = voice.size() - static_cast<std::size_t>(0.05 * rate);
    for (const float quality : {0.0f, 3.0f, 5.0f})
        for (const float ratio : {0.75f, 1.0f})
        {
            SCOPED_TRACE(testing::Message() << "Quality " << quality << ", ratio " << ratio);
            EngineSettings s;
            s.quality = quality;
            s.sampleRate = rate;
            s.pitchRatio = ratio;
            s.refinedPitch = true;
            s.lowLatency = true;
            VoiceEngine engine(makeEngineConfig(s));
            std::vector<float> out(voice.size(), 0.0f);
            engine.process(voice.data(), out.data(), static_cast<int>(voice.size()));
            EXPECT_LT(longestSilentRun(out, from, to), rate / 1000);
            // Pulses spaced wider carry less energy per second: 1.2 dB less at x0.75.
            EXPECT_NEAR(rmsDb(out, from, to), rmsDb(voice, from, to) + 10.0 * std::log10(ratio), 2.0);
        }
}

namespace
{
// "asa": a vowel at 130 Hz, 0.4 s of hiss (white noise differenced twice, so
// its energy lies high as a fricative's does), and the vowel again.
struct Fricative
{
    std::vector<float> samples;
    int hissStart, hissLength;
};

Fricative vowelHissVowel(int rate)
{
    const int vowel = static_cast<int>(0.4 * rate);
    Fricative f{testdata::tone(130.0f, rate, vowel, {1.0f, 0.6f, 0.4f, 0.3f, 0.2f}), vowel,
                static_cast<int>(0.4 * rate)};
    for (float& v : f.samples)
        v *= 0.15f;
    std::mt19937 random(25);
    std::normal_distribution<float> white(0.0f, 1.0f);
    float previous = 0.0f, difference = 0.0f;
    for (int i = 0; i < f.hissLength; ++i)
    {
        const float x = white(random);
        const float d = x - previous;
        f.samples.push_back(0.04f * (d - difference));
        previous = x;
        difference = d;
    }
    const auto again = f.samples;
    f.samples.insert(f.samples.end(), again.begin(), again.begin() + vowel);
    return f;
}

// The strongest normalised autocorrelation at the lags of F0s from 65 to
// 800 Hz, the median over 40 ms frames of [start, start + length): how
// periodic a stretch sounds (hiss about 0.1, a vowel near 1).
double periodicity(const std::vector<float>& x, int rate, int start, int length)
{
    const int frame = rate / 25;
    const int shortest = rate / 800;
    const int longest = rate / 65;
    std::vector<double> peaks;
    for (int f = start; f + frame + longest <= start + length; f += frame / 2)
    {
        double best = 0.0;
        for (int lag = shortest; lag <= longest; ++lag)
        {
            double xy = 0.0, xx = 0.0, yy = 0.0;
            for (int i = f; i < f + frame; ++i)
            {
                const double a = x[static_cast<std::size_t>(i)];
                const double b = x[static_cast<std::size_t>(i + lag)];
                xy += a * b;
                xx += a * a;
                yy += b * b;
            }
            best = std::max(best, xy / std::sqrt(xx * yy + 1e-30));
        }
        peaks.push_back(best);
    }
    std::nth_element(peaks.begin(), peaks.begin() + static_cast<std::ptrdiff_t>(peaks.size() / 2),
                     peaks.end());
    return peaks[peaks.size() / 2];
}
} // namespace

namespace
{
// The engine's output for `input` at `ratio`, refined tracking at High, in
// whole blocks of 512 samples; `delay` is set to the engine's own. A
// zeroCrossThreshold of 0 keeps the detector's own; the processor sets 10.
std::vector<float> refinedOutput(const std::vector<float>& input, int rate, float ratio, bool lowLatency,
                                 int& delay, int zeroCrossThreshold = 0)
{
    EngineSettings s;
    s.quality = 3.0f;
    s.sampleRate = rate;
    s.pitchRatio = ratio;
    s.refinedPitch = true;
    s.lowLatency = lowLatency;
    const EngineConfig c = makeEngineConfig(s);
    VoiceEngine engine(c);
    if (zeroCrossThreshold > 0)
        engine.getDetector().setZeroCrossThreshold(zeroCrossThreshold);
    std::vector<float> out(input.size());
    for (std::size_t i = 0; i + 512 <= out.size(); i += 512)
        engine.process(input.data() + i, out.data() + i, 512);
    delay = engineDelayOf(c);
    return out;
}
} // namespace

// Grains of noise repeated at a steady spacing buzz at that spacing: over a
// fricative the output must stay about as aperiodic as the input, while the
// vowels around it are still shifted. Standard grains repeated over unmatched
// cycles made the hiss 0.35 at x2 (input 0.10); played once, 0.09. Low-latency
// grains repeated over it: 0.30 / 0.47 at x1.5 / x2; played once over hiss,
// 0.13 / 0.10.
TEST(VoiceEngine, RefinedPitchLeavesAFricativeUnbuzzed)
{
    constexpr int rate = 48000;
    const Fricative input = vowelHissVowel(rate);
    // The middle of the hiss: the detector's window still reaches into the vowels at its edges.
    const int from = input.hissStart + rate / 10;
    const int length = input.hissLength - rate / 5;
    const double inputPeriodicity = periodicity(input.samples, rate, from, length);
    for (const bool lowLatency : {false, true})
        for (const float ratio : {1.5f, 2.0f})
        {
            SCOPED_TRACE(testing::Message() << "ratio " << ratio << (lowLatency ? ", low latency" : ""));
            int delay = 0;
            const auto out = refinedOutput(input.samples, rate, ratio, lowLatency, delay);
            const double outputPeriodicity = periodicity(out, rate, from + delay, length);
            EXPECT_LT(outputPeriodicity, inputPeriodicity + 0.1) << "input " << inputPeriodicity;
            // The vowel after the hiss is still voiced and shifted.
            const std::vector<float> aligned(out.begin() + delay, out.end());
            const auto track = voiceanalysis::f0Track(aligned, rate, 0.01, 65.0f, 1200.0f);
            int shifted = 0, frames = 0;
            for (double t = 0.95; t < 1.15; t += 0.01, ++frames)
                shifted += std::abs(track[static_cast<std::size_t>(std::lround(t * 100))] / (130.0f * ratio) -
                                    1.0f) < 0.05f
                               ? 1
                               : 0;
            EXPECT_GE(shifted, frames - 1);
        }
}

// A real fricative between vowels (de_male_thorsten 4.68-4.92 s, periodicity
// 0.24): low-latency grains repeated over it at x2 made it 0.56; played once
// over hiss, 0.32, as standard grains played once over noise do.
TEST(VoiceEngine, RefinedPitchLeavesARecordedFricativeUnbuzzed)
{
    const auto recording = testdata::readPcm16Wav("de_male_thorsten_1386ecbb.wav");
    const int rate = recording.sampleRate;
    const auto input =
        std::vector<float>(recording.samples.begin() + static_cast<std::ptrdiff_t>(4.2 * rate),
                           recording.samples.begin() + static_cast<std::ptrdiff_t>(5.4 * rate));
    const int from = static_cast<int>(0.48 * rate);
    const int length = static_cast<int>(0.24 * rate);
    const double inputPeriodicity = periodicity(input, rate, from, length);
    for (const bool lowLatency : {false, true})
    {
        SCOPED_TRACE(testing::Message() << (lowLatency ? "low latency" : "standard latency"));
        int delay = 0;
        const auto out = refinedOutput(input, rate, 2.0f, lowLatency, delay);
        EXPECT_LT(periodicity(out, rate, from + delay, length), inputPeriodicity + 0.1)
            << "input " << inputPeriodicity;
    }
}

namespace
{
// Frames voiced in both tracks whose ratio is more than 20 % off the asked
// one and not at the input's own F0 (conversion-check's gross errors).
int grossFrames(const std::vector<float>& in, const std::vector<float>& out, double ratio)
{
    int gross = 0;
    for (std::size_t k = 0; k < std::min(in.size(), out.size()); ++k)
    {
        if (in[k] <= 0.0f || out[k] <= 0.0f)
            continue;
        const double r = out[k] / in[k];
        gross += std::abs(r - 1.0) > 0.05 && std::abs(r / ratio - 1.0) > 0.2 ? 1 : 0;
    }
    return gross;
}
} // namespace

// A voiced stop between two vowels (synthetic female voice, 210 Hz): in its
// murmur the marks slip onto three cycles, and as the vowel resumes its comb
// outnumbers the whisper threshold. The waveform's F0, a third of the
// detector's candidate, used to veto that candidate, so the estimate held,
// and with it the marks: 50 ms at two thirds of the input's F0 instead of x2
// at low latency (5 gross frames of 28; now the vowel's first frame at most).
TEST(VoiceEngine, RefinedPitchBringsMarksOnThreeCyclesBackAsTheVowelResumes)
{
    constexpr int rate = 48000;
    const auto voice = testdata::speechSegment("synth_de_female_espeak.wav", 0.0, 0.5);
    const auto inTrack = voiceanalysis::referenceF0Track(voice, rate);
    for (const bool lowLatency : {false, true})
    {
        SCOPED_TRACE(testing::Message() << "low latency " << lowLatency);
        int delay = 0;
        const auto out = refinedOutput(voice, rate, 2.0f, lowLatency, delay, 10); // the processor's threshold
        const auto c = voiceanalysis::alignedComparison(voice, inTrack, out, rate, 2.0);
        EXPECT_GT(c.within5.frames, 20);
        EXPECT_LE(grossFrames(inTrack, c.outTrack, 2.0), 1);
    }
}

// A nasal murmur carries nearly all its energy on the fundamental. Grains of
// two input periods repeated at twice the rate cancel the fundamental between
// them and keep only the weak harmonics above it: this murmur came out 24 dB
// softer at x2 (a vowel's soft end in a recording 14-24 dB). Grains shortened
// towards two output periods keep it. Low-latency grains of a voice near and
// above 1 / 4.5 ms hold about two periods too (at 200 Hz 1.8, at 260 Hz 2):
// they faded 15-24 dB at x2.
TEST(VoiceEngine, RefinedPitchKeepsTheLevelOfAVoiceOnItsFundamental)
{
    constexpr int rate = 48000;
    for (const bool lowLatency : {false, true})
        for (const float f0 : {200.0f, 260.0f})
        {
            auto voice = testdata::tone(f0, rate, rate, {1.0f, 0.03f, 0.01f});
            for (float& v : voice)
                v *= 0.2f;
            for (const float quality : {0.0f, 3.0f})
                for (const float ratio : {1.5f, 2.0f})
                {
                    SCOPED_TRACE(testing::Message() << "low latency " << lowLatency << ", F0 " << f0
                                                    << ", Quality " << quality << ", ratio " << ratio);
                    EngineSettings s;
                    s.quality = quality;
                    s.sampleRate = rate;
                    s.pitchRatio = ratio;
                    s.refinedPitch = true;
                    s.lowLatency = lowLatency;
                    const EngineConfig c = makeEngineConfig(s);
                    VoiceEngine engine(c);
                    std::vector<float> out(voice.size(), 0.0f);
                    for (std::size_t i = 0; i + 512 <= out.size(); i += 512)
                        engine.process(voice.data() + i, out.data() + i, 512);
                    const auto delay = static_cast<std::size_t>(engineDelayOf(c));
                    const auto from = static_cast<std::size_t>(0.3 * rate);
                    const auto to = static_cast<std::size_t>(0.8 * rate);
                    EXPECT_NEAR(rmsDb(out, from + delay, to + delay), rmsDb(voice, from, to), 4.0);
                }
        }
}

// A vowel after a fricative (a male voice, 86-98 Hz; tests/data's recording
// cut at 1.3 s and resampled to 48 kHz) starts on cycles whose second harmonic
// dominates: the detector reads an octave high, and half the period matches
// fairly, so at low latency the marks held the half cycle and the vowel's
// first three frames came out at four times the input. Two periods on the
// waveform repeats far better, and the marks take the whole cycle.
TEST(VoiceEngine, RefinedPitchPlaysAVowelAfterAFricativeNoOctaveHigh)
{
    constexpr int rate = 48000;
    const auto voice = testdata::speechSegment("de_male_thorsten_onset_48k.wav", 0.0, 0.4);
    const auto inTrack = voiceanalysis::referenceF0Track(voice, rate);
    for (const bool lowLatency : {false, true})
    {
        SCOPED_TRACE(testing::Message() << "low latency " << lowLatency);
        int delay = 0;
        const auto out = refinedOutput(voice, rate, 2.0f, lowLatency, delay, 10); // the processor's threshold
        const auto c = voiceanalysis::alignedComparison(voice, inTrack, out, rate, 2.0);
        int octaveHigh = 0;
        for (std::size_t k = 0; k < std::min(inTrack.size(), c.outTrack.size()); ++k)
        {
            octaveHigh += inTrack[k] > 0.0f && c.outTrack[k] > 1.5f * 2.0f * inTrack[k] ? 1 : 0;
        }
        // The vowel is voiced and shifted.
        EXPECT_GE(c.within5.frames, 6);
        EXPECT_GE(c.within5.fractionWithin, 0.8);
        EXPECT_EQ(octaveHigh, 0);
    }
}

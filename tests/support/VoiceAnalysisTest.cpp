// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/VoiceAnalysis.h"

#include "support/TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using namespace voiceanalysis;

namespace testdata
{
// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace of
// SyntheticVoice. Without it, a failing parameterised test would print the voice as raw bytes.
void PrintTo(const SyntheticVoice& v, std::ostream* out)
{
    *out << "F0 " << v.baseF0 << " pitch x " << v.pitchScale << " formants x " << v.formantScale;
}
} // namespace testdata

namespace
{
constexpr double kPi = 3.14159265358979323846;

// An octave is 1200 cents, so a ratio of 1.01 gives about 17. A ratio of zero, from an unvoiced
// frame, gives minus infinity, which fails the EXPECT_NEAR checks that use it.
double cents(double ratio) { return 1200.0 * std::log2(ratio); }

// Column 1 of a laryngograph reference file: F0 in Hz per 10 ms, 0 = unvoiced.
std::vector<float> readReferenceTrack(const std::string& name)
{
    // A file that cannot be opened yields an empty track rather than an error; the size assertion
    // in AgreesWithLaryngograph catches that.
    std::ifstream in(testdata::path(name));
    std::vector<float> track;
    std::string line;
    while (std::getline(in, line))
    {
        // Only the first field counts. A line that does not start with a number adds no frame,
        // which moves the frames after it one step earlier.
        std::istringstream fields(line);
        float f0 = 0.0f;
        if (fields >> f0)
            track.push_back(f0);
    }
    return track;
}

// Plays x faster by factor (y[n] = x(n * factor)), which scales every
// frequency, F0 and formants alike, by factor. Windowed-sinc interpolation,
// band-limited below the new Nyquist frequency when speeding up.
std::vector<float> resampled(const std::vector<float>& x, double factor)
{
    // The cutoff is a fraction of the Nyquist frequency: 0.8 for a factor of 1.25, and 1.0 when
    // slowing down, where nothing can alias.
    const double cutoff = std::min(1.0, 1.0 / factor);
    // The window spans 24 zero crossings of the sinc on each side, so a lower cutoff needs more
    // input: 30 samples a side at a cutoff of 0.8.
    const double halfWidth = 24.0 / cutoff;
    // Keeps the last read position inside the input. 1000 samples at factor 1.25 give 799 outputs,
    // the last one read at 798 * 1.25 = 997.5.
    const auto count = static_cast<std::size_t>(std::floor((x.size() - 1) / factor));
    std::vector<float> y(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        const double t = i * factor;
        // Near the ends the window is cut to the samples that exist, which treats everything
        // outside the input as silence.
        const long first = std::max(0L, static_cast<long>(std::ceil(t - halfWidth)));
        const long last =
            std::min(static_cast<long>(x.size()) - 1, static_cast<long>(std::floor(t + halfWidth)));
        double sum = 0.0;
        for (long j = first; j <= last; ++j)
        {
            const double d = t - j;
            // At d = 0 the quotient would be 0 / 0, so the limit of 1 is put in directly.
            // Whole-number positions occur in normal use, at the latest for i = 0.
            const double sinc = d == 0.0 ? 1.0 : std::sin(kPi * cutoff * d) / (kPi * cutoff * d);
            // The Hann window is 1 at the centre and reaches 0 at halfWidth, so cutting the sinc
            // off there leaves no step.
            const double window = 0.5 + 0.5 * std::cos(kPi * d / halfWidth);
            // The extra factor of cutoff keeps the level: a sinc widened by 1 / cutoff sums to
            // about 1 / cutoff over the input samples.
            sum += x[static_cast<std::size_t>(j)] * cutoff * sinc * window;
        }
        y[i] = static_cast<float>(sum);
    }
    return y;
}

// Positive seconds delay x (silence in front), negative ones advance it.
std::vector<float> shifted(const std::vector<float>& x, double seconds, int sampleRate, float gain)
{
    // Rounded to whole samples: 0.030 s at 48000 Hz is 1440, and -0.020 s is -960.
    const long offset = std::lround(seconds * sampleRate);
    // The length changes with the offset, so a delayed copy keeps its tail and an advanced one
    // loses only its start. The clamp covers an advance longer than the input.
    std::vector<float> y(static_cast<std::size_t>(std::max(0L, static_cast<long>(x.size()) + offset)), 0.0f);
    for (std::size_t i = 0; i < y.size(); ++i)
    {
        // With a delay the first samples have a negative source and stay at zero; with an advance,
        // sample 0 already reads from -offset.
        const long source = static_cast<long>(i) - offset;
        if (source >= 0 && source < static_cast<long>(x.size()))
            y[i] = gain * x[static_cast<std::size_t>(source)];
    }
    return y;
}

using testdata::SyntheticVoice;
using testdata::syntheticVoice;

// Relies on the convention of the tracks here that an unvoiced frame is stored as 0.
int voicedCount(const std::vector<float>& track)
{
    return static_cast<int>(std::count_if(track.begin(), track.end(), [](float f) { return f > 0.0f; }));
}

// Base names without extension: the tests append .wav for the audio and, where they need the
// laryngograph track, .f0.
const char* const kRecordings[] = {"en_female_ptdb_F01_sa1", "en_male_ptdb_M01_sa1"};

// Readable test names: digits and letters only.
std::string nameOf(std::string text)
{
    // The cast matters because isalnum is undefined for negative char values. GoogleTest accepts
    // no other punctuation than the underscore in parameter names, so 0.8 has to become 0_8.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return text;
}

// Goes through a stream because that drops trailing zeros: 1.25 becomes 1_25 and 1.0 just 1, where
// std::to_string would give 1_000000.
std::string nameOf(double value)
{
    std::ostringstream text;
    text << value;
    return nameOf(text.str());
}
} // namespace

// ---- F0 tracker -----------------------------------------------------------

class F0TrackReference : public ::testing::TestWithParam<const char*>
{
};

namespace
{
// The counts nest: gross is part of both, and both is part of referenceVoiced. The median covers
// only frames that are not gross errors and stays 0 when there are none.
struct ReferenceAgreement
{
    int referenceVoiced = 0;
    int both = 0;
    int gross = 0;
    double medianCents = 0.0;
};

// Reference frame k is at 0.020 + 0.010 k s, tracker frame j at 0.010 j s.
ReferenceAgreement agreementWith(const std::vector<float>& reference, const std::vector<float>& track)
{
    // The 0.020 s start of the reference divided by the 0.010 s step: reference frame 0 belongs to
    // tracker frame 2.
    constexpr std::size_t offset = 2;
    ReferenceAgreement a;
    std::vector<double> centErrors;
    for (std::size_t k = 0; k < reference.size() && k + offset < track.size(); ++k)
    {
        // Frames the reference calls unvoiced are left out entirely, so voice the tracker reports
        // there does not count against it.
        if (reference[k] <= 0.0f)
            continue;
        ++a.referenceVoiced;
        const float measured = track[k + offset];
        if (measured <= 0.0f)
            continue;
        ++a.both;
        const double ratio = static_cast<double>(measured) / reference[k];
        // More than 20 % off is a wrong period rather than an inaccurate one: 200 Hz read for 100
        // Hz has a ratio of 2. Such frames are kept out of the median so that it measures fine
        // accuracy alone.
        if (std::abs(ratio - 1.0) > 0.2)
            ++a.gross;
        else
            centErrors.push_back(std::abs(cents(ratio)));
    }
    if (!centErrors.empty())
    {
        // nth_element puts just the middle element in place, which is cheaper than sorting. With
        // an even count this is the upper of the two middle values: index 2 of 4.
        std::nth_element(centErrors.begin(), centErrors.begin() + static_cast<long>(centErrors.size() / 2),
                         centErrors.end());
        a.medianCents = centErrors[centErrors.size() / 2];
    }
    return a;
}
} // namespace

// Measured: F01 1.0 % gross errors, median 12.6 cents, 193 of 198 reference
// voiced frames found; M01 0 %, 13.8 cents, 166 of 197. With its short slips
// undone, the F01 track has none (2 before).
TEST_P(F0TrackReference, AgreesWithLaryngograph)
{
    const std::string name = GetParam();
    const testdata::Recording recording = testdata::readPcm16Wav(name + ".wav");
    const std::vector<float> reference = readReferenceTrack(name + ".f0");
    // At 10 ms a frame this asks for more than 7 s of reference, so a missing or truncated file
    // stops the test instead of passing on a handful of frames.
    ASSERT_GT(reference.size(), 700u);
    const std::vector<float> track = f0Track(recording.samples, recording.sampleRate, 0.010, 50.0f, 800.0f);
    const ReferenceAgreement raw = agreementWith(reference, track);
    const ReferenceAgreement cleaned = agreementWith(reference, withoutTrackerSlips(track));
    // If no frame is voiced in both tracks this is 0 / 0, and the resulting NaN fails the
    // EXPECT_LT below.
    const double grossRate = static_cast<double>(raw.gross) / raw.both;
    std::cout << name << ": " << raw.both << " of " << raw.referenceVoiced
              << " reference voiced frames voiced, gross " << 100.0 * grossRate << " % (" << cleaned.gross
              << " frames with short slips undone, was " << raw.gross << "), median error " << raw.medianCents
              << " cents\n";

    EXPECT_LT(grossRate, 0.03);
    EXPECT_LT(raw.medianCents, 20.0);
    // Guards the other two limits: a tracker could keep its errors low by calling every difficult
    // frame unvoiced.
    EXPECT_GT(raw.both, 0.8 * raw.referenceVoiced);
    // Undoing slips has to remove some gross errors, unless there were none to begin with.
    EXPECT_TRUE(cleaned.gross < raw.gross || raw.gross == 0) << cleaned.gross;
    // The clean-up may only touch slipped frames, so the accuracy of the remaining ones must
    // hardly move.
    EXPECT_NEAR(cleaned.medianCents, raw.medianCents, 1.0);
    // Dropping stray edges loses no frame the laryngograph reads as well.
    const ReferenceAgreement edged = agreementWith(reference, withoutStrayEdges(withoutTrackerSlips(track)));
    EXPECT_EQ(edged.gross, cleaned.gross);
    EXPECT_EQ(edged.both, cleaned.both);
}

INSTANTIATE_TEST_SUITE_P(Recordings, F0TrackReference, ::testing::ValuesIn(kRecordings),
                         [](const auto& test) { return nameOf(test.param); });

struct ToneCase
{
    float f0;
    int sampleRate;
};

// Has to stay in the same namespace as ToneCase, here the global one, for GoogleTest to find it.
void PrintTo(const ToneCase& c, std::ostream* out) { *out << c.f0 << " Hz at " << c.sampleRate; }

class F0TrackTone : public ::testing::TestWithParam<ToneCase>
{
};

TEST_P(F0TrackTone, FindsF0OfHarmonicTone)
{
    const ToneCase c = GetParam();
    const std::vector<float> tone =
        testdata::tone(c.f0, c.sampleRate, c.sampleRate, {1.0f, 0.6f, 0.4f, 0.3f});
    const std::vector<float> track = f0Track(tone, c.sampleRate, 0.010, 50.0f, 800.0f);
    // One second in 10 ms steps has frames at both ends, 0 to 100. Stopping on a wrong size also
    // keeps the loop below from passing because it has nothing to check.
    ASSERT_EQ(track.size(), 101u);
    // The first and last frames see the edges of the tone.
    for (std::size_t k = 5; k + 5 < track.size(); ++k)
    {
        // An assertion, since the cents of an unvoiced frame would be minus infinity and say
        // nothing useful.
        ASSERT_GT(track[k], 0.0f) << "frame " << k;
        EXPECT_NEAR(cents(static_cast<double>(track[k]) / c.f0), 0.0, 1.0) << "frame " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Tones, F0TrackTone,
                         ::testing::Values(ToneCase{55.0f, 48000}, ToneCase{80.0f, 48000},
                                           ToneCase{150.0f, 44100}, ToneCase{220.5f, 48000},
                                           ToneCase{440.0f, 16000}, ToneCase{700.0f, 48000}),
                         [](const auto& test) {
                             return nameOf(test.param.f0) + "Hz_at_" + std::to_string(test.param.sampleRate);
                         });

// Amplitude decibels: -40 dB multiplies by 0.01. The signal is taken by value, so the caller's
// tone stays as it was and can be reused at other levels.
std::vector<float> scaledByDb(std::vector<float> x, double db)
{
    for (auto& v : x)
        v *= static_cast<float>(std::pow(10.0, db / 20.0));
    return x;
}

std::vector<float> joined(std::vector<float> a, const std::vector<float>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The tone below sits at -8 dBFS.
TEST(F0Track, VoicingNeedsLevelAndDuration)
{
    constexpr int rate = 48000;
    const std::vector<float> tone = testdata::tone(200.0f, rate, rate / 2, {1.0f, 0.5f});
    // Counts over the half-open range from first to last, so 5 to 45 covers 40 frames.
    const auto voicedWithin = [](const std::vector<float>& track, std::size_t first, std::size_t last)
    {
        return voicedCount(std::vector<float>(track.begin() + static_cast<long>(first),
                                              track.begin() + static_cast<long>(last)));
    };

    // Relative gate: 35 dB below the loudest frame.
    const std::vector<float> steps = f0Track(
        joined(joined(tone, scaledByDb(tone, -40.0)), scaledByDb(tone, -30.0)), rate, 0.010, 50.0f, 800.0f);
    // Each tone lasts 50 frames: full level from 0, -40 dB from 50, -30 dB from 100. The ranges
    // stay five frames away from every joint. Only the middle tone is more than 35 dB down, so it
    // alone must be unvoiced.
    EXPECT_EQ(voicedWithin(steps, 5, 45), 40);
    EXPECT_EQ(voicedWithin(steps, 55, 95), 0);
    EXPECT_EQ(voicedWithin(steps, 105, 145), 40);

    // Absolute gate: -70 dBFS.
    EXPECT_GE(voicedCount(f0Track(scaledByDb(tone, -55.0), rate, 0.010, 50.0f, 800.0f)), 45);
    // The tone starts at -8 dBFS, so the line above tests -63 dBFS, over the gate, and this one
    // -78 dBFS, under it. With a single level throughout, the relative gate plays no part.
    EXPECT_EQ(voicedCount(f0Track(scaledByDb(tone, -70.0), rate, 0.010, 50.0f, 800.0f)), 0);

    // A click of voice is not a voiced stretch; 80 ms are.
    for (const auto& [burstSeconds, atLeast, atMost] : {std::tuple{0.015, 0, 0}, std::tuple{0.080, 6, 9}})
    {
        // The burst starts at 0.25 s with silence on both sides. 80 ms span about eight frames,
        // and the limits of 6 and 9 leave room for how its edges fall.
        std::vector<float> burst(rate / 2, 0.0f);
        const std::size_t count = static_cast<std::size_t>(burstSeconds * rate);
        std::copy(tone.begin(), tone.begin() + static_cast<long>(count), burst.begin() + rate / 4);
        const int voiced = voicedCount(f0Track(burst, rate, 0.010, 50.0f, 800.0f));
        EXPECT_GE(voiced, atLeast) << burstSeconds;
        EXPECT_LE(voiced, atMost) << burstSeconds;
    }
}

// Strong even harmonics make half the period look nearly as periodic as the
// period itself (as in band-limited recordings with a weak fundamental).
TEST(F0Track, WeakOddHarmonicsDoNotHalveThePeriod)
{
    constexpr float odd = 0.14f; // -17 dB against the second harmonic
    // The list starts at the fundamental, so harmonics 1, 3 and 5 are the weak ones. Taking half
    // the period would read 400 Hz, far outside the 0.5 Hz tolerance.
    const std::vector<float> tone = testdata::tone(200.0f, 48000, 48000, {odd, 1.0f, odd, 0.5f, odd, 0.3f});
    const std::vector<float> track = f0Track(tone, 48000, 0.010, 50.0f, 800.0f);
    for (std::size_t k = 5; k + 5 < track.size(); ++k)
        EXPECT_NEAR(track[k], 200.0f, 0.5f) << "frame " << k;
}

// A fast glide shows whether frame k really describes the signal at k * step.
TEST(F0Track, FollowsGlideAtFrameCentres)
{
    constexpr int rate = 48000;
    constexpr double step = 0.005;
    // Rises from 100 to 400 Hz over the one second of signal.
    const auto f0At = [](double t) { return 100.0 + 300.0 * t; };
    std::vector<float> glide(rate);
    double phase = 0.0;
    for (std::size_t i = 0; i < glide.size(); ++i)
    {
        // The phase is summed sample by sample because F0 is its rate of change. Computing sin(2
        // pi f0(t) t) instead would glide twice as fast, as 100 + 600 t.
        phase += 2.0 * kPi * f0At(static_cast<double>(i) / rate) / rate;
        glide[i] = static_cast<float>(
            0.3 * (std::sin(phase) + 0.5 * std::sin(2.0 * phase) + 0.3 * std::sin(3.0 * phase)));
    }
    const std::vector<float> track = f0Track(glide, rate, step, 50.0f, 800.0f);
    // A track one frame late would be 1.5 Hz off, which is 10 cents at 250 Hz and still over 6
    // cents at the top of the glide, so the 2 cent limit exposes a timing error.
    for (std::size_t k = 10; k + 10 < track.size(); ++k)
        EXPECT_NEAR(cents(track[k] / f0At(static_cast<double>(k) * step)), 0.0, 2.0) << "frame " << k;
}

TEST(F0Track, SilenceNoiseAndBadArgumentsGiveNoVoice)
{
    constexpr int rate = 48000;
    const std::vector<float> silence(rate / 2, 0.0f);
    const std::vector<float> silentTrack = f0Track(silence, rate, 0.010, 50.0f, 800.0f);
    // Silence still gives a full-length track, one frame per 10 ms with both ends included, and
    // every frame in it is 0.
    EXPECT_EQ(silentTrack.size(), 51u);
    EXPECT_EQ(voicedCount(silentTrack), 0);

    std::vector<float> noise(rate);
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same noise on
    // every platform and run.
    std::uint32_t state = 12345u;
    for (auto& v : noise)
    {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^24 give 0 up to just below 1; subtracting 0.5 centres the
        // noise on zero.
        v = static_cast<float>((state >> 8) / 16777216.0 - 0.5);
    }
    const std::vector<float> noiseTrack = f0Track(noise, rate, 0.010, 50.0f, 800.0f);
    // 101 frames divided by 20 is 5, so at most four frames may be mistaken for voice.
    EXPECT_LT(voicedCount(noiseTrack), static_cast<int>(noiseTrack.size()) / 20);

    // Empty input, a zero step and a reversed F0 range must each give an empty track, unlike
    // silence, which gives a track of zeros.
    EXPECT_TRUE(f0Track({}, rate, 0.010, 50.0f, 800.0f).empty());
    EXPECT_TRUE(f0Track(noise, rate, 0.0, 50.0f, 800.0f).empty());
    EXPECT_TRUE(f0Track(noise, rate, 0.010, 800.0f, 50.0f).empty());
}

// ---- judging a conversion's glitches ------------------------------------

namespace
{
std::vector<float> whiteNoise(std::size_t count, float amplitude, std::uint32_t seed)
{
    std::vector<float> noise(count);
    for (auto& v : noise)
    {
        seed = seed * 1664525u + 1013904223u;
        v = amplitude * static_cast<float>((seed >> 8) / 16777216.0 - 0.5);
    }
    return noise;
}

std::vector<float> mixed(std::vector<float> a, const std::vector<float>& b)
{
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        a[i] += b[i];
    return a;
}

// Share of the frames away from the ends that satisfy a predicate.
double shareOfInnerFrames(std::size_t frames, const std::function<bool(std::size_t)>& holds)
{
    int count = 0, total = 0;
    for (std::size_t k = 5; k + 5 < frames; ++k, ++total)
        count += holds(k) ? 1 : 0;
    return static_cast<double>(count) / std::max(1, total);
}
} // namespace

// Voiceless means aperiodic at every lag a voice or the mains could have:
// creak and hum below the trackers' 65 Hz floor are not voiceless.
TEST(Voiceless, OnlyAperiodicSoundIsVoiceless)
{
    constexpr int rate = 48000;
    const struct
    {
        const char* name;
        std::vector<float> sound;
        bool voiceless;
    } cases[] = {
        {"white noise", whiteNoise(rate, 0.3f, 7u), true},
        {"50 Hz hum in quieter noise",
         mixed(testdata::tone(50.0f, rate, rate, {0.1f, 0.05f, 0.03f}), whiteNoise(rate, 0.05f, 9u)), false},
        {"60 Hz creak", testdata::tone(60.0f, rate, rate, {1.0f, 0.8f, 0.6f, 0.5f, 0.4f}), false},
        {"120 Hz voice", testdata::tone(120.0f, rate, rate, {1.0f, 0.6f, 0.4f}), false},
    };
    for (const auto& c : cases)
    {
        const auto voiceless = voicelessFrames(c.sound, rate, 0.01);
        const double share =
            shareOfInnerFrames(voiceless.size(), [&](std::size_t k) { return voiceless[k]; });
        EXPECT_NEAR(share, c.voiceless ? 1.0 : 0.0, 0.05) << c.name;
    }
}

// A low voice lowered below the output tracker's floor still counts as
// voiced, where it lies at the asked pitch; the mains hum under a voice that
// went silent does not, nor does anything at x1 and above.
TEST(TrackInAskedRange, ReadsTheShiftedVoiceBelowTheFloorButNotHum)
{
    constexpr int rate = 48000;
    constexpr double step = 0.01;
    const auto outputAt = [&](float f0) { return testdata::tone(f0, rate, rate, {1.0f, 0.6f, 0.4f, 0.3f}); };
    const auto steady = [](float f0) { return std::vector<float>(101, f0); };
    const auto voicedShare = [](const std::vector<float>& track, float near)
    {
        return shareOfInnerFrames(track.size(),
                                  [&](std::size_t k) { return std::abs(track[k] / near - 1.0f) < 0.02f; });
    };

    const auto lowered = outputAt(51.0f); // a 68 Hz voice at x0.75
    const auto loweredTrack = f0Track(lowered, rate, step, 65.0f, 1200.0f);
    EXPECT_LT(voicedShare(loweredTrack, 51.0f), 0.05) << "the 65 Hz floor reads it unvoiced";
    EXPECT_GT(voicedShare(trackInAskedRange(lowered, rate, step, loweredTrack, steady(68.0f), 0.75), 51.0f),
              0.95);

    // A 136 Hz voice asked at x0.75 should be at 102 Hz: 51 Hz is hum.
    EXPECT_LT(voicedShare(trackInAskedRange(lowered, rate, step, loweredTrack, steady(136.0f), 0.75), 51.0f),
              0.05);
    EXPECT_EQ(trackInAskedRange(lowered, rate, step, loweredTrack, steady(40.0f), 1.5), loweredTrack);
}

// A tone the conversion laid over a fricative as loud as its noise is a
// buzz; the fricative passed through as it was, or room noise a shade more
// periodic, is not.
TEST(ConversionBuzzes, CountsAToneAddedToVoicelessSound)
{
    constexpr int rate = 48000;
    const auto fricative = whiteNoise(rate, 0.3f, 11u);
    const auto buzzing = mixed(fricative, testdata::tone(200.0f, rate, rate, {0.24f, 0.16f, 0.1f}));
    const auto periodicity = [&](const std::vector<float>& x)
    { return periodicityTrack(x, rate, 0.01, voicelessBelowHz, voicelessAboveHz); };
    const auto in = periodicity(fricative);
    const auto buzzShare = [&](const std::vector<float>& out)
    {
        const auto p = periodicity(out);
        return shareOfInnerFrames(in.size(), [&](std::size_t k) { return conversionBuzzes(in[k], p[k]); });
    };
    EXPECT_GT(buzzShare(buzzing), 0.95);
    EXPECT_EQ(buzzShare(fricative), 0.0);
    EXPECT_FALSE(conversionBuzzes(0.45f, 0.52f));
    EXPECT_TRUE(conversionBuzzes(0.15f, 0.5f));
}

// The reference's slip that the output did not follow is left out; an output
// that really holds the input's pitch, for a syllable or a few frames, is not.
TEST(ReferenceSlipFrames, OnlyTheReferencesOwnSlipsAreLeftOut)
{
    const struct
    {
        const char* name;
        float inOnRun, outOnRun; // frames 10-12 of 30; elsewhere the input at 200 Hz, the output at 400
        bool leftOut;
    } cases[] = {
        {"reference an octave high, output right", 400.0f, 400.0f, true},
        {"reference an octave low, output right", 100.0f, 400.0f, true},
        {"output unshifted for three frames", 200.0f, 200.0f, false},
        {"output an octave high", 200.0f, 800.0f, false},
    };
    for (const auto& c : cases)
    {
        std::vector<float> in(30, 200.0f), out(30, 400.0f);
        std::fill(in.begin() + 10, in.begin() + 13, c.inOnRun);
        std::fill(out.begin() + 10, out.begin() + 13, c.outOnRun);
        const auto slips = referenceSlipFrames(in, out, 2.0);
        EXPECT_EQ(std::count(slips.begin(), slips.end(), true), c.leftOut ? 3 : 0) << c.name;
    }
    // A whole syllable unshifted at x2: nothing beside it says otherwise.
    const std::vector<float> in(30, 200.0f);
    const auto unshifted = referenceSlipFrames(in, in, 2.0);
    EXPECT_EQ(std::count(unshifted.begin(), unshifted.end(), true), 0);
    // A slip to the stretch's end, after a few frames the reference left
    // unvoiced: the output's contour carries on to the agreeing frames.
    std::vector<float> slipAtEnd(30, 200.0f);
    std::fill(slipAtEnd.begin() + 20, slipAtEnd.begin() + 24, 0.0f);
    std::fill(slipAtEnd.begin() + 24, slipAtEnd.end(), 400.0f);
    const auto atEnd = referenceSlipFrames(slipAtEnd, std::vector<float>(30, 400.0f), 2.0);
    EXPECT_EQ(std::count(atEnd.begin() + 24, atEnd.end(), true), 6);
}

// ---- F0 comparison and delay ---------------------------------------------

TEST(CompareF0, PairsOutputFramesLaterByTheLag)
{
    const std::vector<float> in = {100, 0, 200, 100, 150};
    const std::vector<float> out = {0, 0, 150, 0, 300, 150, 240};

    // With a lag of 2, in[0] pairs with out[2], in[2] with out[4], in[3] with out[5] and in[4]
    // with out[6], giving 1.5, 1.5, 1.5 and 1.6.
    const RatioStats lagged = compareF0(in, out, 1.5, 0.01, 2);
    EXPECT_EQ(lagged.frames, 4); // in[1] is unvoiced
    EXPECT_DOUBLE_EQ(lagged.median, 1.5);
    EXPECT_DOUBLE_EQ(lagged.fractionWithin, 0.75); // 240 / 150 = 1.6 is off

    const RatioStats aligned = compareF0(in, out, 1.5, 0.01, 0);
    EXPECT_EQ(aligned.frames, 2); // 150 / 200 and 300 / 150
    // With an even number of ratios the median is the mean of the middle two, here 1.375.
    EXPECT_DOUBLE_EQ(aligned.median, (0.75 + 2.0) / 2.0);
    EXPECT_DOUBLE_EQ(aligned.fractionWithin, 0.0);

    // A lag of 7 points past the last output frame, index 6, so nothing is left to pair.
    EXPECT_EQ(compareF0(in, out, 1.5, 0.01, 7).frames, 0);
    // Shifted by 2, the voiced and unvoiced frames of both tracks line up exactly.
    EXPECT_EQ(bestLagFrames(in, out, 3), 2);
}

// A voice of three harmonics whose F0 follows f0At(t), phase-continuous.
std::vector<float> harmonicVoice(const std::function<double(double)>& f0At, int rate, double seconds)
{
    std::vector<float> voice(static_cast<std::size_t>(seconds * rate));
    double phase = 0.0;
    for (std::size_t i = 0; i < voice.size(); ++i)
    {
        phase += 2.0 * kPi * f0At(static_cast<double>(i) / rate) / rate;
        voice[i] = static_cast<float>(
            0.3 * (std::sin(phase) + 0.5 * std::sin(2.0 * phase) + 0.3 * std::sin(3.0 * phase)));
    }
    return voice;
}

// The yardstick of the automation tests: an output whose F0 jumps from 1.5
// to 2 times the input's at a known instant reads that instant, late by no
// more than the tracker's window allows, at the tracker ranges those tests use.
TEST(StepResponse, ReadsAnInstantSwitchWhereItHappens)
{
    constexpr int rate = 48000;
    constexpr double step = 0.001, stepAt = 0.5;
    const auto inputF0 = [](double t) { return 110.0 + 20.0 * t; };
    const auto in = f0Track(harmonicVoice(inputF0, rate, 1.0), rate, step, 65.0f, 1000.0f);
    for (const double switchAfter : {-0.012, 0.0, 0.015})
    {
        const auto converted = [&](double t) { return inputF0(t) * (t < stepAt + switchAfter ? 1.5 : 2.0); };
        const auto out = f0Track(harmonicVoice(converted, rate, 1.0), rate, step, 97.5f, 1200.0f);
        const StepResponse r = stepResponse(in, out, step, stepAt, 1.5, 2.0, 0.05, 0.03, 0.1);
        std::printf("    switched %+.0f ms: left %+.1f ms, reached %+.1f ms\n", switchAfter * 1000.0,
                    r.left * 1000.0, r.reached * 1000.0);
        EXPECT_GE(r.reached, switchAfter) << "switched after " << switchAfter;
        EXPECT_LE(r.reached, switchAfter + stepResponseLateness) << "switched after " << switchAfter;
        EXPECT_LE(r.left, switchAfter) << "switched after " << switchAfter;
        EXPECT_GE(r.left, switchAfter - 0.006) << "switched after " << switchAfter;
    }
    // An output that never switches has no response, nor one that is unvoiced.
    const auto steady = f0Track(harmonicVoice([&](double t) { return 1.5 * inputF0(t); }, rate, 1.0), rate,
                                step, 97.5f, 1200.0f);
    EXPECT_TRUE(std::isnan(stepResponse(in, steady, step, stepAt, 1.5, 2.0, 0.05, 0.03, 0.1).reached));
    const std::vector<float> unvoiced(in.size(), 0.0f);
    EXPECT_TRUE(std::isnan(stepResponse(in, unvoiced, step, stepAt, 1.5, 2.0, 0.05, 0.03, 0.1).reached));
}

struct ResampleCase
{
    const char* recording;
    double factor;
};

// Shared by both resampling suites; gives names such as en_male_ptdb_M01_sa1_by_0_8.
std::string resampleCaseName(const ::testing::TestParamInfo<ResampleCase>& test)
{
    return nameOf(test.param.recording) + "_by_" + nameOf(test.param.factor);
}

void PrintTo(const ResampleCase& c, std::ostream* out) { *out << c.recording << " x " << c.factor; }

class CompareF0Resampled : public ::testing::TestWithParam<ResampleCase>
{
};

// Measured: medians within 0.05 % of the factor, 95-97 % of the frames within
// 2 %, 96-99 % of the input's voiced frames paired.
TEST_P(CompareF0Resampled, ReportsTheResamplingFactor)
{
    const ResampleCase c = GetParam();
    const testdata::Recording recording = testdata::readPcm16Wav(std::string(c.recording) + ".wav");
    const std::vector<float> out = resampled(recording.samples, c.factor);
    // The output runs faster by the factor: a shorter step keeps the frames on
    // the same moments of speech.
    const std::vector<float> inTrack = f0Track(recording.samples, recording.sampleRate, 0.010, 50.0f, 800.0f);
    // For a factor of 1.25 the step is 0.008 s. Output frame k then sits at 0.008 k s, which plays
    // the input's moment 0.010 k s.
    const std::vector<float> outTrack = f0Track(out, recording.sampleRate, 0.010 / c.factor, 50.0f, 800.0f);

    const RatioStats stats = compareF0(inTrack, outTrack, c.factor, 0.02, 0);
    EXPECT_NEAR(stats.median / c.factor, 1.0, 0.005);
    EXPECT_GT(stats.fractionWithin, 0.9);
    // Keeps a good median from resting on a few easy frames.
    EXPECT_GT(stats.frames, 0.9 * voicedCount(inTrack));
    // The matched steps already align the tracks, so a lag other than 0 would be an error.
    EXPECT_EQ(bestLagFrames(inTrack, outTrack, 10), 0);
}

INSTANTIATE_TEST_SUITE_P(Factors, CompareF0Resampled,
                         ::testing::Values(ResampleCase{"en_female_ptdb_F01_sa1", 0.8},
                                           ResampleCase{"en_female_ptdb_F01_sa1", 1.25},
                                           ResampleCase{"en_male_ptdb_M01_sa1", 0.8},
                                           ResampleCase{"en_male_ptdb_M01_sa1", 1.25}),
                         resampleCaseName);

TEST(BestLag, FindsTheDelayOfAQuieterCopy)
{
    const testdata::Recording recording = testdata::readPcm16Wav("en_female_ptdb_F01_sa1.wav");
    const int rate = recording.sampleRate;
    const std::vector<float> inTrack = f0Track(recording.samples, rate, 0.010, 50.0f, 800.0f);
    // The delays are multiples of the 10 ms frame so that the lag in frames has an exact answer:
    // 0, 3, 5 and -2. The negative one checks an output that runs ahead of the input.
    for (double delay : {0.0, 0.030, 0.050, -0.020})
    {
        const std::vector<float> out = shifted(recording.samples, delay, rate, 0.3f);
        EXPECT_NEAR(bestLagSeconds(recording.samples, out, rate, 0.2), delay, 0.0005) << delay;
        const std::vector<float> outTrack = f0Track(out, rate, 0.010, 50.0f, 800.0f);
        EXPECT_EQ(bestLagFrames(inTrack, outTrack, 10), std::lround(delay / 0.010)) << delay;
    }
    // Sub-millisecond delays come from refining between envelope points.
    EXPECT_NEAR(bestLagSeconds(recording.samples, shifted(recording.samples, 0.0123, rate, 1.0f), rate, 0.2),
                0.0123, 0.0005);
}

TEST(BestLag, FindsTheDelayWhateverThePitchRatio)
{
    constexpr int rate = 16000;
    const std::vector<float> in = syntheticVoice({150.0, 1.0, 1.0}, rate, 2.0);
    const std::vector<float> inTrack = f0Track(in, rate, 0.010, 50.0f, 800.0f);
    for (double pitch : {1.5, 0.75})
    {
        // The same synthetic voice at another pitch, delayed by 0.040 s, which is four frames of
        // 10 ms.
        const std::vector<float> out =
            shifted(syntheticVoice({150.0, pitch, 1.0}, rate, 2.0), 0.040, rate, 1.0f);
        const std::vector<float> outTrack = f0Track(out, rate, 0.010, 50.0f, 800.0f);
        const int lag = bestLagFrames(inTrack, outTrack, 10);
        EXPECT_EQ(lag, 4) << pitch;
        // Uses the lag just found, so a wrong lag would also show up here as scattered ratios.
        const RatioStats stats = compareF0(inTrack, outTrack, pitch, 0.01, lag);
        EXPECT_NEAR(stats.median, pitch, 0.002 * pitch);
        EXPECT_GT(stats.fractionWithin, 0.95);
    }
}

// The loudness estimate may be a few milliseconds off; the F0 contour of a
// wandering voice pins the delay to the millisecond, whatever the ratio.
TEST(PitchLag, FindsTheDelayFromTheContourNearARoughGuess)
{
    constexpr int rate = 16000;
    const std::vector<float> in = syntheticVoice({150.0, 1.0, 1.0}, rate, 2.0);
    const std::vector<float> inTrack = f0Track(in, rate, 0.010, 50.0f, 800.0f);
    for (double pitch : {1.5, 0.75})
        for (double delay : {0.0437, 0.0362})
        {
            const std::vector<float> out =
                shifted(syntheticVoice({150.0, pitch, 1.0}, rate, 2.0), delay, rate, 1.0f);
            // Both delays lie almost 4 ms from the rough guess of 0.040 s, one on each side. The
            // tracks have 10 ms frames, so the 1.1 ms tolerance demands a result much finer than a
            // frame.
            EXPECT_NEAR(pitchLagSeconds(inTrack, 0.010, out, rate, 0.040, 0.008, 50.0f, 1200.0f), delay,
                        0.0011)
                << pitch << " " << delay;
        }
}

// The output's delay, found on its loudness and pinned down on its F0
// contour, is taken off before the output is tracked: its frames then pair
// with the input's at the asked ratio. On loudness alone the lag is kept as
// found; an output ahead of its input keeps all of its samples.
TEST(AlignedComparison, TakesTheDelayOffAndComparesFrameByFrame)
{
    constexpr int rate = 16000;
    const std::vector<float> in = syntheticVoice({150.0, 1.0, 1.0}, rate, 2.0);
    const std::vector<float> inTrack = referenceF0Track(in, rate);
    const std::vector<float> out = shifted(syntheticVoice({150.0, 1.5, 1.0}, rate, 2.0), 0.0437, rate, 1.0f);
    const AlignedComparison c = alignedComparison(in, inTrack, out, rate, 1.5);
    EXPECT_NEAR(c.lagSeconds, 0.0437, 0.0011);
    EXPECT_NEAR(c.loudnessLagSeconds, 0.0437, 0.005);
    EXPECT_EQ(c.aligned.size(), out.size() - static_cast<std::size_t>(c.lagSeconds * rate));
    EXPECT_EQ(c.outTrack, f0Track(c.aligned, rate, 0.01, 65.0f, 1200.0f));
    EXPECT_GT(c.within2.frames, 100);
    EXPECT_GT(c.within2.fractionWithin, 0.95);
    EXPECT_NEAR(c.within5.median, 1.5, 0.005);
    EXPECT_GE(c.within5.fractionWithin, c.within2.fractionWithin);
    EXPECT_LT(c.atOwnF0.fractionWithin, 0.01);

    const Alignment loudnessOnly = loudnessAlignment();
    EXPECT_EQ(alignedComparison(in, inTrack, out, rate, 1.5, loudnessOnly).lagSeconds, c.loudnessLagSeconds);
    const std::vector<float> ahead = shifted(in, -0.03, rate, 1.0f);
    const AlignedComparison early = alignedComparison(in, inTrack, ahead, rate, 1.0, loudnessOnly);
    EXPECT_NEAR(early.lagSeconds, -0.03, 0.001);
    EXPECT_EQ(early.aligned, ahead);
}

// Short slips of a reference track to a multiple of its F0 are undone, also
// at a voicing onset; a lasting octave change, a run too long to be a slip,
// unvoiced frames and frames without enough voiced neighbours stay.
TEST(TrackerSlips, OnlyShortSlipsAreUndone)
{
    struct Case
    {
        std::vector<float> track;
        std::vector<float> expected;
    };
    // In order: 412 is halved, 102 doubled, 600 and 606 at an onset divided by 3, and 820 before a
    // voicing end divided by 4. The other three tracks must come back unchanged: a change that
    // lasts to the end, a run of four frames, and a lone 400 among unvoiced frames.
    const Case cases[] = {
        {{200, 202, 204, 412, 206, 208, 210}, {200, 202, 204, 206, 206, 208, 210}},
        {{200, 202, 102, 204, 206, 0, 0}, {200, 202, 204, 204, 206, 0, 0}},
        {{0, 600, 606, 200, 202, 204, 206, 208}, {0, 200, 202, 200, 202, 204, 206, 208}},
        {{200, 202, 204, 206, 820, 0, 0}, {200, 202, 204, 206, 205, 0, 0}},
        {{200, 200, 200, 400, 400, 400, 400}, {200, 200, 200, 400, 400, 400, 400}},
        {{200, 200, 200, 200, 400, 400, 400, 400, 200, 200, 200, 200, 200},
         {200, 200, 200, 200, 400, 400, 400, 400, 200, 200, 200, 200, 200}},
        {{0, 0, 0, 400, 0, 0, 200}, {0, 0, 0, 400, 0, 0, 200}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(withoutTrackerSlips(c.track), c.expected);
}

// A reference track's voicing edges that stray from the stretch they bound
// (a tracker window reading a fraction of the period, a harmonic, creak) are
// set unvoiced; a glide into the stretch, a register change, a stretch too
// short to say and the frames inside stay.
TEST(TrackerSlips, OnlyStrayVoicingEdgesAreDropped)
{
    struct Case
    {
        std::vector<float> track;
        std::vector<float> expected;
    };
    // Unlike slips, stray edges become 0 and are not corrected. The first three tracks lose edges
    // at the start, at the end and at both ends. The last three stay: a glide up from 150, a
    // stretch of only five voiced frames, and a change of register with five frames on each side.
    const Case cases[] = {
        {{0, 64, 97, 65, 98, 199, 198, 193, 196, 197, 0}, {0, 0, 0, 0, 0, 199, 198, 193, 196, 197, 0}},
        {{288, 290, 292, 289, 291, 67, 0}, {288, 290, 292, 289, 291, 0, 0}},
        {{67, 200, 201, 202, 203, 204, 500}, {0, 200, 201, 202, 203, 204, 0}},
        {{150, 170, 185, 195, 200, 204, 206}, {150, 170, 185, 195, 200, 204, 206}},
        {{100, 200, 200, 200, 200, 0, 100}, {100, 200, 200, 200, 200, 0, 100}},
        {{100, 100, 100, 100, 100, 200, 200, 200, 200, 200},
         {100, 100, 100, 100, 100, 200, 200, 200, 200, 200}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(withoutStrayEdges(c.track), c.expected);
}

// ---- spectral envelope ------------------------------------------------------

TEST(SpectralEnvelope, PeaksAtTheFormantsOfASteadyVowel)
{
    // The voice's first 0.4 s are a steady /a/; its envelope peaks at 730,
    // 1078 and 2432 Hz. Joining harmonics 130 Hz apart moves a peak by up to
    // half a harmonic spacing (measured: 716, 1027, 2433 Hz).
    constexpr int rate = 16000;
    const std::vector<float> vowel = syntheticVoice({130.0, 1.0, 1.0}, rate, 0.4);
    const SpectralEnvelope envelope = spectralEnvelope(vowel, rate);
    // Must stop the test here, because levelAt indexes db without a bounds check and an input
    // without voice gives an empty db.
    ASSERT_GT(envelope.voicedFrames, 20);
    const auto levelAt = [&](double hz)
    {
        // The levels are spaced evenly in log frequency, so the index is the natural log of the
        // ratio to lowestHz, divided by logStep and rounded to the nearest point.
        const int index = static_cast<int>(std::lround(std::log(hz / envelope.lowestHz) / envelope.logStep));
        return envelope.db[static_cast<std::size_t>(index)];
    };
    const auto peakBetween = [&](double lowHz, double highHz)
    {
        // If the envelope only falls across the range, the result is lowHz itself, which lies
        // outside the tolerances below and so fails.
        double bestHz = lowHz;
        for (double hz = lowHz; hz <= highHz; hz *= 1.002)
            if (levelAt(hz) > levelAt(bestHz))
                bestHz = hz;
        return bestHz;
    };
    EXPECT_NEAR(peakBetween(500.0, 900.0), 730.0, 40.0);
    EXPECT_NEAR(peakBetween(950.0, 1600.0), 1078.0, 70.0);
    EXPECT_NEAR(peakBetween(2000.0, 2900.0), 2432.0, 70.0);
    // 1800 Hz lies in the valley between the second and third formants. The contrast shows that
    // the envelope really dips there and is not nearly flat with small bumps.
    EXPECT_GT(levelAt(730.0) - levelAt(1800.0), 10.0);
}

class EnvelopeShiftResampled : public ::testing::TestWithParam<ResampleCase>
{
};

// Measured: within 0.5 % of the factor.
TEST_P(EnvelopeShiftResampled, ReportsTheResamplingFactor)
{
    const ResampleCase c = GetParam();
    const testdata::Recording recording = testdata::readPcm16Wav(std::string(c.recording) + ".wav");
    // A factor of 1.0 skips the resampler, so that case compares the recording with itself and
    // shows the estimator's own bias.
    const std::vector<float> out =
        c.factor == 1.0 ? recording.samples : resampled(recording.samples, c.factor);
    EXPECT_NEAR(envelopeShift(recording.samples, out, recording.sampleRate) / c.factor, 1.0, 0.015);
}

INSTANTIATE_TEST_SUITE_P(Factors, EnvelopeShiftResampled,
                         ::testing::Values(ResampleCase{"en_female_ptdb_F01_sa1", 0.8},
                                           ResampleCase{"en_female_ptdb_F01_sa1", 1.0},
                                           ResampleCase{"en_female_ptdb_F01_sa1", 1.25},
                                           ResampleCase{"en_male_ptdb_M01_sa1", 0.8},
                                           ResampleCase{"en_male_ptdb_M01_sa1", 1.0},
                                           ResampleCase{"en_male_ptdb_M01_sa1", 1.25}),
                         resampleCaseName);

class EnvelopeShiftSynthetic : public ::testing::TestWithParam<SyntheticVoice>
{
};

// Measured: pitch-only changes give 0.98-1.0, formant shifts within 1 %.
TEST_P(EnvelopeShiftSynthetic, FollowsFormantsAndIgnoresPitch)
{
    const SyntheticVoice changed = GetParam();
    constexpr int rate = 16000;
    // The input has the same base F0 with both scales at 1, so the two voices differ only in what
    // the case changes.
    const std::vector<float> in = syntheticVoice({changed.baseF0, 1.0, 1.0}, rate, 2.0);
    const std::vector<float> out = syntheticVoice(changed, rate, 2.0);
    // Only formantScale enters the expected value; a pitch change that leaked into the envelope
    // would push the quotient away from 1.
    EXPECT_NEAR(envelopeShift(in, out, rate) / changed.formantScale, 1.0, 0.025);
}

INSTANTIATE_TEST_SUITE_P(PitchAndFormant, EnvelopeShiftSynthetic,
                         ::testing::Values(SyntheticVoice{110.0, 1.5, 1.0}, SyntheticVoice{110.0, 0.75, 1.0},
                                           SyntheticVoice{200.0, 1.5, 1.0}, SyntheticVoice{200.0, 2.0, 1.0},
                                           SyntheticVoice{110.0, 1.0, 1.25}, SyntheticVoice{200.0, 1.0, 0.8},
                                           SyntheticVoice{110.0, 1.5, 0.8}, SyntheticVoice{200.0, 0.75, 1.3}),
                         [](const auto& test)
                         {
                             // All three values go into the name because GoogleTest needs it to be
                             // unique within the suite, for example F0_110_pitch_1_5_formant_1.
                             return "F0_" + nameOf(test.param.baseF0) + "_pitch_" +
                                    nameOf(test.param.pitchScale) + "_formant_" +
                                    nameOf(test.param.formantScale);
                         });

// A converter may well brighten or darken the voice; that is not a shift.
TEST(EnvelopeShift, IgnoresSpectralTilt)
{
    const testdata::Recording recording = testdata::readPcm16Wav("en_female_ptdb_F01_sa1.wav");
    std::vector<float> brighter(recording.samples.size());
    float previous = 0.0f;
    for (std::size_t i = 0; i < brighter.size(); ++i)
    {
        // A first-order difference with gain 0.1 at 0 Hz and 1.9 at the Nyquist frequency, a tilt
        // of about 25 dB that moves no formant on purpose.
        brighter[i] = recording.samples[i] - 0.9f * previous;
        // Holds the unfiltered input sample; storing the output instead would make the filter
        // recursive.
        previous = recording.samples[i];
    }
    EXPECT_NEAR(envelopeShift(recording.samples, brighter, recording.sampleRate), 1.0, 0.01);
}

TEST(EnvelopeShift, NeedsVoiceOnBothSides)
{
    const testdata::Recording recording = testdata::readPcm16Wav("en_male_ptdb_M01_sa1.wav");
    const std::vector<float> silence(recording.samples.size(), 0.0f);
    // Exactly 0.0 is the answer for "no shift could be measured", so callers can tell it from a
    // real ratio near 1.
    EXPECT_EQ(envelopeShift(recording.samples, silence, recording.sampleRate), 0.0);
    EXPECT_EQ(envelopeShift(silence, recording.samples, recording.sampleRate), 0.0);
    EXPECT_TRUE(spectralEnvelope(silence, recording.sampleRate).db.empty());
}

TEST(DryFrames, CountsOnlyTheInputItselfWhereItIsAudible)
{
    constexpr int rate = 48000;
    const auto voice = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, 2.0);
    // Other words of the same speaker: a voice, but not this one.
    const auto other = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 4.2, 2.0);
    // The half-and-half signal below is built by copying samples of one segment over the other,
    // which needs equal lengths.
    ASSERT_EQ(voice.size(), other.size());
    // The half signal starts as the other words; the copy below then overwrites its first half
    // with the input itself.
    std::vector<float> quieter(voice.size()), silent(voice.size(), 0.0f), half(other);
    std::transform(voice.begin(), voice.end(), quieter.begin(), [](float s) { return 0.3f * s; });
    std::copy(voice.begin(), voice.begin() + static_cast<long>(voice.size() / 2), half.begin());

    // The input compared with itself sets the count that the cases below are measured against.
    const long audible = dryFrames(voice, voice, rate);
    EXPECT_GT(audible, 100) << "two seconds of speech are mostly audible";
    EXPECT_EQ(dryFrames(voice, quieter, rate), audible) << "a level change is still the dry voice";
    EXPECT_EQ(dryFrames(voice, other, rate), 0);
    // An audible input with a silent output has nothing dry in it, so audibility of the input
    // alone must not count.
    EXPECT_EQ(dryFrames(voice, silent, rate), 0);
    EXPECT_EQ(dryFrames(silent, silent, rate), 0) << "silence in, silence out is not a leak";
    // Half of the output is the input, but speech is not spread evenly over the two seconds, so
    // the count only has to land between a quarter and three quarters of the full one.
    EXPECT_GT(dryFrames(voice, half, rate), audible / 4);
    EXPECT_LT(dryFrames(voice, half, rate), audible * 3 / 4);
}

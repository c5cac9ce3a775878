// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Renders real speech at a few settings and compares with committed reference
// output. Speed work must leave these results unchanged. To accept a
// deliberate change of results, regenerate the references:
//   VOCALITH_REGENERATE_GOLDEN=1 build/tests/vocalith_tests --gtest_filter='Golden*'
#include "processor/VoiceRenderer.h"
#include "support/TestData.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>

using namespace vocalith;

namespace
{
// The name has two jobs: with ".wav" added it is the reference's file name, and with its
// punctuation turned to underscores it is the test's name. It must stay unique in both forms, so
// "x_1.5" and "x_1_5" could not stand side by side.
struct GoldenCase
{
    const char* name;
    const char* recording;
    double start;
    double seconds;
    RenderSettings settings;
};

// An empty optional is handed on as empty, so "{}" in a table row means that the case does not set
// that parameter. The two switches are assigned in every case: a row with three arguments stays on
// classic tracking at standard latency, whatever RenderSettings itself defaults to.
RenderSettings settings(std::optional<float> pitch, std::optional<float> formant,
                        std::optional<float> quality, bool refined = false, bool lowLatency = false)
{
    RenderSettings s;
    s.pitchRatio = pitch;
    s.formantRatio = formant;
    s.quality = quality;
    s.refinedPitchTracking = refined;
    s.lowLatency = lowLatency;
    return s;
}

// A row and its reference file belong together. A changed start, length or setting calls for a new
// reference, and a renamed row looks for its reference under the new name.
const GoldenCase goldenCases[] = {
    {"male_default", "en_male_ptdb_M01_sa1.wav", 2.0, 2.0, settings({}, {}, {})},
    {"male_pitch_1.5_high", "en_male_ptdb_M01_sa1.wav", 2.0, 2.0, settings(1.5f, {}, 3.0f)},
    {"male_formant_1.25_middle", "en_male_ptdb_M01_sa1.wav", 2.0, 2.0, settings({}, 1.25f, 2.0f)},
    {"male_pitch_0.8_formant_0.9_ultimate", "en_male_ptdb_M01_sa1.wav", 2.5, 1.5, settings(0.8f, 0.9f, 5.0f)},
    {"female_pitch_1.25_formant_1.1_low", "en_female_ptdb_F01_sa1.wav", 3.0, 2.0,
     settings(1.25f, 1.1f, 1.0f)},
    // Refined pitch tracking (the cases above are Classic's and must not change).
    {"refined_male_pitch_2_high", "en_male_ptdb_M01_sa1.wav", 2.0, 2.0, settings(2.0f, {}, 3.0f, true)},
    {"refined_male_pitch_0.75_formant_1.25_very_low", "en_male_ptdb_M01_sa1.wav", 4.0, 1.5,
     settings(0.75f, 1.25f, 0.0f, true)},
    {"refined_female_pitch_1.5_formant_0.9_ultimate", "en_female_ptdb_F01_sa1.wav", 3.0, 1.5,
     settings(1.5f, 0.9f, 5.0f, true)},
    // Low latency (the cases above run at standard latency and must not change).
    {"low_latency_male_pitch_1.5_high", "en_male_ptdb_M01_sa1.wav", 2.0, 2.0,
     settings(1.5f, {}, 3.0f, true, true)},
    {"low_latency_female_pitch_0.75_formant_1.25_very_low", "en_female_ptdb_F01_sa1.wav", 3.0, 1.5,
     settings(0.75f, 1.25f, 0.0f, true, true)},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

// The extension is appended as text because the names hold dots: replacing the extension of
// "male_pitch_1.5_high" would cut off "5_high".
juce::File goldenFile(const char* name)
{
    return juce::File(testdata::path("golden")).getChildFile(juce::String(name) + ".wav");
}

// Returns void because the ASSERT macros need that. A failure leaves only this function; the
// calling test carries on with the failure recorded.
void writeFloatWav(const juce::File& file, const std::vector<float>& samples, double rate)
{
    file.getParentDirectory().createDirectory();
    // JUCE opens an output stream at the end of an existing file, so without the deletion a new
    // reference would be appended to the old one.
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE(stream, nullptr);
    // At 32 bits JUCE's WAV writer stores floats, so the reference is not rounded to integer
    // steps. The writer completes the file when it is destroyed on return.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        juce::WavAudioFormat().createWriterFor(stream.get(), rate, 1, 32, {}, 0));
    ASSERT_NE(writer, nullptr);
    // A writer that was created owns the stream, so the unique_ptr must let go here or the stream
    // would be deleted twice. Before the check above it must not: when no writer is made, the
    // unique_ptr still has to free the stream.
    stream.release();
    const float* channels[] = {samples.data()};
    ASSERT_TRUE(writer->writeFromFloatArrays(channels, 1, static_cast<int>(samples.size())));
}

// A missing or unreadable file gives an empty vector, which the caller's size check turns into a
// failure that names the path.
std::vector<float> readFloatWav(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer(1, static_cast<int>(reader->lengthInSamples));
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, false);
    return {buffer.getReadPointer(0), buffer.getReadPointer(0) + buffer.getNumSamples()};
}

// Only the exact value "1" rewrites references; unset, "0" or "true" all leave the test comparing.
bool regenerating()
{
    const char* flag = std::getenv("VOCALITH_REGENERATE_GOLDEN");
    return flag != nullptr && std::string(flag) == "1";
}
} // namespace

class GoldenRender : public testing::TestWithParam<GoldenCase>
{
};

TEST_P(GoldenRender, MatchesTheCommittedReference)
{
    const GoldenCase& c = GetParam();
    // The recording's own rate drives the conversion and is written into the reference, so nothing
    // here assumes a fixed rate.
    const double rate = testdata::readPcm16Wav(c.recording).sampleRate;
    const auto voice = testdata::speechSegment(c.recording, c.start, c.seconds);
    const auto output = renderVoice(voice, rate, c.settings);

    const auto file = goldenFile(c.name);
    if (regenerating())
    {
        writeFloatWav(file, output, rate);
        // Skipping leaves the test body, so a regenerating run compares nothing and is listed as
        // skipped, not as passed.
        GTEST_SKIP() << "regenerated " << file.getFullPathName();
    }

    const auto reference = readFloatWav(file);
    // Has to be fatal: the loop below indexes the reference with the output's positions.
    ASSERT_EQ(reference.size(), output.size()) << "missing or wrong reference " << file.getFullPathName();
    // Two measures, since each misses what the other finds: the largest difference catches a
    // single wrong sample, the energies catch a small error spread over the whole render.
    double maxDifference = 0.0, differenceEnergy = 0.0, referenceEnergy = 0.0;
    for (std::size_t i = 0; i < output.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(output[i]));
        const double d = static_cast<double>(output[i]) - reference[i];
        maxDifference = std::max(maxDifference, std::abs(d));
        differenceEnergy += d * d;
        referenceEnergy += static_cast<double>(reference[i]) * reference[i];
    }
    // Rules out a silent reference, which would match silent output and leave the ratio below
    // dividing by zero.
    EXPECT_GT(referenceEnergy, 1.0) << "the reference holds converted voice";
    EXPECT_LT(maxDifference, 1e-4);
    // Relative RMS error: 1e-4 puts the difference 80 dB below the reference, however loud the
    // recording is.
    EXPECT_LT(std::sqrt(differenceEnergy / referenceEnergy), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Speech, GoldenRender, testing::ValuesIn(goldenCases),
                         [](const testing::TestParamInfo<GoldenCase>& param)
                         {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "male_pitch_1.5_high" is listed as "male_pitch_1_5_high". The cast
                             // keeps a negative char out of isalnum, where it would be undefined
                             // behaviour.
                             std::string name = param.param.name;
                             for (auto& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

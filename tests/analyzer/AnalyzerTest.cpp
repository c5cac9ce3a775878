// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The spectrum view: its grid, its timer's spectrum of what the owner wrote,
// where the default drawer puts levels and frequencies, the indices it uses
// at the edges, and snapshots of real speech painted without a display.
#include "analyzer/Analyzer.h"
#include "support/MessagePump.h"
#include "support/Snapshot.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

using namespace vocalith;

namespace
{
using Drawer = AnalyzerDrawer<float>;

// The drawer takes its frequency range as log10 of Hz: 50..5000 becomes about 1.7..3.7, two
// decades, so 500 Hz lies exactly in the middle.
AnalyzerRange logRange(float low, float high) { return {std::log10(low), std::log10(high)}; }

// Writes the recording in device-sized blocks, as the editor's timer does.
void feed(Analyzer& analyzer, const std::vector<float>& samples, int block = 480)
{
    // The last block is cut to what is left: 1000 samples go in as 480, 480 and 40.
    for (std::size_t i = 0; i < samples.size(); i += static_cast<std::size_t>(block))
        analyzer.getInput().write(
            samples.data() + i, static_cast<std::int64_t>(std::min<std::size_t>(block, samples.size() - i)));
}

// A voiced stretch of the male recording (about 130 Hz) ending at 3.2 s.
std::vector<float> voicedSpeech() { return testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 3.0, 0.2); }

// The image starts cleared, so pixels the drawer leaves alone stay dark. The tests' upper
// brightness bounds rely on that.
juce::Image drawInto(int width, int height, const std::function<void(juce::Graphics&)>& draw)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    draw(g);
    return image;
}

// Both ends of x0..x1 count. Searching a stretch of the row frees a test from knowing the exact
// column in which a steep line crosses it.
float brightestInRow(const juce::Image& image, int y, int x0, int x1)
{
    float best = 0.0f;
    for (int x = x0; x <= x1; ++x)
        best = std::max(best, snapshot::brightness(image, x, y));
    return best;
}
} // namespace

TEST(Analyzer, GridFrequenciesFollowOneTwoFivePerDecadeWithTheirLabels)
{
    struct Case
    {
        AnalyzerRange range;
        std::vector<float> frequencies;
        std::vector<const char*> labels;
    };
    // The fourth range contains 0.2 and 0.5 and still expects nothing, because the grid starts at
    // 1 Hz. An infinite upper end has no list to compare with and is checked by its size alone.
    const Case cases[] = {
        {{50, 5000}, {50, 100, 200, 500, 1000, 2000, 5000}, {"50", "100", "200", "500", "1k", "2k", "5k"}},
        {{70, 600}, {100, 200, 500}, {"100", "200", "500"}},
        {{1, 25}, {1, 2, 5, 10, 20}, {"1", "2", "5", "10", "20"}},
        {{0.1f, 0.9f}, {}, {}},
        {{1, std::numeric_limits<float>::infinity()}, {}, {}}, // checked below: the decades end
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.range.low << ".." << c.range.high);
        const auto frequencies = Analyzer::gridFrequencies(c.range);
        if (std::isinf(c.range.high))
        {
            // From 10^0 to 10^38 there are 39 decades with at most three lines each, so about 117
            // values fit in a float and 200 is a loose bound.
            EXPECT_LT(frequencies.size(), 200u) << "an unbounded range ends with the float range";
            continue;
        }
        EXPECT_EQ(frequencies, c.frequencies);
        for (std::size_t i = 0; i < c.labels.size(); ++i)
            EXPECT_EQ(Drawer::frequencyLabel(c.frequencies[i]), juce::String(c.labels[i]));
    }
    EXPECT_EQ(Drawer::frequencyLabel(2500.0f), "2k") << "whole kHz, truncated";
}

TEST(Analyzer, GridLevelsStepByTenDecibelsWithTheirLabels)
{
    // Grid levels are offsets above the bottom of the range, not decibels. The range -60..-20
    // spans 40 dB and gives 0 to 30; the offset 40, the top edge itself, is left out. An inverted
    // range gives no lines.
    EXPECT_EQ(Analyzer::gridLevels({-60, -20}), (std::vector<float>{0, 10, 20, 30}));
    EXPECT_EQ(Analyzer::gridLevels({-100, 0}).size(), 10u);
    EXPECT_TRUE(Analyzer::gridLevels({-20, -60}).empty());
    // The label adds the offset to the bottom of the range: 30 + -60 reads "-30dB".
    EXPECT_EQ(Drawer::levelLabel(0.0f, {-60, -20}), "-60dB");
    EXPECT_EQ(Drawer::levelLabel(30.0f, {-60, -20}), "-30dB");
    EXPECT_EQ(Drawer::levelLabel(90.0f, {-100, 0}), "-10dB");
}

TEST(Analyzer, TimerTurnsTheNewestWindowIntoItsDecibelSpectrum)
{
    // The first two arguments are powers of two: a window of 2^10 = 1024 samples and a transform
    // of 2^12 = 4096 points, half of which, 2048, are bins.
    Analyzer analyzer(10, 12, {50, 5000}, 48000);
    ASSERT_EQ(analyzer.getBinCount(), 2048);
    EXPECT_EQ(analyzer.getInput().getCapacity(), 1024u) << "a window of 2^order samples";
    EXPECT_EQ(analyzer.getLogFrequencyRange().low, std::log10(50.0f));
    EXPECT_EQ(analyzer.getLogFrequencyRange().high, std::log10(5000.0f));
    EXPECT_EQ(analyzer.getLevelRange().low, -60.0f);
    EXPECT_EQ(analyzer.getLevelRange().high, -20.0f);

    const auto speech = voicedSpeech();
    // The recording is longer than the 1024 samples the input holds, so the expected spectrum
    // below is taken from its last 1024 samples only.
    feed(analyzer, speech);

    // The view's own 16 ms timer, started at construction, does the work.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // A bin at exactly 0 means that no tick has filled the spectrum yet. Each pass pumps messages
    // for 20 ms, longer than the timer's interval, and the deadline keeps a dead timer from
    // hanging the test.
    while (analyzer.getSpectrum()[10] == 0.0f && std::chrono::steady_clock::now() < deadline)
        pumpMessagesFor(20);
    ASSERT_NE(analyzer.getSpectrum()[10], 0.0f) << "no tick within 5 s";

    // Computes the same window directly, with the same two orders, so the bins must agree to
    // within float rounding. The assertion in the loop stops at the first bad bin instead of
    // reporting up to 2048 of them.
    WindowedSpectrum reference({10, 12});
    FloatBuffer expected(2048);
    reference.compute(speech.data() + speech.size() - 1024, expected.data(), true);
    for (int k = 0; k < 2048; ++k)
        ASSERT_FLOAT_EQ(analyzer.getSpectrum()[static_cast<std::size_t>(k)],
                        expected[static_cast<std::size_t>(k)])
            << "bin " << k;
}

TEST(Analyzer, DefaultSpectrumLinePutsLevelsOnTheDecibelScaleAndFrequenciesOnTheLogAxis)
{
    // Flat at -40 dB (the middle of -60..-20) with one bin near 1 kHz at -20 dB.
    FloatBuffer spectrum(2048);
    std::fill(spectrum.begin(), spectrum.end(), -40.0f);
    const int peak = 85; // 85 / 2047 * 24000 = 996.6 Hz
    spectrum[peak] = -20.0f;
    Drawer drawer;
    const auto image =
        drawInto(600, 300,
                 [&](juce::Graphics& g)
                 {
                     drawer.drawSpectrum(g, 48000.0f, {-60, -20}, logRange(50, 5000), spectrum, 2048,
                                         [](float) { return juce::Colours::white; }, {0, 0, 600, 300});
                 });
    // -40 dB is half of the 40 dB range, so the flat line lies at y = 150 of 300. Row 120 stands
    // for -36 dB and must stay dark.
    EXPECT_GT(snapshot::brightness(image, 150, 150), 150.0f);
    EXPECT_LT(snapshot::brightness(image, 150, 120), 5.0f);
    // p(996.6 Hz) = 0.6497 of the width: the line climbs to the top there.
    EXPECT_GT(brightestInRow(image, 20, 385, 392), 100.0f);
    // The peak is at column 0.6497 * 600 = 390 and its neighbouring bins lie less than two pixels
    // away. Up to column 380 nothing may rise to row 20, which stands for about -22.7 dB.
    EXPECT_LT(brightestInRow(image, 20, 0, 380), 5.0f);
    EXPECT_GT(snapshot::brightness(image, 598, 150), 100.0f) << "the line reaches the right edge";
}

TEST(Analyzer, DefaultGridLinesSitOnTheirFrequenciesAndLevels)
{
    Drawer drawer;
    const auto image =
        drawInto(600, 300,
                 [&](juce::Graphics& g)
                 {
                     drawer.drawGrid(g, Analyzer::gridFrequencies({50, 5000}),
                                     Analyzer::gridLevels({-60, -20}), logRange(50, 5000), {-60, -20});
                 });
    // 500 Hz halfway across 50..5000; the -40 dB line halfway down.
    EXPECT_GT(snapshot::brightness(image, 300, 110), 80.0f);
    // Column 250 lies between the lines of 200 Hz (x = 181) and 500 Hz (x = 300), and row 110
    // between the levels at y = 75 and y = 150, so this point belongs to no line.
    EXPECT_LT(snapshot::brightness(image, 250, 110), 5.0f);
    EXPECT_GT(snapshot::brightness(image, 250, 150), 80.0f);
    EXPECT_GT(snapshot::brightness(image, 250, 75), 80.0f);
    EXPECT_LT(snapshot::brightness(image, 250, 100), 5.0f);
}

TEST(Analyzer, BandOfInterestStaysInsideTheSpectrum)
{
    struct Case
    {
        const char* name;
        float sampleRate;
        AnalyzerRange hz;
        int begin, end;
    };
    // A frequency becomes a bin through hz * 2047 / 24000, rounded down: 50 Hz gives 4.26, so 4,
    // and 5000 Hz gives 426.46, so 426. Results past the spectrum are held to 2048, which leaves
    // an empty band when both ends are there, as with a sample rate of 0.
    const Case cases[] = {
        {"inside", 48000, {50, 5000}, 4, 426},
        {"past Nyquist", 48000, {1000, 40000}, 85, 2048},
        {"all above Nyquist", 48000, {30000, 40000}, 2048, 2048},
        {"sample rate 0", 0, {50, 5000}, 2048, 2048},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto band = Drawer::bandOfInterest(c.sampleRate, logRange(c.hz.low, c.hz.high), 2048);
        EXPECT_EQ(band.begin, c.begin);
        EXPECT_EQ(band.end, c.end);
    }
}

TEST(Analyzer, SpectrumLineReadsOnlyTheSpectrumAtTheEdges)
{
    FloatBuffer spectrum(64);
    std::fill(spectrum.begin(), spectrum.end(), -40.0f);
    // Maps a level to its share of the height from the top: -20 dB gives 0, -40 dB gives 0.5 and
    // -60 dB gives 1.
    const auto levels = [](float level) { return 1.0f - (level + 60.0f) / 40.0f; };
    const juce::Rectangle<float> bounds(0, 0, 600, 300);

    // A sample rate of 0 puts every bin at 0 Hz, on the left edge.
    auto path = Drawer::spectrumPath(0.0f, logRange(50, 5000), spectrum, 64, bounds, levels);
    EXPECT_EQ(path.getBounds().getWidth(), 0.0f);

    // A range past the Nyquist frequency: the line ends at the last bin, short of the right edge.
    path = Drawer::spectrumPath(48000.0f, logRange(50, 40000), spectrum, 64, bounds, levels);
    // The last bin is at 24000 Hz, and log10(480) / log10(800) = 0.924 of the width puts it at
    // about x = 554.
    EXPECT_GT(path.getBounds().getRight(), 500.0f);
    EXPECT_LT(path.getBounds().getRight(), 600.0f);

    // A bin count beyond the buffer is held to the buffer.
    path = Drawer::spectrumPath(48000.0f, logRange(50, 40000), spectrum, 100000, bounds, levels);
    EXPECT_LT(path.getBounds().getRight(), 600.0f);

    // -inf dB (an exact zero) is left out of the line.
    spectrum[20] = -std::numeric_limits<float>::infinity();
    path = Drawer::spectrumPath(48000.0f, logRange(50, 40000), spectrum, 64, bounds, levels);
    // The other bins all lie at -40 dB, so the path is flat. Had the infinite level been added as
    // a point, the bounds would have shown it.
    EXPECT_EQ(path.getBounds().getHeight(), 0.0f);

    // The whole view at a sample rate of 0 and with no input written: a tick and a paint must both
    // get through. It needs a size first, or there would be nothing to paint.
    Analyzer silent(10, 12, {50, 5000}, 0);
    silent.setSize(200, 100);
    silent.timerCallback();
    EXPECT_TRUE(snapshot::paint(silent).isValid());
}

TEST(Analyzer, SnapshotOfSpeechInTheWindowLayout)
{
    snapshot::useReferenceFont();
    Analyzer analyzer(11, 13, {50, 5000}, 48000);
    // With the timer stopped, the one spectrum in the picture comes from the explicit tick below.
    // That tick has to come after feed() and before the paint.
    analyzer.stopTimer();
    analyzer.setLevelRange({-100, 0});
    snapshot::Backdrop backdrop(analyzer, 640, 480);
    feed(analyzer, voicedSpeech());
    analyzer.timerCallback();
    EXPECT_TRUE(snapshot::matchesReference(snapshot::paint(backdrop), "analyzer-window-speech"));
}

TEST(Analyzer, SnapshotOfSpeechInTheEmbeddedLayoutWithItsOwnColours)
{
    snapshot::useReferenceFont();
    Analyzer analyzer(10, 12, {60, 1000}, 48000);
    analyzer.stopTimer();
    // Replaces the view's own colouring: the level passed in scales the alpha of one fixed blue,
    // so the picture also depends on which levels the drawer hands over.
    analyzer.setColourFunction([](float level)
                               { return juce::Colour(0xFF80C0FFu).withMultipliedAlpha(level); });
    snapshot::Backdrop backdrop(analyzer, 439, 181);
    feed(analyzer, testdata::speechSegment("en_female_ptdb_F01_sa1.wav", 3.2, 0.2));
    analyzer.timerCallback();
    const auto image = snapshot::paint(backdrop);
    EXPECT_TRUE(snapshot::matchesReference(image, "analyzer-embedded-speech"));
}

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The analyzer window: its analyzer's sizes at each sample rate, the input
// it takes from the processor, the pitch line's place in the painted image,
// opening and closing through the editor, and a snapshot over real speech.
#include "editor/AnalyzerWindow.h"
#include "editor/WindowTestSupport.h"
#include "support/Snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace vocalith;

namespace
{
using Content = AnalyzerWindow::ContentComponent;
using windowtest::EditorHarness;

// The content on its own, without a window around it. The harness is the base class, so its editor
// exists before the content is built on it and outlives it. A sample rate of 0 gives an editor
// that has no pitch monitor yet.
struct AnalyzerContent : EditorHarness
{
    explicit AnalyzerContent(double sampleRate = 48000.0) : EditorHarness(sampleRate), content(*editor)
    {
        // No window sizes the content here, so it gets the window's dimensions by hand; without
        // them there would be no layout or image.
        content.setSize(AnalyzerWindow::contentWidth, AnalyzerWindow::contentHeight);
    }
    Content content;
};

// Columns of a row where the pitch line's blue shows (the spectrum and grid are white or grey).
std::set<int> blueColumns(const juce::Image& image, int y)
{
    std::set<int> columns;
    for (int x = 0; x < image.getWidth(); ++x)
    {
        const juce::Colour c = image.getPixelAt(x, y);
        // White and grey have equal red and blue, a difference of 0, so a margin of 30 singles out
        // the line. The alpha limit drops faint pixels.
        if (c.getAlpha() > 100 && c.getBlue() - c.getRed() > 30)
            columns.insert(x);
    }
    return columns;
}
} // namespace

TEST(AnalyzerWindow, AnalyzerSizesFollowTheSampleRate)
{
    struct Case
    {
        double sampleRate;
        int order;
        int secondOrder;
    };
    // The window keeps about the same duration as the rate rises: 2048 samples at 48000 Hz and
    // 8192 at 192000 Hz both last 42.7 ms. The second order grows along with it but stays at 14
    // for the highest rate.
    const Case cases[] = {{44100.0, 11, 13}, {48000.0, 11, 13}, {96000.0, 12, 14}, {192000.0, 13, 14}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sampleRate);
        AnalyzerContent f(c.sampleRate);
        Analyzer& analyzer = f.content.getAnalyzer();
        EXPECT_EQ(analyzer.getOrder(), c.order);
        EXPECT_EQ(analyzer.getSecondOrder(), c.secondOrder);
        EXPECT_EQ(analyzer.getSampleRate(), static_cast<int>(c.sampleRate));
        EXPECT_EQ(analyzer.getFrequencyRange().low, 50.0f);
        EXPECT_EQ(analyzer.getFrequencyRange().high, 5000.0f);
        EXPECT_EQ(analyzer.getLevelRange().low, -100.0f);
        EXPECT_EQ(analyzer.getLevelRange().high, 0.0f);
        EXPECT_TRUE(analyzer.isTimerRunning());
        EXPECT_EQ(analyzer.getBounds(), juce::Rectangle<int>(0, 0, 640, 480));
    }
}

TEST(AnalyzerWindow, PaintingFeedsTheAnalyzerWithTheLatestInput)
{
    AnalyzerContent f;
    f.play(editortest::voicedSpeech(2.8, 0.4));
    // Painting is what copies the processor's latest input into the analyzer, so the picture
    // itself is not needed here.
    snapshot::paint(f.content);

    const FloatBuffer& latest = *f.processor.latestInput();
    Analyzer& analyzer = f.content.getAnalyzer();
    const std::size_t frameSize = std::size_t{1} << analyzer.getOrder();
    // Checked first because the index below subtracts unsigned sizes and would wrap around if the
    // input were shorter than one window.
    ASSERT_GE(latest.size(), frameSize);
    std::vector<float> window(frameSize);
    analyzer.getInput().readInOrder(window.data());
    for (std::size_t i = 0; i < frameSize; ++i)
        ASSERT_EQ(window[i], latest.data()[latest.size() - frameSize + i]) << "sample " << i;
}

TEST(AnalyzerWindow, PitchLineSitsOnTheLogFrequencyAxis)
{
    struct Case
    {
        float f0;
        std::set<int> columns;
    };
    // 640 wide, 50 Hz to 5 kHz: two decades, 320 pixels each; the line is 2 pixels wide.
    const Case cases[] = {{50.0f, {0}},
                          {500.0f, {319, 320}},
                          {5000.0f, {639}},
                          {158.11388f, {159, 160}},
                          {1581.1388f, {479, 480}}};
    AnalyzerContent f;
    PitchMonitor* monitor = f.editor->getPitchMonitor();
    ASSERT_NE(monitor, nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.f0);
        // Written straight into the monitor, so the test covers the drawing without any pitch
        // detection.
        monitor->f0 = c.f0;
        const juce::Image image = snapshot::paint(f.content);
        // Rows from near the top to near the bottom must agree, which shows that the line is
        // vertical and spans the height.
        for (const int y : {5, 100, 250, 470})
            EXPECT_EQ(blueColumns(image, y), c.columns) << "row " << y;
    }
}

TEST(AnalyzerWindow, CloseButtonDestroysItThroughTheEditor)
{
    EditorHarness f;
    auto& editor = *f.editor;
    // Created before the window opens, so the count of 0 at the end covers opening as well as
    // closing.
    windowtest::RebuildCounter rebuilds(f.processor);

    editortest::click(editor.getAnalyzerButton());
    AnalyzerWindow* window = editor.getAnalyzerWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isOnDesktop());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->getName(), "Analyzer");
    EXPECT_EQ(window->getContentComponent(), &window->getContent());
    EXPECT_EQ(window->getContent().getWidth(), 640);
    EXPECT_EQ(window->getContent().getHeight(), 480);
    EXPECT_NE(window->getCloseButton(), nullptr);
    EXPECT_EQ(window->getMinimiseButton(), nullptr);
    EXPECT_EQ(window->getMaximiseButton(), nullptr);

    // Safe pointers turn null when their component is deleted. They are taken while the window
    // still exists; after the click the plain window pointer must not be used.
    juce::Component::SafePointer<juce::Component> analyzer(&window->getContent().getAnalyzer());
    juce::Component::SafePointer<juce::Component> closed(window);
    // The click arrives as a message, so the window is still there when this returns and the loop
    // below has to dispatch until it is gone.
    window->getCloseButton()->triggerClick();
    ASSERT_TRUE(windowtest::dispatchUntil([&] { return editor.getAnalyzerWindow() == nullptr; }));
    EXPECT_EQ(closed.getComponent(), nullptr);
    EXPECT_EQ(analyzer.getComponent(), nullptr);
    EXPECT_EQ(rebuilds.count, 0) << "closing the analyzer rebuilds nothing";
    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), 0);
}

TEST(AnalyzerWindow, BeforeTheFirstPrepareItShowsNoPitchLine)
{
    // A rate of 0 leaves the editor without a monitor, and painting has to cope with the null
    // pointer.
    AnalyzerContent f(0.0);
    ASSERT_EQ(f.editor->getPitchMonitor(), nullptr);
    const juce::Image image = snapshot::paint(f.content);
    EXPECT_TRUE(blueColumns(image, 100).empty());
}

TEST(AnalyzerWindow, SnapshotWithSpeech)
{
    snapshot::useReferenceFont();
    AnalyzerContent f;
    f.play(editortest::voicedSpeech(2.8, 0.4));
    f.editor->timerCallback(); // the editor's detector finds the pitch
    const float f0 = f.editor->getPitchMonitor()->f0;
    // Bounds on the detected pitch are checked first, so a wrong detection fails with a number and
    // not only as a differing picture.
    ASSERT_GT(f0, 90.0f);
    ASSERT_LT(f0, 180.0f);

    snapshot::Backdrop backdrop(f.content, AnalyzerWindow::contentWidth, AnalyzerWindow::contentHeight);
    snapshot::paint(backdrop); // feeds the analyzer
    // The first paint hands over the input, this callback turns it into a spectrum, and only the
    // second paint can show it.
    f.content.getAnalyzer().timerCallback();
    EXPECT_TRUE(snapshot::matchesReference(snapshot::paint(backdrop), "analyzer-window-content-speech"));
}

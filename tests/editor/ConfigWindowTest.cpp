// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The configuration window: its rows and layout, the sliders' truncation and
// texts, the meters' level sources on the editor's pitch monitor (painted),
// no rebuild while it is open and one rebuild, keeping the user's curve,
// when its close button is clicked. A snapshot shows it over real speech.
#include "editor/ConfigWindow.h"
#include "editor/WindowTestSupport.h"
#include "support/MessagePump.h"
#include "support/Snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace vocalith;

namespace
{
using Content = ConfigWindow::ContentComponent;
using windowtest::EditorHarness;

// The window's content on its own, without the window. The harness is the base class, so its
// editor exists before content is built on it and is still there when content is destroyed. A
// sample rate of 0 gives the state before the first prepare.
struct ConfigContent : EditorHarness
{
    explicit ConfigContent(double sampleRate = editortest::voiceRate)
        : EditorHarness(sampleRate), content(*editor)
    {
        content.setSize(ConfigWindow::contentWidth, ConfigWindow::contentHeight);
    }
    Content content;
};

struct Row
{
    const char* label;
    const char* parameterId;
    double minimum;
    double maximum;
};

// The expected rows in display order. The index here is also the index of getLine() and
// getSlider(), and the tests use it directly: row 0 is Quality, row 3 the NoiseGate, and rows 3
// and 4 carry meters. Reordering the table means changing those numbers too.
const Row rows[] = {
    {"Quality:", "new_quality", 0.0, 5.0},
    {"Min F0 Hz:", "detection_hz_low", 50.0, 200.0},
    {"Max F0 Hz:", "detection_hz_high", 400.0, 2000.0},
    {"NoiseGate:", "noisegate_threshold", -60.0, 0.0},
    {"ZEROZUDI Threshold:", "zerocross_threshold", 0.0, 100.0},
};

// A slider keeps its text box as a child label, so the first label found is the text the user
// sees. The fallback string matches no expected text and makes the comparison fail with a readable
// message.
juce::String textBoxOf(juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return label->getText();
    return "(no text box)";
}

// A tone whose RMS level is the given dB.
std::vector<float> toneAt(float decibels, int count)
{
    // A sine's RMS is its peak divided by the square root of 2. For -30 dB the RMS is 0.0316 and
    // the peak 0.0447, so 0.0894 is passed on.
    const float peak = std::sqrt(2.0f) * std::pow(10.0f, decibels / 20.0f);
    return testdata::tone(200.0f, 48000, count, {2.0f * peak}); // tone() halves its amplitudes
}
} // namespace

TEST(ConfigWindow, FiveSliderRowsWithTheirLabelsSlidersAndLayout)
{
    // Rows are 30 high from y = 10, each 10 narrower than the content; a
    // short content stacks the rows that no longer fit on its bottom edge.
    struct Layout
    {
        int width;
        int height;
        int rowYs[Content::rowCount];
    };
    // In the second layout the third row would start at y = 70, below a content 50 high, so it and
    // the rows after it are held at y = 50 and keep their height of 30.
    const Layout layouts[] = {{500, 200, {10, 40, 70, 100, 130}}, {100, 50, {10, 40, 50, 50, 50}}};

    ConfigContent f;
    // A plain number beside the formula used in the loop: the row is 500 - 10 = 490 wide and the
    // label takes 30% of it. An error shared by the formula and the layout would show here.
    EXPECT_EQ(f.content.getLine(0).getLabel().getWidth(), 147);
    for (const Layout& layout : layouts)
    {
        SCOPED_TRACE(testing::Message() << layout.width << " x " << layout.height);
        f.content.setSize(layout.width, layout.height);
        for (int i = 0; i < Content::rowCount; ++i)
        {
            auto& line = f.content.getLine(i);
            const int rowWidth = layout.width - 10;
            const int labelWidth = static_cast<int>(static_cast<float>(rowWidth) * 0.3f);
            EXPECT_EQ(line.getBounds(), juce::Rectangle<int>(0, layout.rowYs[i], rowWidth, 30))
                << rows[i].label;
            EXPECT_EQ(line.getLabel().getBounds(), juce::Rectangle<int>(0, 0, labelWidth, 30));
            EXPECT_EQ(line.getControl()->getBounds(),
                      juce::Rectangle<int>(labelWidth, 0, rowWidth - labelWidth, 30));
        }
    }

    for (int i = 0; i < Content::rowCount; ++i)
    {
        SCOPED_TRACE(rows[i].label);
        auto& line = f.content.getLine(i);
        auto& slider = f.content.getSlider(i);
        EXPECT_EQ(f.content.getChildComponent(i), &line) << "display order";
        EXPECT_EQ(line.getLabel().getText(), rows[i].label);
        EXPECT_EQ(line.getLabel().getJustificationType(), juce::Justification::centredRight);
        EXPECT_TRUE(line.getLabel().isVisible() && slider.isVisible() && line.isVisible());
        EXPECT_EQ(slider.getSliderStyle(), juce::Slider::LinearHorizontal);
        EXPECT_EQ(slider.getTextBoxPosition(), juce::Slider::TextBoxRight);
        EXPECT_TRUE(slider.isTextBoxEditable());
        EXPECT_EQ(slider.getTextBoxWidth(), 60);
        EXPECT_EQ(slider.getTextBoxHeight(), 25);
        EXPECT_EQ(slider.getMinimum(), rows[i].minimum);
        EXPECT_EQ(slider.getMaximum(), rows[i].maximum);

        // The last two rows show a live meter behind the slider. They need a timer to repaint and
        // a look-and-feel of their own to draw it; the first three must have neither.
        const bool meterRow = i >= 3;
        auto* timer = dynamic_cast<juce::Timer*>(&line);
        EXPECT_EQ(timer != nullptr, meterRow);
        if (timer != nullptr)
        {
            EXPECT_TRUE(timer->isTimerRunning());
            EXPECT_EQ(timer->getTimerInterval(), 16);
        }
        EXPECT_EQ(dynamic_cast<ParameterSliderLookAndFeel*>(&slider.getLookAndFeel()) != nullptr, meterRow);
    }
}

// The last row chooses the pitch tracking: it shows the processor's choice,
// sets it at once in the state (in force from the rebuild at closing) and
// lies below the sliders, stacked on the bottom edge when space runs out.
TEST(ConfigWindow, PitchTrackingRowShowsAndSetsTheChoice)
{
    ConfigContent f;
    auto& line = f.content.getPitchTrackingLine();
    EXPECT_EQ(f.content.getChildComponent(Content::rowCount), &line) << "after the sliders";
    EXPECT_EQ(line.getLabel().getText(), "Pitch Tracking:");
    // Five rows of 30 from y = 10 end at 160, where this one begins.
    EXPECT_EQ(line.getBounds(), juce::Rectangle<int>(0, 160, 490, 30));
    f.content.setSize(100, 50);
    EXPECT_EQ(line.getBounds(), juce::Rectangle<int>(0, 50, 90, 30));

    juce::ComboBox& box = *line.getControl();
    ASSERT_EQ(box.getNumItems(), 2);
    EXPECT_EQ(box.getItemText(0), "Classic");
    EXPECT_EQ(box.getItemText(1), "Refined");
    EXPECT_EQ(box.getText(), "Refined") << "a new processor's choice";

    windowtest::RebuildCounter rebuilds(f.processor);
    // Item ids start at 1 while getItemText() counts from 0, so id 1 is "Classic" and id 2 is
    // "Refined". The synchronous notification lets the processor be checked on the next line.
    box.setSelectedId(1, juce::sendNotificationSync);
    EXPECT_FALSE(f.processor.usesRefinedPitchTracking());
    box.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_TRUE(f.processor.usesRefinedPitchTracking());
    // Both changes were stored in the processor without rebuilding the engine.
    EXPECT_EQ(rebuilds.count, 0);

    f.processor.setRefinedPitchTracking(false);
    // Changes the choice behind the window's back and builds a second content, which shows that
    // the box takes its text from the processor when it is created.
    Content reopened(*f.editor);
    EXPECT_EQ(reopened.getPitchTrackingLine().getControl()->getText(), "Classic");
}

// The latency row below it works the same way, and the delay line under both
// follows every setting that moves the delay as the user edits it.
TEST(ConfigWindow, LatencyRowSetsTheChoiceAndTheDelayLineFollowsTheSettings)
{
    ConfigContent f;
    auto& line = f.content.getLatencyLine();
    EXPECT_EQ(f.content.getChildComponent(Content::rowCount + 1), &line) << "after the pitch tracking";
    EXPECT_EQ(line.getLabel().getText(), "Latency:");
    EXPECT_EQ(line.getBounds(), juce::Rectangle<int>(0, 190, 490, 30));
    EXPECT_EQ(f.content.getDelayLine().getBounds(), juce::Rectangle<int>(0, 220, 490, 30));
    EXPECT_EQ(f.content.getDelayLine().getLabel().getText(), "Delay:");

    juce::ComboBox& box = *line.getControl();
    ASSERT_EQ(box.getNumItems(), 2);
    EXPECT_EQ(box.getItemText(0), "Standard");
    EXPECT_EQ(box.getItemText(1), "Low");
    EXPECT_EQ(box.getText(), "Low") << "a new processor's choice";

    const auto delayText = [&f] { return f.content.getDelayLine().getControl()->getText(); };
    // Computes the expected text from the processor's own figure, converting samples to
    // milliseconds with one decimal: 960 samples at 48000 Hz would read "20.0 ms". The argument
    // selects the low or the standard setting, whichever is in force.
    const auto shown = [&f](bool low)
    { return juce::String(1000.0 * f.processor.latencyOfSettings(low) / editortest::voiceRate, 1) + " ms"; };
    // The line begins with the delay of the chosen setting and also names the delay of the other,
    // so the two parts swap when the choice changes.
    EXPECT_TRUE(delayText().startsWith(shown(true))) << delayText();
    EXPECT_TRUE(delayText().contains("Standard: " + shown(false))) << delayText();

    windowtest::RebuildCounter rebuilds(f.processor);
    box.setSelectedId(1, juce::sendNotificationSync);
    EXPECT_FALSE(f.processor.usesLowLatency());
    EXPECT_TRUE(delayText().startsWith(shown(false))) << delayText();
    EXPECT_TRUE(delayText().contains("Low: " + shown(true))) << delayText();

    // Quality sets the hop, and with it the queue's share of the delay.
    const juce::String before = delayText();
    f.content.getSlider(0).setValue(5.0, juce::sendNotificationSync);
    EXPECT_NE(delayText(), before);
    EXPECT_TRUE(delayText().startsWith(shown(false))) << delayText();

    // With Classic tracking chosen there is no low delay to offer, so the line gives the reason in
    // place of a figure.
    f.content.getPitchTrackingLine().getControl()->setSelectedId(1, juce::sendNotificationSync);
    EXPECT_TRUE(delayText().contains("Low needs Refined tracking")) << delayText();
    EXPECT_EQ(rebuilds.count, 0);

    // Tracking is still Classic at this point, yet the reopened row reads "Low": it shows the
    // stored choice, whether or not the tracking allows it.
    f.processor.setLowLatency(true);
    Content reopened(*f.editor);
    EXPECT_EQ(reopened.getLatencyLine().getControl()->getText(), "Low");
}

TEST(ConfigWindow, SlidersHoldWholeNumbersTruncatedTowardZeroWithoutNotifying)
{
    struct Case
    {
        int row;
        double moved;
        double shown;
        const char* text;
    };
    // Truncation toward zero shows in the negative cases: -30.6 becomes -30, not -31, and -0.4
    // becomes 0 with the text "0.0dB", without a minus sign. For Quality the whole number selects
    // a name, so 4.7 reads as level 4.
    const Case cases[] = {
        {0, 4.7, 4.0, "Very High"},   {1, 120.9, 120.0, "120"}, {2, 799.99, 799.0, "799"},
        {3, -30.6, -30.0, "-30.0dB"}, {4, 37.5, 37.0, "37"},    {3, -0.4, 0.0, "0.0dB"},
    };
    ConfigContent f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << rows[c.row].label << " " << c.moved);
        auto& slider = f.content.getSlider(c.row);
        // Reads the slider's value during the callback, so it records what a listener sees at that
        // moment and not the value left at the end.
        struct Witness : juce::Slider::Listener
        {
            void sliderValueChanged(juce::Slider* s) override { heard.push_back(s->getValue()); }
            std::vector<double> heard;
        } witness;
        slider.addListener(&witness);

        slider.setValue(c.moved, juce::sendNotificationSync); // as a drag does
        // The witness lives only for this pass of the loop while the slider lives on, so it has to
        // be taken off the slider before it goes.
        slider.removeListener(&witness);

        EXPECT_EQ(slider.getValue(), c.shown);
        EXPECT_EQ(textBoxOf(slider), c.text);
        // Without this the loop below would pass on an empty list. For the first case the witness
        // may have heard 4.7 but never 4.0.
        ASSERT_FALSE(witness.heard.empty());
        for (const double heard : witness.heard)
            EXPECT_NE(heard, c.shown) << "the truncation itself tells no listener";
        // The attachment heard only the move, so the parameter keeps it.
        EXPECT_NEAR(f.processor.parameterValue(rows[c.row].parameterId), c.moved, 1e-3);
    }
}

TEST(ConfigWindow, QualityTextBoxNamesTheLevels)
{
    ConfigContent f;
    auto& quality = f.content.getSlider(0);
    const char* names[] = {"Very Low", "Low", "Middle", "High", "Very High", "Ultimate"};
    for (int level = 0; level <= 5; ++level)
    {
        // Sets the parameter from the processor's side, the opposite direction to a drag. The
        // slider follows only once the message loop has run, hence the pumping before the text is
        // read.
        processortest::setValue(f.processor, "new_quality", static_cast<float>(level));
        pumpMessagesFor(10); // the attachment's async update
        EXPECT_EQ(textBoxOf(quality), names[level]);
    }
}

TEST(ConfigWindow, LevelScalesForTheMeters)
{
    struct LevelCase
    {
        float decibels;
        float proportion;
    };
    // The scale is (dB + 100) / 100, so -30 dB gives 0.7 and -60 dB gives 0.4. Anything outside
    // -100..0 reads as empty: 3 dB gives 0 and is not held at 1, and NaN gives 0 as well.
    const LevelCase levels[] = {{-30.0f, 0.7f},  {0.0f, 1.0f},
                                {-100.0f, 0.0f}, {-100.5f, 0.0f},
                                {3.0f, 0.0f},    {std::numeric_limits<float>::quiet_NaN(), 0.0f},
                                {-60.0f, 0.4f}};
    for (const LevelCase& c : levels)
        EXPECT_NEAR(Content::levelProportion(c.decibels), c.proportion, 1e-6f) << c.decibels << " dB";

    struct CountCase
    {
        int count;
        float proportion;
    };
    // Counts are clamped, unlike levels: 150 peaks fill the meter and -3 leave it empty.
    const CountCase counts[] = {{150, 1.0f}, {100, 1.0f}, {10, 0.1f}, {0, 0.0f}, {-3, 0.0f}};
    for (const CountCase& c : counts)
        EXPECT_FLOAT_EQ(Content::peakCountProportion(c.count, 0, 100), c.proportion) << c.count << " peaks";
}

TEST(ConfigWindow, MetersShowTheEditorsPitchMonitor)
{
    ConfigContent f;
    PitchMonitor* monitor = f.editor->getPitchMonitor();
    ASSERT_NE(monitor, nullptr);

    // Noise has many spectral peaks: its count, clamped to 0..100, fills the threshold row.
    std::mt19937 random(7);
    // The fixed seed gives the same noise on each run, so the peak count does not vary between
    // runs.
    std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
    std::vector<float> noise(8192);
    for (float& v : noise)
        v = uniform(random);
    // Feeds the detector directly. The content reads the same detector through the editor, so the
    // values are there without any tick.
    monitor->detector.analyse(noise.data(), static_cast<int>(noise.size()));
    ASSERT_GT(monitor->detector.getPeakCount(), 0);
    EXPECT_FLOAT_EQ(f.content.peakCount(), std::min(monitor->detector.getPeakCount(), 100) / 100.0f);

    // A tone at -30 dB: the NoiseGate meter fills 70% of the track, on its
    // own -100..0 dB scale, while the slider (-60..0) stands at -30 dB, half way.
    const auto tone = toneAt(-30.0f, 8192);
    monitor->detector.analyse(tone.data(), static_cast<int>(tone.size()));
    // Checks the tone itself first, so a wrong test signal is not mistaken for a wrong meter.
    ASSERT_NEAR(monitor->detector.getLevel(), -30.0f, 0.1f);
    EXPECT_NEAR(f.content.inputLevel(), 0.7f, 0.001f);

    auto& gate = f.content.getSlider(3);
    auto& meter = dynamic_cast<ParameterSliderLookAndFeel&>(gate.getLookAndFeel());
    const juce::Colour thumb = f.content.getLookAndFeel().findColour(juce::Slider::thumbColourId);
    EXPECT_EQ(meter.getBaseColour(), thumb);

    // Finds the pixel at a share of the slider's track: the share becomes a value, the value an x
    // inside the slider, and that point is moved into the content's coordinates. The row is the
    // middle of the slider's height.
    auto pixelAt = [&](const juce::Image& image, float proportion)
    {
        const double value = gate.getMinimum() + proportion * (gate.getMaximum() - gate.getMinimum());
        const auto x = static_cast<int>(std::lround(gate.getPositionOfValue(value)));
        const auto p = f.content.getLocalPoint(&gate, juce::Point<int>(x, gate.getHeight() / 2));
        return image.getPixelAt(p.x, p.y);
    };
    // Allows each colour channel to differ by up to 11 steps, so small differences in drawing do
    // not matter.
    auto near = [](juce::Colour a, juce::Colour b)
    {
        return std::abs(a.getRed() - b.getRed()) < 12 && std::abs(a.getGreen() - b.getGreen()) < 12 &&
               std::abs(a.getBlue() - b.getBlue()) < 12;
    };

    // The thumb is at 50% of the track and the meter reaches 70%, so the point at 62% is covered
    // by the meter and clear of the thumb, and 78% lies beyond both.
    gate.setValue(-30.0, juce::sendNotificationSync);
    juce::Image image = snapshot::paint(f.content);
    EXPECT_TRUE(near(pixelAt(image, 0.62f), meter.getInverseColour())) << "level above the threshold";
    EXPECT_FALSE(near(pixelAt(image, 0.78f), meter.getInverseColour())) << "the meter ends at 70%";

    // At -6 dB the thumb stands at 90%, past the end of the meter. The same point at 62% now has
    // the thumb's colour, because the meter switches colours when its end passes the thumb.
    gate.setValue(-6.0, juce::sendNotificationSync);
    image = snapshot::paint(f.content);
    EXPECT_TRUE(near(pixelAt(image, 0.62f), thumb)) << "level below the threshold";
    EXPECT_FALSE(near(pixelAt(image, 0.78f), thumb));
}

TEST(ConfigWindow, MovingSlidersWhileOpenRebuildsNothing)
{
    ConfigContent f;
    windowtest::RebuildCounter rebuilds(f.processor);
    VoiceEngine* engine = f.processor.getEngine();
    for (int i = 0; i < Content::rowCount; ++i)
    {
        auto& slider = f.content.getSlider(i);
        editortest::dragSliderTo(slider, 0.8);
        EXPECT_NEAR(slider.valueToProportionOfLength(slider.getValue()), 0.8, 0.02) << rows[i].label;
        // The parameter keeps the value as dragged while the slider shows it truncated, so the two
        // may differ by less than 1.
        EXPECT_NEAR(f.processor.parameterValue(rows[i].parameterId), slider.getValue(), 1.0) << rows[i].label;
    }
    EXPECT_EQ(rebuilds.count, 0);
    // The same engine object is still in place, and its hop has not followed the Quality slider
    // that was just dragged.
    EXPECT_EQ(f.processor.getEngine(), engine);
    EXPECT_EQ(f.processor.getEngine()->getHop(), 512) << "still the Quality of the last build";
}

TEST(ConfigWindow, CloseButtonRebuildsTheEngineOnceKeepingTheCurve)
{
    // Starts from the bare harness, because the window opened by the button brings its own
    // content.
    EditorHarness f;
    auto& editor = *f.editor;
    editortest::click(editor.getConfigButton());
    ASSERT_NE(editor.getConfigWindow(), nullptr);
    ConfigWindow& window = *editor.getConfigWindow();
    EXPECT_TRUE(window.isOnDesktop());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.getName(), "Config");
    EXPECT_EQ(window.getContentComponent(), &window.getContent());
    EXPECT_EQ(window.getContent().getWidth(), 500);
    EXPECT_EQ(window.getContent().getHeight(), 260);
    EXPECT_NE(window.getCloseButton(), nullptr);
    EXPECT_EQ(window.getMinimiseButton(), nullptr);
    EXPECT_EQ(window.getMaximiseButton(), nullptr);

    // Three points of the user's own. A rebuilt engine has its own curve object, so these heights
    // survive only if they are carried over.
    const std::vector<vkit::CurvePointData> userCurve{
        editortest::point(0.0f, 0.3f), editortest::point(0.4f, 0.7f), editortest::point(1.0f, 0.45f)};
    f.processor.getEngine()->getCurve().setPoints(userCurve);
    window.getContent().getSlider(0).setValue(3.0, juce::sendNotificationSync);
    ASSERT_EQ(f.processor.parameterValue("new_quality"), 3.0f);
    // The engine must start with refined marks, or their absence after the rebuild would prove
    // nothing.
    ASSERT_TRUE(f.processor.getEngine()->getSynthesizer().hasRefinedMarks());
    window.getContent().getPitchTrackingLine().getControl()->setSelectedId(1, juce::sendNotificationSync);

    // Counting starts after the edits, so the one rebuild found below belongs to the closing
    // alone.
    windowtest::RebuildCounter rebuilds(f.processor);
    const VoiceEngine* engine = f.processor.getEngine();
    // Becomes null when the window is deleted, which tells a window that was destroyed from one
    // that was merely hidden.
    juce::Component::SafePointer<juce::Component> closed(&window);
    // The click is delivered through the message loop, so messages are dispatched until the editor
    // has let go of the window. The reference window must not be used after that.
    window.getCloseButton()->triggerClick();
    ASSERT_TRUE(windowtest::dispatchUntil([&] { return editor.getConfigWindow() == nullptr; }));
    EXPECT_EQ(closed.getComponent(), nullptr);
    EXPECT_EQ(rebuilds.count, 1);
    ASSERT_NE(f.processor.getEngine(), nullptr);
    EXPECT_NE(f.processor.getEngine(), engine);
    EXPECT_EQ(f.processor.getEngine()->getHop(), 64) << "Quality High in force";
    EXPECT_FALSE(f.processor.getEngine()->getSynthesizer().hasRefinedMarks()) << "Classic in force";
    EXPECT_EQ(editortest::pointHeights(f.processor.getEngine()->getCurve()),
              (std::vector<float>{0.3f, 0.7f, 0.45f}));
}

TEST(ConfigWindow, BeforeTheFirstPrepareTheMetersReadNothing)
{
    // At a sample rate of 0 the editor has no pitch monitor. Both meter sources have to cope with
    // the null pointer and report 0, and painting must work too.
    ConfigContent f(0.0);
    ASSERT_EQ(f.editor->getPitchMonitor(), nullptr);
    EXPECT_EQ(f.content.inputLevel(), 0.0f);
    EXPECT_EQ(f.content.peakCount(), 0.0f);
    snapshot::paint(f.content); // paints its meters empty
}

TEST(ConfigWindow, SnapshotWithSpeech)
{
    snapshot::useReferenceFont();
    ConfigContent f;
    f.play(editortest::voicedSpeech(2.8, 0.4));
    f.editor->timerCallback(); // the editor's detector takes in the latest input
    // A level of 0.5 on the meter's scale is -50 dB. Without this check a silent input could go
    // unnoticed until the picture comparison, where the cause would be harder to see.
    ASSERT_GT(f.content.inputLevel(), 0.5f) << "voice, not silence";
    snapshot::Backdrop backdrop(f.content, ConfigWindow::contentWidth, ConfigWindow::contentHeight);
    EXPECT_TRUE(snapshot::matchesReference(snapshot::paint(backdrop), "config-window-speech"));
}

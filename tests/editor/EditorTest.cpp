// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The main editor on a prepared processor with real speech flowing: its
// layout, the Formant slider and the curve tied both ways, the Pitch and
// Gain sliders on the running engine, the windows its buttons open, the
// rebuilds of its engine views, its own pitch monitor, and its picture.
#include "editor/AnalyzerWindow.h"
#include "editor/ConfigWindow.h"
#include "editor/EditorTestSupport.h"
#include "processor/ParameterDefinitions.h"
#include "support/MessagePump.h"
#include "support/Snapshot.h"
#include "support/VoiceAnalysis.h"
#include "vkit-editor/detail/WaveEditorPImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vocalith;

using namespace editortest;

namespace
{
class EditorOnVoice : public testing::Test
{
protected:
    void SetUp() override
    {
        snapshot::useReferenceFont();
        processortest::prepare(processor, voiceRate, blockSize);
    }

    void openEditor() { editor = std::make_unique<TransvoxAudioProcessorEditor>(processor); }

    vkit::WaveShaper<float>& curve() { return processor.getEngine()->getCurve(); }

    // Puts the points into the running curve, as a loaded state would, with
    // the Formant slider where that curve's first point puts it.
    void useCurve(const std::vector<vkit::CurvePointData>& points)
    {
        curve().setPoints(points);
        if (editor != nullptr)
            editor->curveEdited();
    }

    double formantProportion()
    {
        auto& slider = editor->getFormantSlider();
        return slider.valueToProportionOfLength(slider.getValue());
    }

    // The curve editor's pixel for a curve point (x, y).
    juce::Point<float> curvePixel(float x, float y)
    {
        const auto area = editor->getCurveEditor()->getCurveArea().toFloat();
        return {area.getX() + x * area.getWidth(), area.getY() + y * area.getHeight()};
    }

    // Mouse events as the curve editor receives them.
    MouseDriver curveMouse()
    {
        return {*editor->getCurveEditor(), editor->getCurveEditor()->getPImpl().getMouseMethod()};
    }

    TransvoxAudioProcessor processor;
    std::unique_ptr<TransvoxAudioProcessorEditor> editor;
};

void expectHeights(const std::vector<float>& actual, const std::vector<float>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-5f) << "point " << i;
}
} // namespace

TEST_F(EditorOnVoice, LaysOutThePanelAt640By480)
{
    openEditor();
    EXPECT_EQ(editor->getWidth(), 640);
    EXPECT_EQ(editor->getHeight(), 480);

    struct Case
    {
        const char* componentId;
        juce::Rectangle<int> bounds;
    };
    const Case labels[] = {{"pitch_label", {10, 12, 90, 16}},
                           {"formant_label", {90, 12, 90, 16}},
                           {"gain_label", {5, 310, 90, 90}},
                           {"formant_shaping_label", {190, 12, 200, 20}},
                           {"version_lavel", {2, 462, 640, 20}}};
    for (const auto& c : labels)
    {
        auto* label = editor->findChildWithID(c.componentId);
        ASSERT_NE(label, nullptr) << c.componentId;
        EXPECT_EQ(label->getBounds(), c.bounds) << c.componentId;
    }
    EXPECT_EQ(editor->getPitchSlider().getBounds(), juce::Rectangle<int>(10, 36, 90, 264));
    EXPECT_EQ(editor->getFormantSlider().getBounds(), juce::Rectangle<int>(90, 36, 90, 264));
    EXPECT_EQ(editor->getGainSlider().getBounds(), juce::Rectangle<int>(90, 310, 80, 80));
    EXPECT_EQ(editor->getAnalyzerButton().getBounds(), juce::Rectangle<int>(30, 413, 120, 20));
    EXPECT_EQ(editor->getConfigButton().getBounds(), juce::Rectangle<int>(30, 444, 120, 20));
    ASSERT_NE(editor->getCurveEditor(), nullptr);
    EXPECT_EQ(editor->getCurveEditor()->getBounds(), juce::Rectangle<int>(181, 40, 439, 237));
    // The middle 70 % of the curve editor, from 8 pixels below its top.
    EXPECT_EQ(editor->getCurveEditor()->getCurveArea(), juce::Rectangle<int>(65, 8, 308, 229));
    ASSERT_NE(editor->getSpectrumView(), nullptr);
    EXPECT_EQ(editor->getSpectrumView()->getBounds(), juce::Rectangle<int>(181, 279, 439, 181));

    auto* version = dynamic_cast<juce::Label*>(editor->findChildWithID("version_lavel"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->getText(), "v0.0.3");
    EXPECT_EQ(editor->getAnalyzerButton().getButtonText(), "Analyzer");
    EXPECT_EQ(editor->getConfigButton().getButtonText(), "Config");
    EXPECT_EQ(editor->getVoiceMenu().getBounds(), juce::Rectangle<int>(430, 10, 200, 22));
    EXPECT_EQ(editor->getVoiceMenu().getButtonText(), "Voice: Default");
}

TEST_F(EditorOnVoice, SpectrumViewAndPitchMonitorFollowTheDetectionRange)
{
    openEditor();
    // 50 to 800 Hz, widened by 0.213 of its log width at each end.
    const auto range = editor->getSpectrumView()->getFrequencyRange();
    EXPECT_NEAR(range.low, 27.7f, 0.05f);
    EXPECT_NEAR(range.high, 1444.0f, 1.0f);
    EXPECT_EQ(editor->getSpectrumView()->getOrder(), 10);
    EXPECT_EQ(editor->getSpectrumView()->getSecondOrder(), 12);

    auto* monitor = editor->getPitchMonitor();
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->range().lowestHz, 50.0f);
    EXPECT_EQ(monitor->range().highestHz, 800.0f);
    EXPECT_EQ(monitor->f0, 100.0f);
    EXPECT_EQ(monitor->detector.getSampleRate(), 48000);
}

TEST_F(EditorOnVoice, FormantSliderShiftsTheCurveWithinItsLimits)
{
    openEditor();
    useCurve({point(0.0f, 0.5f), point(0.5f, 0.2f), point(1.0f, 0.6f)});
    ASSERT_NEAR(formantProportion(), 0.5, 1e-6);

    struct Step
    {
        double dragTo;         // slider proportion the user drags to
        double sliderAfter;    // where the slider shows the curve went
        std::vector<float> ys; // the curve's point heights after
    };
    const Step steps[] = {
        {0.6, 0.6, {0.4f, 0.1f, 0.5f}},
        // The middle point reaches the top: the whole curve stops there.
        {1.0, 0.7, {0.3f, 0.0f, 0.4f}},
        // The last point reaches the bottom.
        {0.0, 0.1, {0.9f, 0.6f, 1.0f}},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.dragTo);
        dragSliderTo(editor->getFormantSlider(), step.dragTo);
        expectHeights(pointHeights(curve()), step.ys);
        EXPECT_NEAR(formantProportion(), step.sliderAfter, 1e-6);
    }
}

TEST_F(EditorOnVoice, DraggingTheFirstCurvePointMovesTheFormantSliderOnly)
{
    openEditor();
    useCurve({point(0.0f, 0.5f), point(0.5f, 0.4f), point(1.0f, 0.6f)});
    const float formantParameter = processor.parameterValue(definitions::formant.id);
    MouseDriver mouse = curveMouse();

    mouse.dragFromTo(curvePixel(0.0f, 0.5f), curvePixel(0.0f, 0.3f));
    pumpMessagesFor(30);
    const auto heights = pointHeights(curve());
    EXPECT_NEAR(heights[0], 0.3f, 0.01f);
    // Nothing fed back: the other points stay, the slider shows 1 - y0 and
    // the parameter keeps its value.
    EXPECT_EQ(heights[1], 0.4f);
    EXPECT_EQ(heights[2], 0.6f);
    EXPECT_NEAR(formantProportion(), 1.0 - heights[0], 0.005);
    EXPECT_EQ(processor.parameterValue(definitions::formant.id), formantParameter);

    const double sliderBefore = formantProportion();
    mouse.dragFromTo(curvePixel(0.5f, 0.4f), curvePixel(0.5f, 0.8f));
    EXPECT_NEAR(pointHeights(curve())[1], 0.8f, 0.01f);
    EXPECT_EQ(formantProportion(), sliderBefore);
}

TEST_F(EditorOnVoice, PitchSliderSetsTheRunningEnginesRatioAndGainTheProcessorsGain)
{
    openEditor();
    auto* engine = processor.getEngine();
    dragSliderTo(editor->getPitchSlider(), 0.75);
    EXPECT_EQ(processor.getEngine(), engine) << "no rebuild";
    // The slider sets the parameter; the next block puts it in the engine.
    juce::AudioBuffer<float> block(2, 512);
    block.clear();
    juce::MidiBuffer midi;
    processor.processBlock(block, midi);
    EXPECT_NEAR(engine->getPitchRatio(), parameterToRatio(0.75f), 1e-5f);
    EXPECT_NEAR(processor.parameterValue(definitions::pitch.id), 0.75f, 1e-6f);

    auto& gain = editor->getGainSlider();
    gain.setValue(12.0, juce::sendNotificationSync);
    EXPECT_EQ(processor.getGain(), 12.0f);
    // The knob's middle is 6 dB.
    EXPECT_NEAR(gain.proportionOfLengthToValue(0.5), 6.0, 1e-9);
}

TEST_F(EditorOnVoice, EachButtonOpensOneWindowAndANewOneAfterClosing)
{
    openEditor();
    click(editor->getAnalyzerButton());
    auto* analyzer = editor->getAnalyzerWindow();
    ASSERT_NE(analyzer, nullptr);
    click(editor->getAnalyzerButton());
    EXPECT_EQ(editor->getAnalyzerWindow(), analyzer);
    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), 1);

    click(editor->getConfigButton());
    auto* config = editor->getConfigWindow();
    ASSERT_NE(config, nullptr);
    click(editor->getConfigButton());
    EXPECT_EQ(editor->getConfigWindow(), config);
    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), 2);

    editor->closeAnalyzerWindow();
    EXPECT_EQ(editor->getAnalyzerWindow(), nullptr);
    click(editor->getAnalyzerButton());
    EXPECT_NE(editor->getAnalyzerWindow(), nullptr);

    // Windows still open go with the editor, without a rebuild.
    auto* engine = processor.getEngine();
    editor = nullptr;
    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), 0);
    EXPECT_EQ(processor.getEngine(), engine);
    EXPECT_TRUE(!processor.hasListeners());
}

TEST_F(EditorOnVoice, ClosingTheConfigWindowRebuildsOnceWithTheNewSettingsAndKeepsTheCurve)
{
    openEditor();
    const std::vector<vkit::CurvePointData> userCurve{point(0.0f, 0.3f), point(0.4f, 0.7f),
                                                      point(1.0f, 0.45f)};
    useCurve(userCurve);

    // Each rebuild replaces the state tree once, carrying the curve.
    struct Replacements : juce::ValueTree::Listener
    {
        void valueTreeRedirected(juce::ValueTree&) override { ++count; }
        int count = 0;
    } replacements;
    processor.getValueTreeState().state.addListener(&replacements);

    click(editor->getConfigButton());
    ASSERT_NE(editor->getConfigWindow(), nullptr);
    auto* engine = processor.getEngine();
    const int hop = engine->getHop();
    processortest::setValue(processor, definitions::quality.id, 5.0f);
    processortest::setValue(processor, definitions::detectionHzLow.id, 80.0f);
    EXPECT_EQ(processor.getEngine(), engine) << "sliders alone rebuild nothing";

    editor->closeConfigWindow();
    processor.getValueTreeState().state.removeListener(&replacements);

    EXPECT_EQ(editor->getConfigWindow(), nullptr);
    EXPECT_EQ(replacements.count, 1);
    ASSERT_NE(processor.getEngine(), engine);
    EXPECT_LT(processor.getEngine()->getHop(), hop) << "Ultimate converts in shorter hops";
    expectHeights(pointHeights(curve()), {0.3f, 0.7f, 0.45f});
    EXPECT_EQ(editor->getPitchMonitor()->range().lowestHz, 80.0f);
    EXPECT_EQ(editor->getCurveEditor()->getCurveArea(), juce::Rectangle<int>(65, 8, 308, 229));

    // The new curve editor edits the new engine's curve.
    MouseDriver mouse = curveMouse();
    mouse.dragFromTo(curvePixel(0.4f, 0.7f), curvePixel(0.4f, 0.5f));
    EXPECT_NEAR(pointHeights(curve())[1], 0.5f, 0.01f);
}

TEST_F(EditorOnVoice, LoadingAStateWithTheEditorOpenKeepsTheLoadedCurve)
{
    openEditor();
    // Saved: a curve whose first point the user dragged (the "formant"
    // parameter stays where it was) and a formant slider at 0.5.
    useCurve({point(0.0f, 0.5f), point(0.5f, 0.25f), point(1.0f, 0.6f)});
    curveMouse().dragFromTo(curvePixel(0.0f, 0.5f), curvePixel(0.0f, 0.3f));
    const auto savedHeights = pointHeights(curve());
    juce::MemoryBlock saved;
    processor.getStateInformation(saved);

    // The user goes on: the formant slider moves the whole curve.
    dragSliderTo(editor->getFormantSlider(), 0.9);
    ASSERT_NE(pointHeights(curve()), savedHeights);

    // Loading puts the saved curve in force; the slider following the loaded
    // parameter must not shift it.
    processor.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    pumpMessagesFor(50);
    expectHeights(pointHeights(curve()), savedHeights);
    ASSERT_NE(editor->getCurveEditor(), nullptr);
}

TEST_F(EditorOnVoice, ARePrepareRebuildsTheEngineViewsForTheNewRate)
{
    openEditor();
    processortest::prepare(processor, 96000.0, blockSize);

    ASSERT_NE(editor->getCurveEditor(), nullptr);
    EXPECT_EQ(editor->getSpectrumView()->getOrder(), 11);
    EXPECT_EQ(editor->getSpectrumView()->getSecondOrder(), 13);
    EXPECT_EQ(editor->getPitchMonitor()->detector.getSampleRate(), 96000);
    EXPECT_EQ(editor->getCurveEditor()->getBounds(), juce::Rectangle<int>(181, 40, 439, 237));

    // Formant slider and curve are still tied after the rebuild.
    dragSliderTo(editor->getFormantSlider(), 0.8);
    EXPECT_NEAR(pointHeights(curve())[0], 0.2f, 1e-5f);
}

// At standard latency: the low-latency engine's marks run ahead of its
// detector's window, and at a voicing offset a spurious two-cycle match lets
// the engine's detector take a sub-octave it then holds through the pause
// (39 of 62 ticks agree then; the output's pitch follows the marks, not it).
// Agreement counts only while the laryngograph hears a voice: in a pause each
// detector holds its last estimate, and at a voicing end the engine's marks
// confirm a last estimate the editor's detector, which has no marks, cannot.
TEST_F(EditorOnVoice, TimerFollowsThePitchOfTheLiveVoice)
{
    processor.setLowLatency(false);
    processortest::prepare(processor, voiceRate, blockSize);
    openEditor();
    const double begin = 3.0;
    const auto voice = voicedSpeech(begin, 1.5);
    const auto reference = testdata::heldReferenceF0("en_male_ptdb_M01_sa1.f0", 50.0f, 800.0f);
    const auto voicedReference = testdata::referenceF0("en_male_ptdb_M01_sa1.f0");
    int ticks = 0;
    int within = 0;
    int voicedTicks = 0;
    int agreeing = 0;
    playWithTicks(processor, *editor, voice,
                  [&](std::size_t played)
                  {
                      // The reference frame at the middle of the detector's 2048-sample window.
                      const double middle =
                          begin + static_cast<double>(played) / voiceRate - 1024.0 / voiceRate;
                      const auto frame = static_cast<std::size_t>(std::lround((middle - 0.020) / 0.010));
                      if (middle < begin + 0.15 || frame >= reference.size())
                          return;
                      const float expected = reference[frame];
                      const float f0 = editor->getPitchMonitor()->f0;
                      ++ticks;
                      within += std::abs(f0 - expected) <= 0.05f * expected ? 1 : 0;
                      // The engine's own detector saw the same input on the audio thread.
                      const float engineF0 = processor.getEngine()->getDetector().getF0Estimate();
                      if (frame < voicedReference.size() && voicedReference[frame] > 0.0f)
                      {
                          ++voicedTicks;
                          agreeing += std::abs(f0 - engineF0) <= 0.02f * engineF0 ? 1 : 0;
                      }
                  });
    ASSERT_GT(ticks, 50);
    // Measured: 29 of the 33 voiced ticks agree with the engine, 40 of 62 lie
    // within 5 % of the laryngograph (onsets and glides, where every detector
    // lags, miss).
    ASSERT_GT(voicedTicks, 30);
    EXPECT_GT(agreeing, voicedTicks * 3 / 4)
        << agreeing << " of " << voicedTicks << " voiced ticks agree with the engine's detector";
    EXPECT_GT(within, ticks * 55 / 100) << within << " of " << ticks << " ticks within 5 % of the reference";
}

TEST(EditorWithoutEngine, ShowsControlsAndMovesOnlyParameters)
{
    snapshot::useReferenceFont();
    TransvoxAudioProcessor processor;
    TransvoxAudioProcessorEditor editor(processor);
    EXPECT_EQ(editor.getCurveEditor(), nullptr);
    EXPECT_NE(editor.getSpectrumView(), nullptr);

    dragSliderTo(editor.getFormantSlider(), 0.8);
    EXPECT_NEAR(processor.parameterValue(definitions::formant.id), 0.8f, 1e-6f);
    dragSliderTo(editor.getPitchSlider(), 0.3);
    EXPECT_NEAR(processor.parameterValue(definitions::pitch.id), 0.3f, 1e-6f);
    editor.getGainSlider().setValue(3.0, juce::sendNotificationSync);
    EXPECT_EQ(processor.getGain(), 3.0f);

    editor.timerCallback();
    const auto image = snapshot::paint(editor);
    EXPECT_EQ(image.getWidth(), 640);

    // The first prepare brings the curve editor, on the curve the parameters describe.
    processortest::prepare(processor, 48000.0, blockSize);
    EXPECT_NE(editor.getCurveEditor(), nullptr);
    EXPECT_NE(editor.getPitchMonitor(), nullptr);
}

TEST_F(EditorOnVoice, SnapshotWithLiveVoice)
{
    openEditor();
    useCurve({point(0.0f, 0.35f), point(0.45f, 0.6f), point(1.0f, 0.7f)});
    dragSliderTo(editor->getPitchSlider(), 0.7);
    playWithTicks(processor, *editor, voicedSpeech(3.0, 0.6), [](std::size_t) {});
    editor->getSpectrumView()->timerCallback();

    snapshot::Backdrop backdrop(*editor, 640, 480);
    EXPECT_TRUE(snapshot::matchesReference(snapshot::paint(backdrop), "editor-live-voice"));
}

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/TransvoxAudioProcessorEditor.h"

#include "editor/AnalyzerWindow.h"
#include "editor/ConfigWindow.h"
#include "editor/CustomAnalyzerDrawer.h"
#include "editor/CustomWaveEditorPaintMethod.h"
#include "editor/WindowSupport.h"
#include "engine/EngineConfig.h"
#include "processor/FormantCurveShift.h"
#include "processor/ParameterDefinitions.h"

#include <algorithm>
#include <cmath>

namespace vocalith
{
namespace
{
// Lays out and paints the main panel, ties its sliders to the processor's parameters and keeps the
// views of the engine in step with it. A 16 ms timer hands the latest input to the spectrum view
// and the pitch detector, then repaints, so that the cursor follows the pitch found. An engine
// rebuild arrives as two calls: the first drops the curve editor and the spectrum view under the
// engine lock, the second installs new ones and lays them out. Closing the configuration window
// asks for such a rebuild. Layout and painting share fixed positions and must agree on them.
constexpr int sliderTop = 36;
constexpr int verticalSliderHeight = 264;
constexpr int curveAreaTop = 48;
constexpr float curveAreaHeight = 229.0f;
constexpr int rightColumnX = 181;

void styleLabel(juce::Label& label, float fontHeight, juce::Justification justification, juce::Colour colour)
{
    // The name passed at construction, such as gain_label, doubles as the ID, so findChildWithID
    // can find the label.
    label.setComponentID(label.getName());
    label.setFont(juce::Font(fontHeight));
    label.setJustificationType(justification);
    label.setColour(juce::Label::textColourId, colour);
}

void styleTextBox(juce::Slider& slider, int textBoxHeight)
{
    // The true makes the box read-only: it shows the value and takes no typing.
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, true, 80, textBoxHeight);
    slider.setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::white.withAlpha(0.0f));
    slider.setColour(juce::Slider::textBoxTextColourId, juce::Colours::white);
}

void styleButton(juce::TextButton& button, const juce::String& text)
{
    button.setButtonText(text);
    button.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    button.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
}

// The parameter's own range, the maximum raised to the minimum if lower.
void setParameterRange(juce::Slider& slider, const juce::RangedAudioParameter& parameter, double interval)
{
    const auto& range = parameter.getNormalisableRange();
    slider.setRange(range.start, std::max(range.end, range.start), interval);
}

// Colours the look-and-feel lacks read as opaque black.
juce::Colour componentColour(const juce::Component& component, int colourId)
{
    // A colour set on the component itself wins; otherwise its look-and-feel is asked, and parent
    // components are not.
    if (component.isColourSpecified(colourId))
        return component.findColour(colourId);
    return windowsupport::colourOrBlack(component.getLookAndFeel(), colourId);
}

int cursorWidthOf(int editorWidth)
{
    // The right column runs from rightColumnX to 20 short of the right edge: a width of 640 gives
    // 439, and 181 + 439 = 620.
    return static_cast<int>(static_cast<float>(editorWidth) - 180 - 20) - 1;
}

// The detection range with 0.213 of its log width beyond each end, which
// puts the detection range under the curve area.
AnalyzerRange displayRangeFor(float lowHz, float highHz)
{
    // For 100 to 1000 Hz, d = 2, c = 3 and e = 1, so the view spans 10^1.787 to 10^3.213, about 61
    // to 1633 Hz. The detection range then fills 1 / 1.426, about 70 %, of the width, the share
    // that the 15 % margins leave to the curve area. Changing 0.213 or the margin factor alone
    // would move the curve off its frequencies.
    const float c = std::log10(std::max(highHz, lowHz));
    const float d = std::log10(lowHz);
    const float e = std::max(c, d) - d;
    const float low = std::pow(10.0f, d - 0.213f * e);
    return {low, std::max(std::pow(10.0f, c + 0.213f * e), low)};
}
} // namespace

void provideEditorFor(TransvoxAudioProcessor& processor)
{
    // The lambda captures nothing and gets the processor as its argument, so the factory holds no
    // reference of its own.
    processor.setEditorFactory([](TransvoxAudioProcessor& p) { return new TransvoxAudioProcessorEditor(p); });
}

TransvoxAudioProcessorEditor::TransvoxAudioProcessorEditor(TransvoxAudioProcessor& p)
    : AudioProcessorEditor(p), voiceProcessor(p), gainLabel("gain_label", "Gain"),
      gainSlider(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow),
      pitchLabel("pitch_label", "Pitch"),
      pitchSlider(juce::Slider::LinearVertical, juce::Slider::TextBoxBelow),
      formantLabel("formant_label", "Formant"),
      formantSlider(juce::Slider::LinearVertical, juce::Slider::TextBoxBelow),
      versionLabel("version_lavel", juce::String("v") + VOCALITH_VERSION),
      formantShapingLabel("formant_shaping_label", "Formant Shaping"), voiceMenu(p)
{
    // Comes first, so that an engine rebuild from here on reaches this editor; the destructor
    // undoes it last.
    voiceProcessor.addListener(this);

    const auto white = juce::Colours::white;
    styleLabel(gainLabel, 16.0f, juce::Justification::centred, white);
    styleLabel(pitchLabel, 16.0f, juce::Justification::centred, white);
    styleLabel(formantLabel, 16.0f, juce::Justification::centred, white);
    styleLabel(formantShapingLabel, 16.0f, juce::Justification::centredLeft, white);
    // The uint8 cast picks the withAlpha overload that counts to 255, so 127 is about half
    // opacity; the float overload takes 0 to 1.
    styleLabel(versionLabel, 10.0f, juce::Justification::right,
               white.withAlpha(static_cast<juce::uint8>(127)));

    attachSlider(gainSlider, definitions::gain.id, gainAttachment);
    // Puts 6.0 at the middle of the knob's travel. The skew is computed from the slider's current
    // range, so this must follow attachSlider.
    gainSlider.setSkewFactorFromMidPoint(6.0);
    styleTextBox(gainSlider, 10);
    gainSlider.addListener(this);
    addAndMakeVisible(gainSlider);
    addAndMakeVisible(gainLabel);

    attachSlider(pitchSlider, definitions::pitch.id, pitchAttachment);
    styleTextBox(pitchSlider, 12);
    pitchSlider.addListener(this);
    addAndMakeVisible(pitchSlider);
    addAndMakeVisible(pitchLabel);

    attachSlider(formantSlider, definitions::formant.id, formantAttachment);
    styleTextBox(formantSlider, 12);
    formantSlider.addListener(this);
    addAndMakeVisible(formantSlider);
    addAndMakeVisible(formantLabel);

    styleButton(analyzerButton, "Analyzer");
    analyzerButton.addListener(this);
    styleButton(configButton, "Config");
    configButton.addListener(this);
    addAndMakeVisible(versionLabel);
    addAndMakeVisible(analyzerButton);
    addAndMakeVisible(configButton);
    addAndMakeVisible(formantShapingLabel);
    voiceMenu.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    voiceMenu.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    addAndMakeVisible(voiceMenu);

    // Precedes setSize, whose call to resized then finds the views and places them. The timer
    // starts last, once the views are in place.
    createEngineViews();
    setSize(640, 480);
    resized();
    startTimer(timerIntervalMs);
}

TransvoxAudioProcessorEditor::~TransvoxAudioProcessorEditor()
{
    stopTimer();
    // The views go while this is still a listener: once it is not, a host
    // thread may replace the engine they point into.
    destroyEngineViews();
    voiceProcessor.removeListener(this);
}

// An attachment refers to its slider; the attachment members are declared after the sliders and so
// are destroyed before them. parameterId must name a parameter in the state tree, because the
// result of getParameter is dereferenced.
void TransvoxAudioProcessorEditor::attachSlider(
    juce::Slider& slider, const char* parameterId,
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& attachment)
{
    auto& state = voiceProcessor.getValueTreeState();
    attachment =
        std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, parameterId, slider);
    // After the attachment, so that these override the range it sets.
    const double interval = &slider == &gainSlider ? 0.1 : 0.01;
    setParameterRange(slider, *state.getParameter(parameterId), interval);
}

float TransvoxAudioProcessorEditor::rawParameter(const char* id) const
{
    return voiceProcessor.parameterValue(id);
}

double TransvoxAudioProcessorEditor::sampleRate() const { return voiceProcessor.getSampleRate(); }

// The strip left free at each side of the curve area: 15 % of the column, 65.85 at a width of 640.
// placeCurveEditor repeats the formula, so both must change together or the painted background and
// the curve drift apart.
float TransvoxAudioProcessorEditor::curveAreaMargin() const
{
    return static_cast<float>(cursorWidthOf(getWidth())) * 0.3f * 0.5f;
}

// ---- layout and painting ----

void TransvoxAudioProcessorEditor::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    pitchLabel.setBounds(10, 12, 90, 16);
    pitchSlider.setBounds(10, sliderTop, 90, verticalSliderHeight);
    formantLabel.setBounds(90, 12, 90, 16);
    formantSlider.setBounds(90, sliderTop, 90, verticalSliderHeight);
    gainLabel.setBounds(5, 310, 90, 90);
    gainSlider.setBounds(90, 310, 80, 80);

    // t is the height below the line painted at y = 400. At a height of 480 it is 80, and the
    // buttons land at 26 + 387 = 413 and 53 + 391 = 444.
    const int t = static_cast<int>(static_cast<float>(h) - 400.0f);
    analyzerButton.setBounds(30, t / 3 + 387, 120, 20);
    configButton.setBounds(30, (2 * t) / 3 + 391, 120, 20);
    formantShapingLabel.setBounds(190, 12, 200, 20);
    voiceMenu.setBounds(w - 210, 10, 200, 22);

    const int cw = cursorWidthOf(w);
    if (curveEditor != nullptr)
    {
        // 40 + 237 = 277 ends just above the divider painted at 278, and the spectrum starts just
        // below it at 279. The 237 is made up of the 8 that placeCurveEditor leaves free at the
        // top and the 229 of curveAreaHeight.
        curveEditor->setBounds(rightColumnX, 40, cw, 237);
        placeCurveEditor(cw);
    }
    if (spectrumView != nullptr)
        spectrumView->setBounds(rightColumnX, 279, cw,
                                static_cast<int>(static_cast<float>(h) - 278 - 20) - 1);
    versionLabel.setBounds(2, h - 18, w, 20);
}

// Works in whole pixels: a width of 439 gives m = 65.85, left = 65 and an area 373 - 65 = 308
// wide. Its top, 40 + 8 = 48 in the panel, is curveAreaTop. The max calls keep a very small panel
// from producing a negative size.
void TransvoxAudioProcessorEditor::placeCurveEditor(int width)
{
    const float m = static_cast<float>(width) * 0.3f * 0.5f;
    const int left = static_cast<int>(m);
    curveEditor->setCurveArea({left, 8, std::max(0, static_cast<int>(static_cast<float>(width) - m) - left),
                               std::max(0, curveEditor->getHeight() - 8)});
    // Called again by hand, because the resized that setBounds triggers ran before the new curve
    // area was set.
    curveEditor->resized();
}

void TransvoxAudioProcessorEditor::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    g.setColour(juce::Colours::white);
    g.drawLine(20.0f, 310.0f, 180.0f, 310.0f);
    g.drawLine(20.0f, 400.0f, 180.0f, 400.0f);
    g.drawLine(180.0f, 20.0f, 180.0f, h - 20.0f);
    g.drawLine(180.0f, 278.0f, w - 20.0f, 278.0f);

    // The value 0.5 of both sliders is the ratio 1.0: no shift.
    const auto outline = componentColour(pitchSlider, juce::Slider::rotarySliderOutlineColourId);
    // The text box is not part of the track: 264 - 12 leaves 252, whose middle lies at 36 + 126 =
    // 162.
    const float th = static_cast<float>(verticalSliderHeight - formantSlider.getTextBoxHeight());
    const float neutralY = static_cast<float>(sliderTop) + th * 0.5f;
    g.setColour(outline);
    for (const auto* slider : {&pitchSlider, &formantSlider})
    {
        const float cx = slider->getBounds().toFloat().getCentreX();
        g.drawLine(cx - 10.0f, neutralY, cx + 10.0f, neutralY, 2.0f);
    }

    // Level with the formant thumb and the curve's first point.
    const auto thumb = componentColour(pitchSlider, juce::Slider::thumbColourId);
    // Below, the 24 takes 12 off each end of the track, so u = 1 gives y = 48 and u = 0 gives y =
    // 276. At u = 0.5 the pointer sits at 48 + 114 = 162, level with the neutral mark.
    const float u = static_cast<float>(formantSlider.valueToProportionOfLength(formantSlider.getValue()));
    const juce::Point<float> tip(formantSlider.getBounds().toFloat().getCentreX() + 22.0f,
                                 curveAreaTop + (th - 24.0f) * (1.0f - u));
    juce::Path pointer;
    // The corners lie 120 degrees apart, 4 from the centre. The first is at angle 0, so the
    // triangle points right, towards the curve.
    for (int corner = 0; corner < 3; ++corner)
    {
        const float angle = juce::MathConstants<float>::twoPi * static_cast<float>(corner) / 3.0f;
        const juce::Point<float> vertex(tip.x + 4.0f * std::cos(angle), tip.y + 4.0f * std::sin(angle));
        if (corner == 0)
            pointer.startNewSubPath(vertex);
        else
            pointer.lineTo(vertex);
    }
    pointer.closeSubPath();
    g.setColour(thumb);
    g.fillPath(pointer);

    const float cw = static_cast<float>(cursorWidthOf(getWidth()));
    const float m = curveAreaMargin();
    g.setColour(outline.withAlpha(static_cast<juce::uint8>(127)));
    g.fillRect(juce::Rectangle<float>(rightColumnX + m, curveAreaTop, cw - 2.0f * m, curveAreaHeight));

    // An f0 of 0 draws no cursor; its logarithm would be minus infinity. The finite check below
    // also catches a range whose ends are equal, where pitchPosition divides by zero.
    if (pitchMonitor != nullptr && pitchMonitor->f0 != 0.0f)
    {
        // Maps the position onto the curve area: at a width of 640, 0 lands at x = 246.85 and 1 at
        // x = 554.15.
        const float x = pitchMonitor->pitchPosition() * (cw - 2.0f * m) + (m + rightColumnX);
        if (std::isfinite(x))
        {
            g.setColour(thumb);
            g.drawLine(x, curveAreaTop, x, h - 20.0f, 2.0f);
        }
    }
}

// ---- timer and controls ----

void TransvoxAudioProcessorEditor::timerCallback()
{
    // Feeding precedes the repaint, so the cursor is drawn from this tick's f0.
    feedEngineViews();
    repaint();
}

// Without a view or without input the step concerned is skipped, and f0 keeps its last value.
void TransvoxAudioProcessorEditor::feedEngineViews()
{
    if (spectrumView != nullptr)
        if (const auto* input = voiceProcessor.latestInput())
            spectrumView->getInput().write(input->data(), static_cast<std::int64_t>(input->size()));

    if (pitchMonitor != nullptr)
        if (const auto* input = voiceProcessor.latestInput())
        {
            // A busy lock drops the analysis for this tick and the next tick tries again, so the
            // message thread does not wait here.
            std::unique_lock<std::mutex> lock(pitchMonitor->lock, std::try_to_lock);
            if (lock.owns_lock())
                pitchMonitor->f0 =
                    pitchMonitor->detector.analyse(input->data(), static_cast<int>(input->size()));
        }
}

void TransvoxAudioProcessorEditor::buttonClicked(juce::Button* button)
{
    // An open window stays as it is.
    if (button == &analyzerButton && analyzerWindow == nullptr)
        analyzerWindow = std::make_unique<AnalyzerWindow>(*this);
    else if (button == &configButton && configWindow == nullptr)
    {
        // Pairs with holdRebuilds(false) in closeConfigWindow.
        voiceProcessor.holdRebuilds(true);
        configWindow = std::make_unique<ConfigWindow>(*this);
    }
}

void TransvoxAudioProcessorEditor::sliderValueChanged(juce::Slider*)
{
    // The sliders are attached to their parameters; the processor puts every
    // parameter change in force, whoever made it.
}

// The curve's y counts downwards and the slider's proportion upwards, hence 1 - y0: a first point
// at 0.25 puts the slider at proportion 0.75, which the slider's range turns into a value.
void TransvoxAudioProcessorEditor::curveEdited()
{
    auto* engine = voiceProcessor.getEngine();
    if (engine == nullptr)
        return;
    // Without notification: neither this editor nor the attachment reacts,
    // so the curve is not shifted back and the parameter keeps its value.
    const float y0 = engine->getCurve().getPointPosition(0).second;
    formantSlider.setValue(formantSlider.proportionOfLengthToValue(1.0f - y0), juce::dontSendNotification);
}

// ---- engine views ----

void TransvoxAudioProcessorEditor::processorWillRebuild()
{
    // Held while the views go, since the curve editor and the listener registration both refer to
    // the engine about to be replaced.
    const std::lock_guard<std::mutex> lock(voiceProcessor.getEngineLock());
    destroyEngineViews();
}

// Second half of a rebuild: getEngine now gives the engine that the new curve editor is to show.
// The closing resized is needed because freshly made views have no bounds yet.
void TransvoxAudioProcessorEditor::processorDidRebuild()
{
    auto views = prepareEngineIndependentViews();
    const std::lock_guard<std::mutex> lock(voiceProcessor.getEngineLock());
    installEngineViews(std::move(views));
    resized();
}

// Takes no lock and does no layout: in the constructor the setSize that follows places the views.
void TransvoxAudioProcessorEditor::createEngineViews()
{
    installEngineViews(prepareEngineIndependentViews());
}

TransvoxAudioProcessorEditor::EngineIndependentViews
TransvoxAudioProcessorEditor::prepareEngineIndependentViews() const
{
    // Reads parameters and the sample rate but not the engine. The spectrum view is never null,
    // which installEngineViews relies on; the pitch monitor may be.
    return {createSpectrumView(), createPitchMonitor()};
}

// Takes over the prepared views and replaces the old ones. On a rebuild destroyEngineViews must
// have run before, because createCurveEditor keeps a curve editor that exists, and that one would
// still point into the old engine.
void TransvoxAudioProcessorEditor::installEngineViews(EngineIndependentViews views)
{
    if (spectrumView != nullptr)
        removeChildComponent(spectrumView.get());
    spectrumView = std::move(views.spectrumView);
    addAndMakeVisible(*spectrumView);
    configureSpectrumView(*spectrumView);
    createCurveEditor();
    pitchMonitor = std::move(views.pitchMonitor);
}

std::unique_ptr<Analyzer> TransvoxAudioProcessorEditor::createSpectrumView() const
{
    const double rate = sampleRate();
    // Both orders are capped at 14: an exponent of 0 gives 10 and 12, 3 gives 13 and 14, and from
    // 4 on both are 14.
    const int order = std::min(rateExponent(rate) + 10, 14);
    const auto range = displayRangeFor(rawParameter(definitions::detectionHzLow.id),
                                       rawParameter(definitions::detectionHzHigh.id));
    return std::make_unique<Analyzer>(order, std::min(order + 2, 14), range, rate);
}

void TransvoxAudioProcessorEditor::configureSpectrumView(Analyzer& view)
{
    const auto range = displayRangeFor(rawParameter(definitions::detectionHzLow.id),
                                       rawParameter(definitions::detectionHzHigh.id));
    view.startTimer(Analyzer::timerIntervalMs);
    // The callback captures this, which holds because the editor owns the view. It ignores its
    // argument and looks the background colour up at each call.
    view.setColourFunction([this](float)
                           { return componentColour(*this, juce::ResizableWindow::backgroundColourId); });
    view.setFrequencyRange(range);
    view.setDrawer(std::make_unique<CustomAnalyzerDrawer>());
}

void TransvoxAudioProcessorEditor::createCurveEditor()
{
    auto* engine = voiceProcessor.getEngine();
    // Without an engine there is no curve to edit; a later processorDidRebuild tries again.
    if (curveEditor != nullptr || engine == nullptr)
        return;
    // Undone by destroyEngineViews, which must run while this same engine is still the current
    // one.
    engine->getCurve().addListener(this);
    curveEditor = std::make_unique<LocalWaveEditor>(engine->getCurveHolder());
    curveEditor->setPaintMethod(std::make_unique<CustomWaveEditorPaintMethod>(getLookAndFeel()));
    addAndMakeVisible(*curveEditor);
}

std::unique_ptr<PitchMonitor> TransvoxAudioProcessorEditor::createPitchMonitor() const
{
    const float low = rawParameter(definitions::detectionHzLow.id);
    const float high = std::max(rawParameter(definitions::detectionHzHigh.id), low);
    const double rate = sampleRate();
    // Before the first prepare there is no rate to detect at, and no input.
    if (rate < PitchDetector::lowestSampleRate)
        return nullptr;
    const int order = std::min(rateExponent(rate) + 10, 14);
    // The same two orders as in createSpectrumView, the second given as a difference: order 10
    // gives 2, 13 gives 1 and 14 gives 0.
    const int extra = std::min(order + 2, 14) - order;
    auto monitor = std::make_unique<PitchMonitor>(PitchDetector::Parameters{order, extra, rate, {low, high}});
    // Each rebuild makes a new detector, so the thresholds have to be carried over from the
    // parameters every time.
    monitor->detector.setZeroCrossThreshold(
        static_cast<int>(rawParameter(definitions::zerocrossThreshold.id)));
    monitor->detector.setNoiseGateThreshold(rawParameter(definitions::noisegateThreshold.id));
    return monitor;
}

// The null checks make a second call harmless. The pitch monitor is left alone: it is built from
// parameters only and stays until installEngineViews replaces it.
void TransvoxAudioProcessorEditor::destroyEngineViews()
{
    if (curveEditor != nullptr)
    {
        removeChildComponent(curveEditor.get());
        if (auto* engine = voiceProcessor.getEngine())
            engine->getCurve().removeListener(this);
        curveEditor = nullptr;
    }
    if (spectrumView != nullptr)
    {
        removeChildComponent(spectrumView.get());
        spectrumView = nullptr;
    }
}

// ---- windows ----

void TransvoxAudioProcessorEditor::closeAnalyzerWindow() { analyzerWindow = nullptr; }

void TransvoxAudioProcessorEditor::closeConfigWindow()
{
    // The window goes first, so that it no longer exists when the rebuild replaces the pitch
    // monitor that getPitchMonitor hands out. The hold is released before the rebuild is
    // requested.
    configWindow = nullptr;
    voiceProcessor.holdRebuilds(false);
    // Before the first prepare there is no device rate to build for; the
    // prepare builds the engine with these settings.
    if (voiceProcessor.getEngine() == nullptr)
        return;
    // Tears this editor's engine views down and builds them again around the
    // rebuild (processorWillRebuild / processorDidRebuild).
    voiceProcessor.applySettingsAndRebuild();
}
} // namespace vocalith

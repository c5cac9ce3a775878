// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/ConfigWindow.h"

#include "editor/TransvoxAudioProcessorEditor.h"
#include "editor/WindowSupport.h"
#include "processor/ParameterDefinitions.h"

#include <array>
#include <functional>

namespace vocalith
{
namespace
{
using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

} // namespace

// The editor is kept as a plain pointer that this window doesn't own, so it must outlive the
// window. The content is built in full, with rows, attachments and meters, before the body puts
// the window on screen.
ConfigWindow::ConfigWindow(TransvoxAudioProcessorEditor& owner)
    : juce::DocumentWindow("Config", windowsupport::desktopBackground(), juce::DocumentWindow::closeButton,
                           true),
      editor(&owner), content(std::make_unique<ContentComponent>(owner))
{
    windowsupport::showAroundContent(*this, *content, contentWidth, contentHeight);
}

ConfigWindow::~ConfigWindow()
{
    // Detaches the content while it is still alive, and only then frees it. This relies on the
    // window not owning the content: if it did, this call would delete it and the reset below
    // would delete it a second time.
    clearContentComponent();
    content.reset();
}

// The window is destroyed within this call, so nothing after it may touch a member.
void ConfigWindow::closeButtonPressed() { editor->closeConfigWindow(); }

ConfigWindow::ContentComponent::ContentComponent(TransvoxAudioProcessorEditor& owner)
    : editor(&owner), qualityLine("Quality:", labelProportion), minF0Line("Min F0 Hz:", labelProportion),
      maxF0Line("Max F0 Hz:", labelProportion), noiseGateLine("NoiseGate:", labelProportion),
      zeroCrossLine("ZEROZUDI Threshold:", labelProportion),
      pitchTrackingLine("Pitch Tracking:", labelProportion), latencyLine("Latency:", labelProportion),
      delayLine("Delay:", labelProportion)
{
    // Creating an attachment can already call sliderValueChanged. The row has no control installed
    // at that point, so no row matches, and updateDelay returns early because the delay label
    // doesn't exist yet.
    addParameterLine(qualityLine, definitions::quality.id, qualityAttachment);
    addParameterLine(minF0Line, definitions::detectionHzLow.id, minF0Attachment);
    addParameterLine(maxF0Line, definitions::detectionHzHigh.id, maxF0Attachment);
    addParameterLine(noiseGateLine, definitions::noisegateThreshold.id, noiseGateAttachment);
    addParameterLine(zeroCrossLine, definitions::zerocrossThreshold.id, zeroCrossAttachment);
    addPitchTrackingLine();
    addLatencyLine();
    delayLine.installControl(std::make_unique<juce::Label>());
    addAndMakeVisible(delayLine);
    updateDelay();

    // Meters come after the rows, as startMeter dereferences the slider that addParameterLine
    // installs.
    startMeter(noiseGateLine, noiseGateLookAndFeel, [this] { return inputLevel(); });
    startMeter(zeroCrossLine, zeroCrossLookAndFeel, [this] { return peakCount(); });
}

// Members are destroyed in reverse order of declaration, and this depends on it: the attachments
// go before the sliders they listen to, and the sliders before the look-and-feels they point to.
// Keep that order in the class.
ConfigWindow::ContentComponent::~ContentComponent() = default;

void ConfigWindow::ContentComponent::addParameterLine(Line& line, const char* parameterId,
                                                      std::unique_ptr<SliderAttachment>& attachment)
{
    auto& state = editor->getVoiceProcessor().getValueTreeState();
    const auto range = state.getParameterRange(parameterId);

    auto slider = std::make_unique<juce::Slider>();
    slider->setSliderStyle(juce::Slider::LinearHorizontal);
    slider->setTextBoxStyle(juce::Slider::TextBoxRight, false, 60, 25);
    // The jmax keeps the upper limit from falling below the lower one.
    slider->setRange(range.start, juce::jmax(range.end, range.start), 1.0);
    slider->setNumDecimalPlacesToDisplay(0);
    slider->addListener(this);
    // Created last: it gives the slider the parameter's own range and text.
    attachment = std::make_unique<SliderAttachment>(state, parameterId, *slider);

    line.installControl(std::move(slider));
    addAndMakeVisible(line);
}

void ConfigWindow::ContentComponent::addTwoWayChoice(ChoiceLine& line, const char* const (&names)[2],
                                                     bool second, std::function<void(bool)> choose)
{
    auto box = std::make_unique<juce::ComboBox>();
    box->addItem(names[0], 1);
    box->addItem(names[1], 2);
    // Set silently and before onChange is assigned, so opening the window never writes a setting
    // back.
    box->setSelectedId(second ? 2 : 1, juce::dontSendNotification);
    // Like the sliders' settings, the choice is in force from the rebuild at closing.
    box->onChange = [this, choose = std::move(choose), control = box.get()]
    {
        // The setting must change first, because updateDelay reads it back from the processor.
        choose(control->getSelectedId() == 2);
        updateDelay();
    };
    // Moving the box hands over ownership but leaves the object where it is, so the pointer
    // captured by its own callback stays valid.
    line.installControl(std::move(box));
    addAndMakeVisible(line);
}

void ConfigWindow::ContentComponent::addPitchTrackingLine()
{
    // The callback below holds this reference for as long as the box lives, so the processor must
    // outlive the window.
    auto& processor = editor->getVoiceProcessor();
    addTwoWayChoice(pitchTrackingLine, definitions::pitchTrackingNames, processor.usesRefinedPitchTracking(),
                    [&processor](bool refined) { processor.setRefinedPitchTracking(refined); });
}

void ConfigWindow::ContentComponent::addLatencyLine()
{
    auto& processor = editor->getVoiceProcessor();
    addTwoWayChoice(latencyLine, definitions::latencyNames, processor.usesLowLatency(),
                    [&processor](bool low) { processor.setLowLatency(low); });
}

void ConfigWindow::ContentComponent::updateDelay()
{
    // Null while the constructor is still adding the slider rows.
    auto* label = delayLine.getControl();
    if (label == nullptr)
        return;
    const auto& processor = editor->getVoiceProcessor();
    const double rate = processor.latencyRate();
    const auto milliseconds = [rate](int samples)
    { return juce::String(1000.0 * samples / rate, 1) + " ms"; };
    // Both delays are computed so that the one not in force can be shown for comparison. At 48000
    // Hz, 614 samples with low latency on and 1776 with it off read "12.8 ms (Standard: 37.0 ms)".
    // Without refined tracking a note replaces the comparison.
    const int standard = processor.latencyOfSettings(false);
    const int low = processor.latencyOfSettings(true);
    juce::String text = milliseconds(processor.usesLowLatency() ? low : standard);
    if (!processor.usesRefinedPitchTracking())
        text << " (Low needs Refined tracking)";
    else if (processor.usesLowLatency())
        text << " (" << definitions::latencyNames[0] << ": " << milliseconds(standard) << ")";
    else
        text << " (" << definitions::latencyNames[1] << ": " << milliseconds(low) << ")";
    label->setText(text, juce::dontSendNotification);
}

void ConfigWindow::ContentComponent::startMeter(MeterLine& line,
                                                std::unique_ptr<ParameterSliderLookAndFeel>& meterLookAndFeel,
                                                ParameterSliderLookAndFeel::LevelSource source)
{
    meterLookAndFeel = std::make_unique<ParameterSliderLookAndFeel>(std::move(source), meterColour());
    // The slider doesn't take ownership of the look-and-feel, which is why it is stored in a
    // member.
    line.getControl()->setLookAndFeel(meterLookAndFeel.get());
    line.startTimer(meterIntervalMs);
}

juce::Colour ConfigWindow::ContentComponent::meterColour()
{
    return windowsupport::colourOrBlack(getLookAndFeel(), juce::Slider::thumbColourId);
}

void ConfigWindow::ContentComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // Rows stack downwards from the margin. At the default height of 260 the five slider rows
    // cover 10 to 160 and the last three end at 250. In a shorter window y stops at the bottom
    // edge, so the remaining rows land out of view.
    int y = juce::jmin(h, margin);
    for (int i = 0; i < rowCount; ++i)
    {
        getLine(i).setBounds(0, y, w - juce::jmin(w, margin), rowHeight);
        y += juce::jmin(h - y, rowHeight);
    }
    // The casts give the list one element type, as these rows come from different template
    // instances.
    for (juce::Component* line :
         {static_cast<juce::Component*>(&pitchTrackingLine), static_cast<juce::Component*>(&latencyLine),
          static_cast<juce::Component*>(&delayLine)})
    {
        line->setBounds(0, y, w - juce::jmin(w, margin), rowHeight);
        y += juce::jmin(h - y, rowHeight);
    }
}

void ConfigWindow::ContentComponent::sliderValueChanged(juce::Slider* slider)
{
    for (int i = 0; i < rowCount; ++i)
        if (slider == getLine(i).getControl())
            slider->setValue(static_cast<double>(static_cast<int>(slider->getValue())),
                             juce::dontSendNotification);
    // Quality and the F0 range move the delay.
    updateDelay();
}

ConfigWindow::ContentComponent::Line& ConfigWindow::ContentComponent::getLine(int index)
{
    const std::array<Line*, rowCount> lines{&qualityLine, &minF0Line, &maxF0Line, &noiseGateLine,
                                            &zeroCrossLine};
    // An index outside 0 to 4 throws; a negative one becomes a huge unsigned value and throws too.
    return *lines.at(static_cast<std::size_t>(index));
}

float ConfigWindow::ContentComponent::inputLevel() const
{
    const PitchMonitor* monitor = editor->getPitchMonitor();
    return monitor == nullptr ? 0.0f : levelProportion(monitor->detector.getLevel());
}

float ConfigWindow::ContentComponent::peakCount() const
{
    const PitchMonitor* monitor = editor->getPitchMonitor();
    if (monitor == nullptr)
        return 0.0f;
    return peakCountProportion(monitor->detector.getPeakCount(), definitions::zerocrossThreshold.minimum,
                               definitions::zerocrossThreshold.maximum);
}

float ConfigWindow::ContentComponent::levelProportion(float decibels)
{
    // Maps -100 dB to 0, -40 dB to 0.6 and 0 dB to 1. A level above 0 dB gives 0 rather than a
    // full track, and so does a NaN, which fails both comparisons.
    const float v = 1.0f - decibels / -100.0f;
    return v >= 0.0f && v <= 1.0f ? v : 0.0f;
}

float ConfigWindow::ContentComponent::peakCountProportion(int count, int low, int high)
{
    // With low 0 and high 200, a count of 50 gives 0.25 and one of 250 is clamped to 200 and gives
    // 1. High must be greater than low, or the division has no usable width.
    return static_cast<float>(juce::jlimit(low, high, count)) / static_cast<float>(high - low);
}
} // namespace vocalith

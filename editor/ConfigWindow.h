// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "editor/ParameterSliderLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace vocalith
{
class TransvoxAudioProcessorEditor;

// The "Config" window: one row (label and horizontal slider) for each of the
// five parameters that take effect only when the engine is rebuilt - Quality,
// the F0 search range, the noise gate and the whisper threshold - and a last
// row choosing the pitch tracking (Classic or Refined, a property of the
// state, not a host parameter), one choosing the latency (Standard or Low,
// likewise), and a line showing the delay the settings give, kept current
// while the user edits them. The controls change their settings at once;
// closing the window makes the editor rebuild the engine with them. The NoiseGate and "ZEROZUDI Threshold:"
// rows show the input level and the spectral peak count of the editor's own
// pitch detector inside their tracks, so each threshold can be set against
// the live signal.
// Thread rules: message thread only; the meters read the editor's pitch
// monitor without its lock, as the editor's timer runs on the same thread.
class ConfigWindow : public juce::DocumentWindow
{
public:
    class ContentComponent;

    static constexpr int contentWidth = 500;
    static constexpr int contentHeight = 260;

    // Adds itself to the desktop (needs a display) and shows itself centred.
    explicit ConfigWindow(TransvoxAudioProcessorEditor& editor);
    // Destroys the content before the window.
    ~ConfigWindow() override;

    // Asks the editor to close this window, which destroys it and rebuilds the engine.
    void closeButtonPressed() override;

    ContentComponent& getContent() noexcept { return *content; }

private:
    TransvoxAudioProcessorEditor* editor;
    std::unique_ptr<ContentComponent> content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ConfigWindow)
};

class ConfigWindow::ContentComponent : public juce::Component, public juce::Slider::Listener
{
public:
    // A label and a control side by side, the label taking labelProportion of the width.
    template <typename Control> class ParameterLine : public juce::Component
    {
    public:
        ParameterLine(const juce::String& text, float proportion)
            : label({}, text), labelProportion(proportion)
        {
            label.setJustificationType(juce::Justification::centredRight);
            addAndMakeVisible(label);
        }

        void installControl(std::unique_ptr<Control> newControl)
        {
            control = std::move(newControl);
            addAndMakeVisible(*control);
        }

        void resized() override
        {
            const int labelWidth = static_cast<int>(static_cast<float>(getWidth()) * labelProportion);
            label.setBounds(0, 0, labelWidth, getHeight());
            if (control != nullptr)
                control->setBounds(labelWidth, 0, juce::jmax(0, getWidth() - labelWidth), getHeight());
        }

        juce::Label& getLabel() noexcept { return label; }
        // Null until installed.
        Control* getControl() noexcept { return control.get(); }

    private:
        juce::Label label;
        std::unique_ptr<Control> control;
        float labelProportion;
    };

    // A row whose control shows a live meter: repainted on its own timer.
    template <typename Control> class TimerParameterLine : public ParameterLine<Control>, public juce::Timer
    {
    public:
        using ParameterLine<Control>::ParameterLine;

        void timerCallback() override { this->repaint(); }
    };

    using Line = ParameterLine<juce::Slider>;
    using MeterLine = TimerParameterLine<juce::Slider>;
    using ChoiceLine = ParameterLine<juce::ComboBox>;

    static constexpr int rowCount = 5; // slider rows; the pitch-tracking, latency and delay rows follow them
    static constexpr int rowHeight = 30;
    static constexpr int margin = 10;
    static constexpr float labelProportion = 0.3f;
    static constexpr int meterIntervalMs = 16;

    explicit ContentComponent(TransvoxAudioProcessorEditor& editor);
    ~ContentComponent() override;

    void resized() override;
    // Keeps every row's slider on whole numbers, truncated toward zero,
    // without notifying anyone of the truncation.
    void sliderValueChanged(juce::Slider* slider) override;

    // Rows in display order: Quality, Min F0, Max F0, NoiseGate, ZEROZUDI Threshold.
    Line& getLine(int index);
    juce::Slider& getSlider(int index) { return *getLine(index).getControl(); }
    // "Pitch Tracking:" with the items "Classic" (id 1) and "Refined" (id 2).
    ChoiceLine& getPitchTrackingLine() noexcept { return pitchTrackingLine; }
    // "Latency:" with the items "Standard" (id 1) and "Low" (id 2).
    ChoiceLine& getLatencyLine() noexcept { return latencyLine; }
    // "Delay:" and the latency the settings give, as "12.8 ms (Standard: 37.0 ms)".
    ParameterLine<juce::Label>& getDelayLine() noexcept { return delayLine; }
    // Shows the delay of the settings as they stand now.
    void updateDelay();

    // The meters' level sources: the monitor's input level and peak count as
    // shares of their tracks, 0 without a monitor.
    float inputLevel() const;
    float peakCount() const;

    // An input level in dB on the scale -100..0 dB; 0 outside it.
    static float levelProportion(float decibels);
    // A peak count clamped to the threshold range low..high, over the range's width.
    static float peakCountProportion(int count, int low, int high);

private:
    void addParameterLine(Line& line, const char* parameterId,
                          std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& attachment);
    void startMeter(MeterLine& line, std::unique_ptr<ParameterSliderLookAndFeel>& meterLookAndFeel,
                    ParameterSliderLookAndFeel::LevelSource source);
    juce::Colour meterColour();
    // A row choosing one of two names; `choose` gets true for the second.
    void addTwoWayChoice(ChoiceLine& line, const char* const (&names)[2], bool second,
                         std::function<void(bool)> choose);
    void addPitchTrackingLine();
    void addLatencyLine();

    TransvoxAudioProcessorEditor* editor;
    std::unique_ptr<ParameterSliderLookAndFeel> noiseGateLookAndFeel;
    std::unique_ptr<ParameterSliderLookAndFeel> zeroCrossLookAndFeel;
    Line qualityLine;
    Line minF0Line;
    Line maxF0Line;
    MeterLine noiseGateLine;
    MeterLine zeroCrossLine;
    ChoiceLine pitchTrackingLine;
    ChoiceLine latencyLine;
    ParameterLine<juce::Label> delayLine;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> qualityAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> minF0Attachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> maxF0Attachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> noiseGateAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> zeroCrossAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ContentComponent)
};
} // namespace vocalith

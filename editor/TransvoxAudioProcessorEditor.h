// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "analyzer/Analyzer.h"
#include "editor/LocalWaveEditor.h"
#include "editor/PitchMonitor.h"
#include "editor/VoiceMenu.h"
#include "processor/TransvoxAudioProcessor.h"
#include "vkit/WaveShaper.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vocalith
{
class AnalyzerWindow;
class ConfigWindow;

// The plug-in's one panel, 640 x 480: Pitch and Formant sliders, the Gain
// knob, the "Analyzer" and "Config" buttons, the voice menu at the top right,
// and on the right the "Formant Shaping" curve editor over a live spectrum, with a cursor at the pitch the
// editor's own detector finds in the latest input.
//
// The Formant slider and the curve are tied both ways: the slider shifts the
// whole curve so that its first point sits at 1 - the slider's proportion,
// and editing the curve moves the slider (without notification, so the two
// never feed each other). The Pitch slider sets the running engine's ratio.
// The engine views (curve editor, spectrum view, pitch monitor) point into
// the engine or depend on its parameters: they are torn down and rebuilt
// around every engine rebuild, under engineLock.
//
// Thread rules: message thread only. Painting and the timer never wait: the
// curve editor's paint and the pitch analysis only try-lock.
class TransvoxAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     public TransvoxAudioProcessor::ProcessorListener,
                                     public juce::Button::Listener,
                                     public juce::Slider::Listener,
                                     public juce::Timer,
                                     public vkit::WaveShaper<float>::Listener
{
public:
    static constexpr int timerIntervalMs = 16;

    explicit TransvoxAudioProcessorEditor(TransvoxAudioProcessor& processor);
    ~TransvoxAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    void processorWillRebuild() override;
    void processorDidRebuild() override;

    void buttonClicked(juce::Button* button) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void timerCallback() override;
    void curveEdited() override;

    // Callers hold engineLock, except the constructor.
    void createEngineViews();
    void destroyEngineViews();

    // Called by the windows' close buttons. Closing the configuration window
    // rebuilds the engine with the settings the window leaves.
    void closeAnalyzerWindow();
    void closeConfigWindow();

    TransvoxAudioProcessor& getVoiceProcessor() noexcept { return voiceProcessor; }
    // May be null (before the first engine build).
    PitchMonitor* getPitchMonitor() noexcept { return pitchMonitor.get(); }
    AnalyzerWindow* getAnalyzerWindow() noexcept { return analyzerWindow.get(); }
    ConfigWindow* getConfigWindow() noexcept { return configWindow.get(); }
    LocalWaveEditor* getCurveEditor() noexcept { return curveEditor.get(); }
    Analyzer* getSpectrumView() noexcept { return spectrumView.get(); }

    juce::Slider& getGainSlider() noexcept { return gainSlider; }
    juce::Slider& getPitchSlider() noexcept { return pitchSlider; }
    juce::Slider& getFormantSlider() noexcept { return formantSlider; }
    juce::Button& getAnalyzerButton() noexcept { return analyzerButton; }
    juce::Button& getConfigButton() noexcept { return configButton; }
    VoiceMenu& getVoiceMenu() noexcept { return voiceMenu; }

private:
    // The views that need only the parameters, built before engineLock is
    // taken so that the audio thread waits no longer than the engine build.
    struct EngineIndependentViews
    {
        std::unique_ptr<Analyzer> spectrumView;
        std::unique_ptr<PitchMonitor> pitchMonitor;
    };

    EngineIndependentViews prepareEngineIndependentViews() const;
    void installEngineViews(EngineIndependentViews views);
    std::unique_ptr<Analyzer> createSpectrumView() const;
    std::unique_ptr<PitchMonitor> createPitchMonitor() const;
    void configureSpectrumView(Analyzer& view);
    void createCurveEditor();
    void placeCurveEditor(int width);

    void attachSlider(juce::Slider& slider, const char* parameterId,
                      std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& attachment);
    void feedEngineViews();

    float curveAreaMargin() const;
    float rawParameter(const char* id) const;
    double sampleRate() const;

    TransvoxAudioProcessor& voiceProcessor;

    juce::Label gainLabel;
    juce::Slider gainSlider;
    juce::Label pitchLabel;
    juce::Slider pitchSlider;
    juce::Label formantLabel;
    juce::Slider formantSlider;
    juce::Label versionLabel;

    juce::TextButton analyzerButton;
    std::unique_ptr<AnalyzerWindow> analyzerWindow;
    juce::TextButton configButton;
    std::unique_ptr<ConfigWindow> configWindow;

    juce::Label formantShapingLabel;
    VoiceMenu voiceMenu;
    std::unique_ptr<LocalWaveEditor> curveEditor;
    std::unique_ptr<Analyzer> spectrumView;
    std::unique_ptr<PitchMonitor> pitchMonitor;

    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> gainAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> pitchAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> formantAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TransvoxAudioProcessorEditor)
};

// Gives the processor this editor: every front end that shows the processor
// calls it on the processors it makes.
void provideEditorFor(TransvoxAudioProcessor& processor);
} // namespace vocalith

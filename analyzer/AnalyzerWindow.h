/*
 * Declares a window that keeps a reference to its editor, which must outlive it.
 */
#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
class TransvoxAudioProcessorEditor;
class AnalyzerWindow : public juce::DocumentWindow
{
public:
    explicit AnalyzerWindow(TransvoxAudioProcessorEditor& e);
    void closeButtonPressed() override;
    TransvoxAudioProcessorEditor& editor;
};

#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
class TransvoxAudioProcessorEditor;
class ConfigWindow : public juce::DocumentWindow
{
public:
    explicit ConfigWindow(TransvoxAudioProcessorEditor& e);
    void closeButtonPressed() override;
    TransvoxAudioProcessorEditor& editor;
};

#include "editor/ConfigWindow.h"
#include "editor/TransvoxAudioProcessorEditor.h"
ConfigWindow::ConfigWindow(TransvoxAudioProcessorEditor& e) : juce::DocumentWindow("Config", juce::Colours::black, closeButton, true), editor(e) { centreWithSize(500, 170); setVisible(true); }
void ConfigWindow::closeButtonPressed() { editor.closeConfigWindow(); }

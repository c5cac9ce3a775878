/*
 * Shows a centred 640 by 480 window on construction and leaves closing it to the editor.
 */
#include "analyzer/AnalyzerWindow.h"
#include "editor/TransvoxAudioProcessorEditor.h"
AnalyzerWindow::AnalyzerWindow(TransvoxAudioProcessorEditor& e) : juce::DocumentWindow("Analyzer", juce::Colours::black, closeButton, true), editor(e) { centreWithSize(640, 480); setVisible(true); }
void AnalyzerWindow::closeButtonPressed() { editor.closeAnalyzerWindow(); }

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "editor/TransvoxAudioProcessorEditor.h"
#include "support/ProcessorTestSupport.h"
#include "support/TestData.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

// A prepared processor with its editor, as the desktop app shows them.
namespace windowtest
{
struct EditorHarness
{
    explicit EditorHarness(double sampleRate = 48000.0)
    {
        processortest::prepare(processor, sampleRate, blockSize);
        editor = std::make_unique<TransvoxAudioProcessorEditor>(processor);
    }

    ~EditorHarness() { editor.reset(); }

    // Runs a recording through processBlock, as the device does.
    void play(const std::vector<float>& voice)
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        for (std::size_t start = 0; start + blockSize <= voice.size(); start += blockSize)
        {
            buffer.clear();
            buffer.copyFrom(0, 0, voice.data() + start, blockSize);
            processor.processBlock(buffer, midi);
        }
    }

    static constexpr int blockSize = 512;
    TransvoxAudioProcessor processor;
    std::unique_ptr<TransvoxAudioProcessorEditor> editor;
};

// Voiced male speech (about 130 Hz), past the recording's silent start.
inline std::vector<float> voicedSpeech()
{
    return testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.8, 0.4);
}

// Counts the processor's engine rebuilds while it lives.
class RebuildCounter : public TransvoxAudioProcessor::ProcessorListener
{
public:
    explicit RebuildCounter(TransvoxAudioProcessor& p) : processor(p)
    {
        processor.getListeners().push_back(this);
    }
    ~RebuildCounter() override
    {
        auto& listeners = processor.getListeners();
        listeners.erase(std::find(listeners.begin(), listeners.end(), this));
    }
    void processorWillRebuild() override { ++started; }
    void processorDidRebuild() override { ++finished; }

    int started = 0;
    int finished = 0;

private:
    TransvoxAudioProcessor& processor;
};

// Runs the message loop until done() holds or about five seconds have passed.
inline bool dispatchUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 250 && !done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    return done();
}

inline bool hasDisplay() { return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr; }

// A click on a button as the user makes it: delivered through the message loop.
inline void click(juce::Button& button)
{
    button.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
}
} // namespace windowtest

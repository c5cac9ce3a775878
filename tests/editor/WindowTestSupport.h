// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "editor/EditorTestSupport.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

using namespace vocalith;

// The editor's windows on a processor with its editor, as the app shows them.
namespace windowtest
{
// A processor (prepared unless the rate is 0) and its editor.
struct EditorHarness
{
    explicit EditorHarness(double sampleRate = editortest::voiceRate)
    {
        if (sampleRate > 0.0)
            processortest::prepare(processor, sampleRate, editortest::blockSize);
        editor = std::make_unique<TransvoxAudioProcessorEditor>(processor);
    }

    ~EditorHarness() { editor.reset(); }

    void play(const std::vector<float>& samples) { editortest::play(processor, samples); }

    TransvoxAudioProcessor processor;
    std::unique_ptr<TransvoxAudioProcessorEditor> editor;
};

// Counts engine rebuilds: each one replaces the processor's state tree once,
// carrying the curve into the new engine. Listens on the processor's own
// handle of the tree, the one that is redirected.
class RebuildCounter : public juce::ValueTree::Listener
{
public:
    explicit RebuildCounter(TransvoxAudioProcessor& p) : state(p.getValueTreeState().state)
    {
        state.addListener(this);
    }
    ~RebuildCounter() override { state.removeListener(this); }

    void valueTreeRedirected(juce::ValueTree&) override { ++count; }

    int count = 0;

private:
    juce::ValueTree& state;
};

// Runs the message loop until done() holds or about five seconds have passed.
inline bool dispatchUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 250 && !done(); ++i)
        pumpMessagesFor(20);
    return done();
}
} // namespace windowtest

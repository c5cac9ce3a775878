// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "editor/TransvoxAudioProcessorEditor.h"
#include "support/MessagePump.h"
#include "support/MouseDriver.h"
#include "support/ProcessorTestSupport.h"
#include "support/TestData.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

using namespace vocalith;

// What the main editor's tests share: the processor fed like the app feeds
// it, and real mouse and button events (the curve editor's own tests have
// tests/vkit-editor/CurveEditorTestSupport.h).
namespace editortest
{
constexpr double voiceRate = 48000.0;
constexpr int blockSize = 512;

// Plays samples through the processor in device-sized stereo blocks, as the
// app's audio callback does; the editor then sees them as the latest input.
inline void play(TransvoxAudioProcessor& processor, const std::vector<float>& samples)
{
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (std::size_t start = 0; start + blockSize <= samples.size(); start += blockSize)
    {
        buffer.copyFrom(0, 0, samples.data() + start, blockSize);
        buffer.copyFrom(1, 0, samples.data() + start, blockSize);
        processor.processBlock(buffer, midi);
    }
}

// Plays samples with an editor timer tick after every two blocks (21 ms),
// as the 16 ms timer sees a 512-sample device; `afterTick` gets the number
// of samples played so far.
template <typename AfterTick>
void playWithTicks(TransvoxAudioProcessor& processor, juce::Timer& editor, const std::vector<float>& samples,
                   AfterTick afterTick)
{
    const std::size_t chunk = 2 * blockSize;
    for (std::size_t start = 0; start + chunk <= samples.size(); start += chunk)
    {
        play(processor, std::vector<float>(samples.begin() + static_cast<long>(start),
                                           samples.begin() + static_cast<long>(start + chunk)));
        editor.timerCallback();
        afterTick(start + chunk);
    }
}

// A voiced stretch of the male recording (about 100-130 Hz).
inline std::vector<float> voicedSpeech(double start = 3.0, double seconds = 0.6)
{
    return testdata::speechSegment("en_male_ptdb_M01_sa1.wav", start, seconds);
}

// Drags a linear slider's thumb with real mouse events to the position of a
// proportion of its length.
inline void dragSliderTo(juce::Slider& slider, double proportion)
{
    const auto position = [&slider](double value)
    {
        const float along = slider.getPositionOfValue(value);
        return slider.isVertical() ? juce::Point<float>(slider.getWidth() * 0.5f, along)
                                   : juce::Point<float>(along, slider.getHeight() * 0.5f);
    };
    MouseDriver mouse(slider, slider);
    mouse.dragFromTo(position(slider.getValue()), position(slider.proportionOfLengthToValue(proportion)));
}

// Clicks a button as the framework delivers a click, and lets it arrive.
inline void click(juce::Button& button)
{
    button.triggerClick();
    pumpMessagesFor(30);
}

inline vkit::CurvePointData point(float x, float y)
{
    const bool end = x == 0.0f || x == 1.0f;
    return {{end, !end, true, x, y}, {false, true, true, 0.5f, 0.5f}};
}

inline std::vector<float> pointHeights(vkit::WaveShaper<float>& curve)
{
    std::vector<float> heights;
    for (const auto& p : curve.getPoints())
        heights.push_back(p.anchor.y);
    return heights;
}
} // namespace editortest

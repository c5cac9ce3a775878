// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>
#include <vector>

// Loads our built plug-in bundles through JUCE's own LV2 and VST3 hosting,
// as a host application does, and drives them block by block.
//
// Where the bundles are: the LV2 plug-in by its URI from the LV2 folders under
// $HOME (JUCE's LV2 host looks nowhere else), the VST3 bundle from
// $VOCALITH_VST3_BUNDLE or else $HOME/.vst3/Vocalith.vst3. The test script
// installs both into a throw-away HOME.
// Thread rules: loading, preparing, state and editors on the message thread;
// render() on whichever thread plays the audio.
namespace hosting
{
enum class Format
{
    lv2,
    vst3
};

std::string formatName(Format format);

struct Loaded
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription description;
    std::string error; // why loading failed, when instance is null
};

Loaded load(Format format, double sampleRate, int maximumBlock);

// Prepares (again) for a rate and a largest block, from a fresh engine.
void prepare(juce::AudioPluginInstance& plugin, double sampleRate, int maximumBlock);

// Plays a mono recording through a processor (hosted or not) on both input channels (a mono
// microphone on a stereo track), one block per entry of `blockLengths`, and
// returns the left output. The lengths may exceed the prepared maximum.
std::vector<float> render(juce::AudioProcessor& plugin, const std::vector<float>& voice,
                          const std::vector<int>& blockLengths);

// Our own state block in the form the host saves it for that format (what the
// hosted instance's getStateInformation returns), so that a test can hand the
// host a state as if it had saved it itself.
juce::MemoryBlock hostStateFor(Format format, const juce::MemoryBlock& ours);

// The inverse: our state block inside what the host saved (empty if none).
juce::MemoryBlock ourStateFrom(Format format, const juce::MemoryBlock& hostState);

// The LV2 form of a state block: a Turtle state description, as lilv writes it.
juce::String lv2StateTurtle(const juce::MemoryBlock& ours, const juce::String& subject);

juce::MemoryBlock saveState(juce::AudioProcessor& plugin);
void loadState(juce::AudioProcessor& plugin, const juce::MemoryBlock& state);
} // namespace hosting

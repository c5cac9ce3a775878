// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <string>
#include <vector>

namespace vocalith
{
class TransvoxAudioProcessor;

// A ready-made voice: values a user can also set by hand (Pitch, Formant,
// the "Formant Shaping" curve, Quality and the F0 range). Applying one
// changes those and leaves the rest as it is: gain, noise gate, whisper
// threshold, pitch tracking and latency are the user's, not the voice's.
// The curve is a straight line from its left end (the lowest F0 searched)
// to its right end (the highest), each end given as a formant ratio; the
// Formant slider shows the left end, as it does for a curve drawn by hand.
// Thread rules: plain data and functions of a value tree; applyFactoryVoice
// wherever the processor's setStateInformation may be called.
struct FactoryVoice
{
    const char* name;
    const char* description; // one line, for menus and --list-voices
    float pitchRatio;        // 0.75..2
    float formantAtLowF0;    // 0.75..2: the Formant slider
    float formantAtHighF0;   // 0.75..2: equal to formantAtLowF0 for a flat curve
    int quality;             // 0 (Very Low) .. 5 (Ultimate)
    float f0Low;             // Hz, 50..200
    float f0High;            // Hz, 400..2000
};

// The voices in menu and program order; the first is the neutral "Default",
// the settings of a new instance.
const std::vector<FactoryVoice>& factoryVoices();

// A voice by name, ignoring case and treating '-', '_' and ' ' alike
// ("female-from-male" finds "Female from male"); null when there is none.
const FactoryVoice* findFactoryVoice(const std::string& name);

// The names, comma-separated, for messages.
std::string factoryVoiceNames();

// Puts the voice's values into a state tree (the processor's, or a copy of
// it): its five parameters and its curve, replacing the curve there.
void writeVoiceInto(juce::ValueTree& state, const FactoryVoice& voice);

// Puts the voice in force through the processor's own state load: the
// current state with the voice's values written into it.
void applyFactoryVoice(TransvoxAudioProcessor& processor, const FactoryVoice& voice);
} // namespace vocalith

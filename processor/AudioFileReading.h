// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace vocalith
{
// One channel of a recording and its rate.
struct MonoRecording
{
    std::vector<float> samples;
    double sampleRate = 0.0;
};

// The left (first) channel of a WAV or AIFF file, which is where the voice
// is; nothing for a file the framework's readers cannot read or one without
// samples.
std::optional<MonoRecording> readLeftChannel(const juce::File& file);
} // namespace vocalith

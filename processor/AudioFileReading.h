// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <memory>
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

// Registers every format the build reads: WAV, AIFF, FLAC, Ogg Vorbis and MP3
// (MP3 decode-only).
void registerReadableFormats(juce::AudioFormatManager& formats);

// The left (first) channel of a file in one of those formats, which is where
// the voice is; nothing for a file the readers cannot read or one without
// samples.
std::optional<MonoRecording> readLeftChannel(const juce::File& file);

// The format an output file is written in, chosen by its extension (".wav"
// or ".flac", any case); null for any other extension.
std::unique_ptr<juce::AudioFormat> writableFormatFor(const juce::File& file);
} // namespace vocalith

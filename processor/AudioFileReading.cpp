// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/AudioFileReading.h"

#include <limits>

namespace vocalith
{
void registerReadableFormats(juce::AudioFormatManager& formats)
{
    // With FLAC, Ogg Vorbis and MP3 switched on in the build, the basic set holds them all.
    formats.registerBasicFormats();
}

std::optional<MonoRecording> readLeftChannel(const juce::File& file)
{
    juce::AudioFormatManager formats;
    registerReadableFormats(formats);
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->sampleRate <= 0.0 ||
        reader->lengthInSamples > std::numeric_limits<int>::max())
        return std::nullopt;
    juce::AudioBuffer<float> buffer(1, static_cast<int>(reader->lengthInSamples));
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, false);
    const float* left = buffer.getReadPointer(0);
    return MonoRecording{{left, left + buffer.getNumSamples()}, reader->sampleRate};
}

std::unique_ptr<juce::AudioFormat> writableFormatFor(const juce::File& file)
{
    if (file.hasFileExtension(".wav"))
        return std::make_unique<juce::WavAudioFormat>();
    if (file.hasFileExtension(".flac"))
        return std::make_unique<juce::FlacAudioFormat>();
    return nullptr;
}
} // namespace vocalith

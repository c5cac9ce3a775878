// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace testdata
{
// Absolute path of a file in the tests' data folder.
std::string path(const std::string& name);

struct Recording
{
    std::vector<float> samples;
    int sampleRate = 0;
};

// Reads a 16-bit PCM mono WAV with a plain 44-byte header (the committed
// speech recordings); throws std::runtime_error on anything else.
Recording readPcm16Wav(const std::string& name);

// A stretch of a committed recording, from `startSeconds` for `seconds`.
// The PTDB recordings are silent for their first two (male) or three
// (female) seconds.
std::vector<float> speechSegment(const std::string& name, double startSeconds, double seconds);

// A laryngograph reference track (.f0, 10 ms frames, frame k at 0.020 +
// 0.010 k s) with its F0 held through unvoiced frames, as a detector keeps
// its last estimate, and kept strictly inside lowest..highest.
std::vector<float> heldReferenceF0(const std::string& name, float lowest, float highest);

// The same track as it stands: 0 in the frames the laryngograph leaves unvoiced.
std::vector<float> referenceF0(const std::string& name);

// Source-filter voice: the harmonics of a wandering F0 (+-12 % at 0.6 Hz, 1 %
// vibrato) weighted by a glottal tilt and four formant resonances, cycling
// through four vowels every 0.5 s. Pitch and formants scale independently,
// which real recordings cannot offer: a converter's output can be compared
// with the voice it should have made. Peak 0.5.
struct SyntheticVoice
{
    double baseF0 = 150.0;
    double pitchScale = 1.0;
    double formantScale = 1.0;
};
std::vector<float> syntheticVoice(const SyntheticVoice& voice, int sampleRate, double seconds);

// Sine tone with optional harmonics (amplitudes for harmonics 1, 2, ...).
std::vector<float> tone(float frequency, int sampleRate, int count,
                        const std::vector<float>& harmonics = {1.0f});
} // namespace testdata

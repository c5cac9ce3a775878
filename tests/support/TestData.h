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

// Sine tone with optional harmonics (amplitudes for harmonics 1, 2, ...).
std::vector<float> tone(float frequency, int sampleRate, int count,
                        const std::vector<float>& harmonics = {1.0f});
} // namespace testdata

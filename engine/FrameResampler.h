// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Buffers.h"

namespace vocalith
{
// Maps the m samples the synthesizer made for a hop onto the hop's n samples
// by linear interpolation. This both returns from the internal rate to the
// device rate and applies the formant shift (no low-pass precedes it).
// Contract: the interpolation table depends only on (m, n) and is recomputed
// by setInputLength(); output i reads input positions indices[i] and
// indices[i] + 1 <= m - 1, and the last outputs take the last input sample
// exactly. For m = 1 every output is that one sample; for m <= 0 the output
// is silence.
// Thread rules: one thread (the audio thread inside the engine); nothing
// allocates after construction.
// Latency: none.
class FrameResampler
{
public:
    // A non-positive length makes the constructor throw std::invalid_argument.
    struct Parameters
    {
        int outputLength = 512; // n, the hop
    };

    explicit FrameResampler(const Parameters& parameters);

    // Stores m and recomputes the table.
    void setInputLength(int m) noexcept;
    // Back to the table it was built with (m = n); there is no history to clear.
    void reset() noexcept { setInputLength(outputLength); }
    int getInputLength() const noexcept { return inputLength; }
    int getOutputLength() const noexcept { return outputLength; }

    // Reads getInputLength() samples of input, writes getOutputLength() samples.
    void resample(const float* input, float* output) const noexcept;

    // The table, for inspection.
    const IntBuffer& getIndices() const noexcept { return indices; }
    const FloatBuffer& getFractions() const noexcept { return fractions; }
    const FloatBuffer& getComplements() const noexcept { return complements; }

private:
    void computeTable() noexcept;

    int outputLength;
    int inputLength;
    FloatBuffer indicesAsFloat;
    IntBuffer indices;
    FloatBuffer fractions;
    FloatBuffer complements;
};
} // namespace vocalith

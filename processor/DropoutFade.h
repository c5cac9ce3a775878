// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace vocalith
{
// Keeps the output free of clicks and of the dry voice when a block cannot be
// converted (engine lock busy during a rebuild, no engine yet).
// Such a block is replaced by a short fade from the last output sample down to
// silence, then silence; the first converted block after it fades back in.
//
// Contract: passConverted() scales converted audio in place (unity once faded
// in); replaceDropout() overwrites its samples with the fade-out, so nothing
// the block held before (an input channel) survives.
// Thread rules: processing calls on the audio thread only; setParameters()
// and reset() while no block runs, or from the audio thread. No allocation.
// Latency: none.
class DropoutFade
{
public:
    struct Parameters
    {
        double sampleRate = 48000.0;
        double fadeMilliseconds = 3.0;
    };

    DropoutFade();
    explicit DropoutFade(const Parameters& parameters);

    void setParameters(const Parameters& parameters);
    void passConverted(float* samples, int n) noexcept;
    void replaceDropout(float* samples, int n) noexcept;
    // Back to the state of a new stream: silence before it, unity gain.
    void reset() noexcept;

    int getFadeLength() const noexcept { return fadeLength; }

private:
    float gainAt(int position) const noexcept
    {
        return static_cast<float>(position) / static_cast<float>(fadeLength);
    }

    // Positions count samples along a fade (0..fadeLength), so that the ends
    // are exactly silence and exactly unity, with no rounding drift.
    int fadeLength = 1;
    int fadeInPosition = 1;
    int fadeOutPosition = 0; // fadeLength at the start of a dropout, 0 once silent
    float heldSample = 0.0f; // last output sample before the dropout
    bool inDropout = false;
    float lastOutput = 0.0f;
};
} // namespace vocalith

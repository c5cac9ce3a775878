// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace vocalith
{
// Hands the output over from an outgoing engine to an incoming one built for
// new settings, so that a setting change leaves neither a gap nor a click.
// The incoming engine starts from silence: for its warm-up (its whole delay)
// the outgoing engine alone is heard, both converting the same input; then
// an equal-power cross-fade (the two outputs differ in delay, so they add as
// unrelated signals) ends on the incoming engine alone.
//
// Contract: mix() takes n samples of each engine's output and writes the
// mixture over the incoming ones; once finished it leaves them unchanged.
// Thread rules: audio thread only; setParameters() while no block runs.
// No allocation, no lock.
// Latency: none of its own; the warm-up only delays when the new engine is heard.
class EngineHandover
{
public:
    struct Parameters
    {
        double sampleRate = 48000.0;
        double fadeMilliseconds = 10.0;
    };

    void setParameters(const Parameters& parameters);

    // A hand-over from now on: `warmUpSamples` of the outgoing engine alone, then the fade.
    void start(int warmUpSamples) noexcept;
    void mix(const float* outgoing, float* incoming, int n) noexcept;
    bool isActive() const noexcept { return position < warmUp + fadeLength; }
    // Past the warm-up: the incoming engine is being heard.
    bool isFading() const noexcept { return isActive() && position >= warmUp; }
    // Ends any hand-over at once: the incoming engine alone from here.
    void reset() noexcept;

private:
    int fadeLength = 480;
    int warmUp = 0;
    int position = 0; // samples since start(); warmUp + fadeLength when inactive
};
} // namespace vocalith

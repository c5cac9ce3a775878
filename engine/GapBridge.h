// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Buffers.h"
#include "engine/MarkAligner.h"

namespace vocalith
{
// Fills the space after a low-latency grain where the next synthesis mark
// lies further than the grain's length (a voice below 1 / 2L, or lowered),
// as grains of two periods would, so the output never falls silent between
// grains. The input after the grain's end, read at the grain's own delay as
// it arrives (so no later than the grain's timing allows), falls over a
// period from the grain's centre; the input before the grain's start, read a
// synthesis spacing earlier, rises over a period up to the next grain's
// centre, as that grain's own past side would. Each read spans less than a
// period from a pulse of the input, so no pulse is played twice, and takes
// from a short grain's window only what the two-period one has beyond it.
// Unscaled, as two-period grains are: the tail after a pulse carries the
// voice's level, not the short grain's missing energy.
//
// Contract: start() after each grain is placed, endBefore() when the next
// one is, write() at the end of a hop, shift() once the hop's output has
// been emitted. Accumulator positions are relative to the current hop;
// history positions index the synthesizer's input window. A bridge writes
// no accumulator position twice and none past the accumulator's length.
// Thread rules: one thread (the audio thread inside the synthesizer);
// nothing allocates after construction. Latency: none of its own; it reads
// no later input than the grain it follows.
class GapBridge
{
public:
    struct Parameters
    {
        int shortGrainHalfLength = 0; // L, the longest grain half-length; 0: never bridges
        int longestPeriod = 0;        // P, the furthest a read reaches
        int accumulatorLength = 0;    // of the output accumulator it adds to
        int blockLength = 0;          // input samples per hop
    };

    // Throws std::invalid_argument for a negative L, L above P, or a
    // non-positive period or length.
    explicit GapBridge(const Parameters& parameters);

    // The circular buffers a bridge reads and adds to: the input window and
    // the output accumulator (its position 0 at accumulatorStart).
    struct Buffers
    {
        MarkAligner::Window history;
        float* accumulator;
        int accumulatorStart;
    };

    // The grain just placed.
    struct Grain
    {
        int centre;     // accumulator position
        int halfLength; // h
        int end;        // history position where its window ends
        int cycle;      // the period of the cycle it holds
    };

    // Follows `grain`; bridges a gap when the synthesis marks lie `spacing` apart, more than its length.
    void start(const Grain& grain, float spacing) noexcept;
    // The next grain is now expected centred at accumulator position
    // `centre`: a later one than the bridge reaches to extends it there.
    void reachNextGrainAt(int centre) noexcept;
    // The next grain is centred at `centre` with half-length h: the bridge
    // rises to it instead of the expected one and is written to its end.
    void endBefore(int centre, int halfLength, const Buffers& buffers) noexcept;
    // Adds what is still to write of the bridge before accumulator position `until`.
    void write(const Buffers& buffers, int until) noexcept;
    // After a hop: the accumulator moved on by `outputCount`, the history by a hop.
    void shift(int outputCount) noexcept;

    // Forgets the grain followed and the weights. Allocates nothing.
    void reset() noexcept;

    // Whether a grain is followed (from start() to the next endBefore()).
    bool followsAGrain() const noexcept { return state.placed; }
    int getGrainHalfLength() const noexcept { return state.halfLength; }
    int getGrainCentre() const noexcept { return state.centre; }

private:
    void span(int spacing) noexcept;
    void prepareWeights() noexcept;
    void addForward(const MarkAligner::Window& history, float* values, int first, int end) const noexcept;
    void addBackward(const MarkAligner::Window& history, float* values, int first, int end) const noexcept;

    int longestPeriod;
    int accumulatorLength;
    int blockLength;

    // Accumulator positions relative to this hop; `mark` a history position.
    struct State
    {
        bool placed = false;                    // the latest grain's, until the next grain is placed
        bool active = false;                    // bridging a space after it
        int mark = 0;                           // where the grain's end was cut
        int centre = 0;                         // where the grain is centred in the accumulator
        int halfLength = 0;                     // the grain's
        int cycle = 0;                          // the period of the cycle the grain holds
        int period = 0;                         // how far each read reaches: at least that cycle
        int spacing = 0;                        // of the synthesis marks, when the grain was placed
        int written = 0;                        // accumulator positions before it hold the bridge
        int nextCentre = 0, nextHalfLength = 0; // of the grain that takes over
    };
    State state;

    // The weights: a Hann fall over the period (k = 0 .. period - 1) and the
    // rising halves of the latest and the next grain's windows, for the
    // period and half-lengths they were filled for.
    FloatBuffer fall;
    FloatBuffer grainRise;
    FloatBuffer nextRise;
    FloatBuffer values; // what one write() adds, before it joins the accumulator
    int fallPeriod = 0;
    int grainHalfLength = 0;
    int nextHalfLength = 0;
};
} // namespace vocalith

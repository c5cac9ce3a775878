// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Buffers.h"

namespace vocalith
{
// Places pitch marks on consistent points of the waveform: each new mark lies
// where the signal around it best matches the signal around the previous
// mark, about one period later. Consecutive grains cut between such marks
// hold the same part of the cycle, so overlap-add cannot alternate between
// two shapes (the sub-octave of a doubled pitch), and the spacing of the
// marks measures the period as it glides, ahead of any spectral estimate.
//
// The search runs on every `stride`-th sample (the internal rate is the device
// rate times the oversampling factor; the device rate already resolves the
// period), around the detector's period, half of it (the detector may lock
// onto a sub-harmonic) and the last measured period (continuity across
// hops). Between candidates of similar match the shorter period wins, so
// that a period of two cycles is never taken for one; a third of the period
// is tried where the detector's period points there (marks that slipped onto
// three cycles), and a part the detector freshly measured counts as much as
// continuity. Where the newest cycles repeat far better two periods on than
// one, the period found is half a cycle and the mark goes a whole one on.
//
// Contract: findNextMark() reads samples [lastMark - reach, end) of a
// circular window and returns the next mark after lastMark; when nothing
// matches well (noise, silence, onsets), the mark falls where the predicted
// period puts it, as plain phase-driven marks would. Where the cycles behind
// the mark match at a period well above the prediction whose next cycle the
// window does not hold yet, the mark falls that period on (possibly past `end`).
// Thread rules: one thread (the audio thread inside the synthesizer); nothing
// allocates after construction. Latency: none of its own; it needs
// half a period plus a fifth of one past the mark it places, or with
// lookBack a fifth of one (the longest lag it tries).
class MarkAligner
{
public:
    struct Parameters
    {
        // The periods of the F0 range's highest and lowest F0 in samples at the
        // internal rate (F0Range::shortestPeriodSamples, longestPeriodSamples);
        // left at 0 they make the constructor throw std::invalid_argument.
        int shortestPeriod = 0;
        int longestPeriod = 0;
        int stride = 1;       // samples between the points compared
        int coarseStride = 1; // the same for the search over the whole period range
        // Compare the cycles that end at the marks instead of those centred on
        // them: a mark is then placed from samples up to itself, with no look-ahead.
        bool lookBack = false;
    };

    // A circular window of samples: position p is data[(start + p) % length].
    struct Window
    {
        const float* data;
        int length;
        int start;
        float at(int position) const noexcept
        {
            const int p = start + position;
            return data[p >= length ? p - length : p];
        }
    };

    struct Mark
    {
        int position;     // in window positions
        float period;     // samples from the previous mark, with a fractional part
        float similarity; // normalised correlation of the two cycles, -1..1; 0 when unmeasured
    };

    explicit MarkAligner(const Parameters& parameters);

    // `end` is one past the newest sample that may be read. A voiced
    // prediction is a fresh measurement of this hop: where the waveform
    // agrees with it, half its period must match at least as well to win.
    Mark findNextMark(const Window& window, int end, int lastMark, float predictedPeriod,
                      bool predictionVoiced = false) noexcept;

    // The period of the last well-matched mark (0 when none yet).
    float getMeasuredPeriod() const noexcept { return measuredPeriod; }

    // Forgets the measured period.
    void reset() noexcept { measuredPeriod = 0.0f; }

    // How many of the longest candidate period past the last mark a search
    // reads to compare whole cycles.
    float reachPastLastMark() const noexcept { return params.lookBack ? lookBackReach : wholeCycleReach; }

    // Below this similarity two cycles are not taken to be the same shape.
    static constexpr float matchThreshold = 0.6f;
    // How far from a candidate period the search looks, as a fraction of it:
    // wide enough for a glide the detector has not caught up with yet.
    static constexpr float searchRadius = 0.2f;
    // The search for the next mark reads this many of the longest candidate
    // period past the last mark (the farthest lag and half a cycle around
    // it) to compare whole cycles, and returns no lag shorter than this many
    // of the shortest (half of it, less the radius).
    static constexpr float wholeCycleReach = 1.0f + searchRadius + 0.5f;
    static constexpr float lookBackReach = 1.0f + searchRadius;
    static constexpr float shortestLag = 0.5f * (1.0f - searchRadius);
    // The newest cycles must repeat at least this well two periods on, and
    // by this much better than one period on, for the period to be half a cycle.
    static constexpr float wholeCycleMatch = 0.85f;
    static constexpr float wholeCycleMargin = 0.25f;

private:
    struct Candidate
    {
        float period = 0.0f;
        float similarity = -2.0f; // stays below -1 where the window held nothing to compare
        bool compared() const noexcept { return similarity >= -1.0f; }
    };

    Candidate oneCycleOf(const Window& window, int end, int lastMark, Candidate best, float predicted,
                         bool predictionVoiced) noexcept;
    Candidate wholeCycleOf(const Window& window, int end, int lastMark, Candidate best) noexcept;
    struct Repetition
    {
        int lag = 0;
        float score = -2.0f;
    };
    Repetition strongestRepetition(const Window& window, int first, int length, int lowest,
                                   int highest) const noexcept;
    // The lags from `lowest` a search tries and the `points` it compares
    // from window position `first`, every stride-th sample.
    struct Span
    {
        int lowest = 0;
        int first = 0;
        int points = 0;
        int lags = 0;
    };

    Candidate searchAround(const Window& window, int end, int lastMark, float period) noexcept;
    Span spanAround(int end, int lastMark, float period) const noexcept;
    void gatherSpan(const Window& window, const Span& span) noexcept;
    Candidate searchWholeRange(const Window& window, int end, int lastMark) noexcept;

    Parameters params;
    float measuredPeriod = 0.0f;
    FloatBuffer reference; // one cycle around the last mark, every stride-th sample
    FloatBuffer segment;   // the stretch the candidates are read from
    FloatBuffer scores;    // similarity per lag of the whole-range search
    int coarseStride;      // points of the whole-range search, about 8 kHz apart
};
} // namespace vocalith

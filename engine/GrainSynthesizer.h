// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Buffers.h"
#include "common/Contract.h"
#include "engine/F0Range.h"
#include "engine/GapBridge.h"
#include "engine/HissMeter.h"
#include "engine/MarkAligner.h"

#include <atomic>

namespace vocalith
{
// Pitch-synchronous overlap-add at the engine's internal rate.
// An analysis phase advances at the detected F0 and marks one input period at
// every wrap, where a two-period Hann grain is cut; a synthesis phase advances
// at F0 times the mark ratio and adds the latest grain to an output
// accumulator at every wrap. Each hop of n input samples yields
// m = trunc(n * stretch + carry) output samples; the frame resampler maps them
// back onto the hop, which scales every frequency by the stretch.
//
// Contract: synthesize() reads n input samples and writes m <= Q samples.
// 0 < stretch <= the synthesis ratio maximum. A grain's half-length h never
// exceeds the longest period P nor reaches before the oldest history sample,
// so every grain stays inside its buffer and the accumulator even when two
// analysis marks fall more than P samples apart.
// Thread rules: synthesize(), setStretch() and the inspection accessors run on
// the audio thread; the mark ratio is also written by the message thread and
// is a relaxed atomic (picked up at the next hop). Nothing allocates after
// construction.
// Refined marks (setRefinedMarks): instead of the free-running analysis
// phase, each analysis mark is placed by a MarkAligner on the same point of
// the next cycle, and the synthesis marks advance at the F0 measured from the
// marks' spacing times the mark ratio; the detected F0 only predicts where to
// look. Grains then hold the same part of the cycle from one to the next and
// the output pitch follows glides as the waveform shows them. Each synthesis
// mark cross-fades the latest two grains where the latest one's centre mark
// matched the one before (aligned grains); elsewhere it adds the latest.
// Above a mark ratio of 1, the grain of a voiced cycle that matched closely
// is shortened (by the ratio to the power 3/4) and scaled to the loudness
// longer grains give: two input periods repeated at a raised rate cancel the
// fundamental, and a voice whose energy lies on it faded. A low-latency
// grain is shortened only where two-period grains an output period apart
// would cancel most of its cycle (at x2: its odd harmonics, the fundamental
// first, carry most of its energy), to what a standard raised grain of that
// cycle holds, and keeps its unshortened grain's centre and delay.
// Where the marks match nothing (noise; without a voice the detector finds,
// nothing close), the synthesis marks of standard grains follow the analysis
// marks instead: each grain is played once, and noise stays noise rather than
// buzzing at the grain spacing. Low-latency grains are played so only over
// hiss (noise marks, no voice the detector finds, and a HissMeter finding
// the input's energy lying high, as a fricative's does, for its hold time):
// the marks alone take too many of a voice's cycles for noise. The first
// unmatched cycle after a few matched ones still counts as voiced: a vowel's
// last cycle often matches nothing.
// A mark is searched once the window holds a whole cycle past the last one
// (or once the nearest lag of a whole cycle has fallen behind the hop), so
// that a low voice's cycles are compared whole within the look-ahead G
// whatever the hop; a mark found behind the hop is cut at the hop's first
// sample.
// Low-latency grains (shortGrainHalfLength L > 0, refined marks only): the
// marks compare the cycles that end at them, and a search waits until the
// window holds its longest lag, so G may be 0; a mark found behind the hop
// is cut at the hop's start. A grain ends at the mark just found and
// has half-length h = min(T, L); it is centred 2L - h samples after its
// synthesis mark, so every grain keeps the same delay whatever the voice's
// period. Grains of a voice below 1 / L hold less than two periods: their
// marks are moved so the grain centres on the cycle's pulse, and each is
// scaled to the energy a two-period grain of its cycle would hold, so a low
// voice keeps its loudness; the synthesis rate follows the period that ends
// at the mark. Where the synthesis marks lie further apart than a short
// grain's length, a GapBridge fills the space after the grain, so the voice
// never falls silent between grains, without adding latency. A new mark
// ratio acts from the hop's first sample (only the voice's own F0 ramps over
// the hop), so a Pitch step is heard up to a hop sooner than with the ramp
// standard grains use.
// Latency: G + T + P internal samples at unchanged pitch and formant (T the
// input period): a grain is centred one period behind the analysis mark,
// which lags the newest input by G, and is placed P samples after its
// synthesis mark. With low-latency grains G + 2L, whatever the period. Both
// plus the age of the latest grain at a synthesis mark (up to one period).
class GrainSynthesizer
{
public:
    struct Parameters
    {
        int blockLength = 0;       // n, input samples per hop at the internal rate
        int markDelay = 0;         // G, how far the analysis mark lags the newest input
        double internalRate = 0.0; // Rs in Hz (whole hertz count; a fraction is cut off)
        // The stretch never exceeds the larger of the two bounds, which sizes the output.
        float synthesisRatioMin = 1.0f;
        float synthesisRatioMax = 1.0f;
        F0Range f0Range{0.0f, 0.0f}; // its lowest F0 sets the longest period P
        // > 0: low-latency grains with refined marks (see below); the grain's
        // half-length never exceeds this (internal samples, at most P).
        int shortGrainHalfLength = 0;
    };

    // Throws std::invalid_argument for a non-positive length, rate, lowest
    // F0 or ratio bound, or a negative delay.
    explicit GrainSynthesizer(const Parameters& parameters);

    // f0Voiced: f0 was measured on this hop (not held from an earlier one).
    void synthesize(const float* input, float f0, float* output, int& outputCount,
                    bool f0Voiced = false) noexcept;

    // Forgets the history, the grains, the accumulator, both phases and the
    // aligned marks, as built; the mark ratio, the stretch and the mark
    // placement are settings and stay. Allocates nothing.
    void reset() noexcept;

    void setMarkRatio(float ratio) noexcept { markRatio.store(ratio, std::memory_order_relaxed); }
    float getMarkRatio() const noexcept { return markRatio.load(std::memory_order_relaxed); }
    void setStretch(float ratio) noexcept
    {
        VOCALITH_ASSERT(ratio > 0.0f && ratio <= stretchMaximum);
        stretch = ratio;
    }
    // Chooses the mark placement; set before the first hop.
    void setRefinedMarks(bool on) noexcept { refinedMarks = on; }
    bool hasRefinedMarks() const noexcept { return refinedMarks; }
    float getStretch() const noexcept { return stretch; }

    const F0Range& getF0Range() const noexcept { return f0Range; }
    int getBlockLength() const noexcept { return blockLength; }
    int getMarkDelay() const noexcept { return markDelay; }
    int getOutputCapacity() const noexcept { return outputCapacity; }
    int getLongestPeriod() const noexcept { return longestPeriod; }
    // L of low-latency grains; 0 without them.
    int getShortGrainHalfLength() const noexcept { return shortGrainHalfLength; }
    int getHistoryLength() const noexcept { return historyLength; }
    // Half-length of the grain in use; <= 0 while none has been cut.
    int getGrainHalfLength() const noexcept { return grainHalfLength; }
    // How far after its synthesis mark the grain in use is centred.
    int getGrainCentreAfterMark() const noexcept { return grainCentreAfterMark(grainPlacement); }
    // Position of the latest analysis mark in the history window of the next
    // hop (hop sample j of the next hop will sit at 2P + G + j).
    int getLastAnalysisMark() const noexcept { return lastAnalysisMark; }
    // Refined marks: whether the latest marks count as a voice (grains are
    // repeated at the shifted rate) rather than noise (standard grains are
    // played once).
    bool hasVoicedMarks() const noexcept { return marksVoiced; }
    // Refined marks: whether the last hop played each grain once, at the
    // input's own spacing (noise; for low-latency grains only over hiss).
    bool playsGrainsOnce() const noexcept { return grainsPlayedOnce; }
    // F0 in Hz the synthesis marks reached at the end of the last hop; the
    // output's F0 is this times the stretch.
    float getSynthesisF0() const noexcept { return lastSynthesisF0; }
    // Where the last hop's synthesis marks fell: output indices of that hop
    // (0 .. its output count), oldest first.
    int getSynthesisMarkCount() const noexcept { return synthesisMarkCount; }
    int getSynthesisMark(int k) const noexcept { return synthesisMarks[static_cast<std::size_t>(k)]; }
    // Refined marks: how well the latest analysis mark matched the one before
    // (normalised correlation; 0 when it matched nothing).
    float getLatestSimilarity() const noexcept { return latestSimilarity; }
    // Refined marks with low-latency grains: the input's hiss share
    // (HissMeter::getShare); 0 with standard grains, which do not measure it.
    float getHissShare() const noexcept { return hissMeter.getShare(); }
    // Refined marks: F0 of the cycles the marks last matched, 0 once a cycle
    // matched nothing.
    float getMatchedF0() const noexcept
    {
        const float period = aligner.getMeasuredPeriod();
        return period > 0.0f ? static_cast<float>(internalRate) / period : 0.0f;
    }

private:
    void synthesizeClassic(float f0, int outputCount) noexcept;
    void synthesizeRefined(float f0, bool f0Voiced, int outputCount) noexcept;
    void rampAnalysisRate(float f0) noexcept;
    void rampSynthesisRate(float rateF0, int outputCount, float ratio) noexcept;
    void advanceAnalysisPhase(int j) noexcept;
    void cutGrainAtAlignedMark(int index) noexcept;
    void cutGrainForTheOutputPeriod(int cycleHalfLength, float similarity) noexcept;
    void cutShortGrain(int mark, int period, int halfLength, float similarity) noexcept;
    bool raisesTheGrain(float similarity) noexcept;
    int raisedHalfLength(int cycleHalfLength) const noexcept;
    bool cancelsAtTheOutputPeriod(int mark, int period) const noexcept;
    void keepTheRaisedLevel(int mark, int period, int halfLength) noexcept;
    double energyBefore(int mark, int length) const noexcept;
    int addGrainsAtSynthesisMarks(int i, int j, bool crossFadeAligned) noexcept;
    void appendToHistory(const float* input) noexcept;
    int findAlignedMarks(float f0, bool f0Voiced) noexcept;
    void countVoicing(float similarity, bool f0Voiced) noexcept;
    void countHiss(bool f0Voiced) noexcept;
    bool markSearchCanWait(int last, float predicted) const noexcept;
    MarkAligner::Mark nextMarkAfter(const MarkAligner::Window& window, int last, float predicted,
                                    bool f0Voiced) noexcept;
    int markOnThePulse(int position, float period, int last, bool always) const noexcept;
    void cutGrain(int centre, int halfLength) noexcept;
    double energyOfGrain(int centre, int halfLength) noexcept;
    void keepTheCyclesLevel(int mark, int period, int halfLength) noexcept;
    void followWithTheBridge(int outputIndex, float spacing) noexcept;
    void expectTheNextGrain(int outputCount) noexcept;
    GapBridge::Buffers bridgeBuffers() noexcept;
    MarkAligner::Window historyWindow() const noexcept
    {
        return {history.data(), historyLength, historyStart};
    }
    void addGrainAt(int outputIndex) noexcept;
    int grainCentreAfterMark(int halfLength) const noexcept;
    void addScaledGrainAt(const float* source, int halfLength, float gain, int outputIndex,
                          int centre) noexcept;
    void addBlendedGrainsAt(int outputIndex, float hopStretch) noexcept;
    void emitOutput(float* output, int count) noexcept;

    F0Range f0Range;
    int blockLength;              // n
    int markDelay;                // G
    int internalRate;             // Rs
    int longestPeriod;            // P
    int shortGrainHalfLength = 0; // L
    int historyOffset;            // 2P
    int historyLength;            // H = 2P + n + G
    std::atomic<float> markRatio{1.0f};
    float stretch = 1.0f;
    float carry = 0.0f;
    int lastAnalysisMark = 0;
    float analysisPhase = 0.0f;
    float lastF0 = 0.0f;
    float synthesisPhase = 0.0f;
    float lastSynthesisF0 = 0.0f;
    float lastMarkRatio = 0.0f; // of the last hop; 0 before the first
    int grainHalfLength = 0;
    int grainPlacement = 0; // the half-length whose delay the latest grain keeps (a raised one its cycle's)
    float latestSpacing = 0.0f;  // low latency: the synthesis marks' spacing at the latest one
    int crossFadeHalfLength = 0; // the latest grain's cycle, over which it fades in
    FloatBuffer grain;
    FloatBuffer windowValues; // a grain window's first half, for energyOfGrain
    float stretchMaximum;
    int outputCapacity;    // Q
    int accumulatorLength; // Q + 2P

    // The history window of the last H input samples and the output
    // accumulator are kept circular: the window's oldest sample sits at
    // historyStart and accumulator position 0 at accumulatorStart. Grains
    // read and write through the wrap, so a hop costs only what its grains
    // touch instead of unrolling the history and shifting the accumulator.
    FloatBuffer history;
    int historyStart = 0;
    FloatBuffer accumulator;
    int accumulatorStart = 0;

    FloatBuffer analysisIncrements;
    FloatBuffer synthesisIncrements;
    IntBuffer synthesisMarks; // this hop's, at most one per output sample
    int synthesisMarkCount = 0;

    bool refinedMarks = false;
    FloatBuffer previousGrain;
    int previousHalfLength = 0;
    MarkAligner aligner;
    IntBuffer alignedMarks;                       // this hop's marks, as history positions
    FloatBuffer alignedSimilarities;              // and how well each matched the one before
    FloatBuffer alignedPeriods;                   // and the period of the cycle that ends at each
    bool lastMarkMatched = false;                 // the mark at lastAnalysisMark matched the one before
    bool latestGrainAligned = false;              // its centre mark matched the previous grain's
    MarkAligner::Mark pendingMark{0, 0.0f, 0.0f}; // found past the hop, kept for the next
    bool hasPendingMark = false;
    float measuredF0 = 0.0f; // F0 of the latest aligned mark
    // Whether the latest marks are a voice (grains repeat at the shifted rate)
    // or noise (each grain played once); voiced marks in a row, up to
    // marksOfAVoice; the similarity a mark needs where the detector finds no voice.
    bool marksVoiced = false;
    int voicedMarkRun = 0;
    static constexpr int marksOfAVoice = 4;
    bool grainsPlayedOnce = false;
    static constexpr float fricativeHissShare = 0.05f;
    static constexpr float strongHissShare = 0.15f;
    static constexpr float closeMatch = 0.75f;
    // A grain cut for the output period is made at most this many times the
    // length ratio louder than its cut (a grain centred off the pulse).
    static constexpr double maximumGainShare = 2.0;
    // A raised grain's half-length is the cycle's over the mark ratio to this power.
    static constexpr float shorteningPower = 0.75f;
    float shorteningRatio = 0.0f; // the mark ratio shorteningFactor was computed for
    float shorteningFactor = 1.0f;
    float latestSimilarity = 0.0f;
    float previousPeriod = 0.0f;
    bool detectorVoiced = false;       // this hop's F0 was measured, not held
    bool previousFoundMatched = false; // the last mark the aligner found matched the one before
    float previousFoundPeriod = 0.0f;  // and its period

    // Low-latency grains: the latest grain's mark (history position of its
    // end) and period, for the bridge after it.
    int grainMark = 0;
    int grainPeriod = 0;
    // Low-latency grains are played once over hiss held for a while (see countHiss).
    HissMeter hissMeter;
    // Fills the space after a low-latency grain spaced further than its length.
    GapBridge bridge;
};
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/GrainSynthesizer.h"

#include "common/Contract.h"
#include "common/VectorOps.h"
#include "engine/detail/GrainMath.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vocalith
{
namespace
{
using grainmath::forEachCosine;
using grainmath::grainWindowStep;
using grainmath::wrapped;

// The grain window: multiplies grain[0..length) (length even) by the symmetric Hann window
// 0.5 - 0.5 cos(2 pi k / (length - 1)). Each value serves the mirrored sample too.
void multiplyByGrainWindow(float* grain, int length)
{
    forEachCosine(grainWindowStep(length), length / 2,
                  [&](int k, double c)
                  {
                      const auto w = static_cast<float>(0.5 - 0.5 * c);
                      grain[k] *= w;
                      grain[length - 1 - k] *= w;
                  });
}

// The values multiplyByGrainWindow multiplies grain[k] and grain[length - 1 - k]
// by, for k = 0 .. length / 2, computed as it computes them.
void grainWindowValues(float* values, int length)
{
    forEachCosine(grainWindowStep(length), length / 2,
                  [&](int k, double c) { values[k] = static_cast<float>(0.5 - 0.5 * c); });
}

// A matched period this much longer or shorter than the one before: the
// marks changed cycle (an octave, or a resonance taken for the cycle).
constexpr float periodJumpShare = 0.2f;

// The periods the marks search between; an invalid rate or lowest F0 (which
// the synthesizer rejects) still gives a range the aligner accepts.
MarkAligner::Parameters alignerParameters(int rate, F0Range range, bool lookBack)
{
    rate = rate > 0 ? rate : 1;
    range.lowestHz = range.lowestHz > 0.0f ? range.lowestHz : 1.0f;
    MarkAligner::Parameters p;
    p.lookBack = lookBack;
    p.longestPeriod = std::max(4, range.longestPeriodSamples(rate));
    p.shortestPeriod = std::clamp(range.shortestPeriodSamples(rate), 2, p.longestPeriod);
    // Compare cycles at about 48 kHz or finer: enough to place a mark within
    // a fraction of a period and far cheaper than every internal sample.
    p.stride = std::max(1, rate / 24000);
    p.coarseStride = std::max(1, rate / 8000);
    return p;
}

// The parameters, once checked: the lengths built from them need a valid rate and F0.
const GrainSynthesizer::Parameters& checked(const GrainSynthesizer::Parameters& p)
{
    if (p.blockLength <= 0 || p.markDelay < 0 || static_cast<int>(p.internalRate) <= 0 ||
        !(p.f0Range.lowestHz > 0.0f) || !(std::max(p.synthesisRatioMin, p.synthesisRatioMax) > 0.0f))
        throw std::invalid_argument("GrainSynthesizer: invalid block length, delay, rate, F0 or ratio bound");
    return p;
}
} // namespace

GrainSynthesizer::GrainSynthesizer(const Parameters& p)
    : f0Range(checked(p).f0Range), blockLength(p.blockLength), markDelay(p.markDelay),
      internalRate(static_cast<int>(p.internalRate)),
      longestPeriod(f0Range.longestPeriodSamples(internalRate)),
      shortGrainHalfLength(std::clamp(p.shortGrainHalfLength, 0, longestPeriod)),
      historyOffset(2 * longestPeriod), historyLength(historyOffset + blockLength + markDelay),
      stretchMaximum(std::max(p.synthesisRatioMin, p.synthesisRatioMax)),
      outputCapacity(static_cast<int>(std::ceil(static_cast<float>(blockLength) * stretchMaximum))),
      // A blended pair is centred where the latest grain goes: 2L - h + h' <= 3L.
      accumulatorLength(outputCapacity + std::max(historyOffset, 3 * shortGrainHalfLength)),
      aligner(alignerParameters(internalRate, p.f0Range, p.shortGrainHalfLength > 0)),
      hissMeter(HissMeter::Parameters{blockLength, static_cast<double>(internalRate)}),
      bridge(GapBridge::Parameters{shortGrainHalfLength, longestPeriod, accumulatorLength, blockLength})
{
    const int n = blockLength;
    grain = FloatBuffer(static_cast<std::size_t>(historyOffset));
    previousGrain = FloatBuffer(static_cast<std::size_t>(historyOffset));
    history = FloatBuffer(static_cast<std::size_t>(historyLength));
    accumulator = FloatBuffer(static_cast<std::size_t>(accumulatorLength));
    analysisIncrements = FloatBuffer(static_cast<std::size_t>(n));
    synthesisIncrements = FloatBuffer(static_cast<std::size_t>(outputCapacity) + 1);
    synthesisMarks = IntBuffer(static_cast<std::size_t>(outputCapacity) + 1);
    const int shortest = std::max(1, f0Range.shortestPeriodSamples(internalRate));
    const auto markCapacity = static_cast<std::size_t>(n / shortest) + 2;
    alignedMarks = IntBuffer(markCapacity);
    alignedSimilarities = FloatBuffer(markCapacity);
    alignedPeriods = FloatBuffer(markCapacity);
    windowValues = FloatBuffer(static_cast<std::size_t>(longestPeriod));
    reset();
}

void GrainSynthesizer::reset() noexcept
{
    carry = 0.0f;
    lastAnalysisMark = historyOffset + markDelay;
    analysisPhase = 0.0f;
    lastF0 = f0Range.midpointHz();
    synthesisPhase = 0.0f;
    synthesisMarkCount = 0;
    lastSynthesisF0 = lastF0;
    lastMarkRatio = 0.0f;
    grainHalfLength = 0;
    grainPlacement = 0;
    latestSpacing = 0.0f;
    crossFadeHalfLength = 0;
    detectorVoiced = false;
    previousHalfLength = 0;
    historyStart = 0;
    accumulatorStart = 0;
    for (FloatBuffer* buffer :
         {&grain, &previousGrain, &history, &accumulator, &analysisIncrements, &synthesisIncrements})
        buffer->clear();
    aligner.reset();
    alignedMarks.clear();
    alignedSimilarities.clear();
    alignedPeriods.clear();
    lastMarkMatched = false;
    latestGrainAligned = false;
    pendingMark = MarkAligner::Mark{0, 0.0f, 0.0f};
    hasPendingMark = false;
    marksVoiced = false;
    voicedMarkRun = 0;
    grainsPlayedOnce = false;
    measuredF0 = lastF0;
    previousPeriod = 0.0f;
    latestSimilarity = 0.0f;
    hissMeter.reset();
    previousFoundMatched = false;
    previousFoundPeriod = 0.0f;
    grainMark = 0;
    grainPeriod = 0;
    bridge.reset();
}

void GrainSynthesizer::synthesize(const float* input, float f0, float* output, int& outputCount,
                                  bool f0Voiced) noexcept
{
    const float exactCount = static_cast<float>(blockLength) * stretch + carry;
    const int m = static_cast<int>(exactCount);
    outputCount = m;
    VOCALITH_ASSERT(m <= outputCapacity);

    appendToHistory(input);
    // Only short grains ask whether the input hisses; standard grains follow the marks.
    if (refinedMarks && shortGrainHalfLength > 0)
        hissMeter.measure(historyWindow(), historyOffset); // the hop the marks are placed in
    synthesisMarkCount = 0;
    if (refinedMarks)
        synthesizeRefined(f0, f0Voiced, m);
    else
        synthesizeClassic(f0, m);

    lastAnalysisMark -= blockLength;
    grainMark -= blockLength;
    lastF0 = f0;
    emitOutput(output, m);
    bridge.shift(m);
    carry = exactCount - static_cast<float>(m);
}

// Classic marks: the free-running analysis phase marks a period at every
// wrap; the synthesis marks run at the detected F0 times the mark ratio.
void GrainSynthesizer::synthesizeClassic(float f0, int outputCount) noexcept
{
    rampAnalysisRate(f0);
    rampSynthesisRate(f0, outputCount, markRatio.load(std::memory_order_relaxed));
    int i = 0;
    for (int j = 0; j < blockLength; ++j)
    {
        advanceAnalysisPhase(j);
        i = addGrainsAtSynthesisMarks(i, j, false);
    }
}

// Refined marks: the aligner places this hop's analysis marks; the synthesis
// marks run at the F0 their spacing shows times the mark ratio.
void GrainSynthesizer::synthesizeRefined(float f0, bool f0Voiced, int outputCount) noexcept
{
    detectorVoiced = f0Voiced;
    const int markCount = findAlignedMarks(f0, f0Voiced);
    // Over noise (a fricative) each grain is played once, as it was cut:
    // repeated at a steady spacing, grains of noise would buzz at that spacing.
    // Short grains are played once only over hiss (see countHiss); where they
    // are spaced wider than their length the bridge fills the space.
    countHiss(f0Voiced);
    grainsPlayedOnce = shortGrainHalfLength == 0 ? !marksVoiced : hissMeter.holdsHiss();
    rampSynthesisRate(measuredF0, outputCount,
                      grainsPlayedOnce ? 1.0f / stretch : markRatio.load(std::memory_order_relaxed));
    int nextMark = 0;
    int i = 0;
    for (int j = 0; j < blockLength; ++j)
    {
        // A mark found behind the hop (a look-back search waits for its
        // whole lag range) is cut at the hop's first sample.
        if (nextMark < markCount && alignedMarks[static_cast<std::size_t>(nextMark)] <= historyOffset + j)
            cutGrainAtAlignedMark(nextMark++);
        i = addGrainsAtSynthesisMarks(i, j, true);
    }
    if (shortGrainHalfLength > 0)
    {
        expectTheNextGrain(outputCount);
        bridge.write(bridgeBuffers(), outputCount);
    }
}

// Both phases ramp linearly from last hop's rate to this hop's, so a jump of
// F0 spreads the change of mark spacing over the hop.
void GrainSynthesizer::rampAnalysisRate(float f0) noexcept
{
    const float invRate = 1.0f / static_cast<float>(internalRate);
    vec::ramp(analysisIncrements.data(), blockLength, lastF0 * invRate,
              ((f0 - lastF0) / static_cast<float>(blockLength)) * invRate);
}

void GrainSynthesizer::rampSynthesisRate(float rateF0, int outputCount, float ratio) noexcept
{
    const float invRate = 1.0f / static_cast<float>(internalRate);
    const float target = rateF0 * ratio;
    // Low-latency grains glide only the voice's own F0 over the hop: a new
    // mark ratio (a pitch step, or the compensation of a stretch, which acts
    // at once) takes effect from the hop's first sample, not a hop later.
    const bool ratioSteps = shortGrainHalfLength > 0 && lastMarkRatio > 0.0f && ratio != lastMarkRatio;
    const float start = ratioSteps ? lastSynthesisF0 * (ratio / lastMarkRatio) : lastSynthesisF0;
    vec::ramp(synthesisIncrements.data(), outputCount, start * invRate,
              ((target - start) / static_cast<float>(outputCount)) * invRate);
    lastSynthesisF0 = target;
    lastMarkRatio = ratio;
}

// Advances the analysis phase over hop sample j; at a wrap, cuts the grain
// centred on the previous mark and marks j.
void GrainSynthesizer::advanceAnalysisPhase(int j) noexcept
{
    float a = analysisPhase + analysisIncrements[static_cast<std::size_t>(j)];
    if (analysisPhase < 0.5f && a >= 0.5f)
    {
        const int mark = historyOffset + j;
        // The grain reaches from the mark before the last to this one.
        // Marks may lie a little more than P apart (the phase is
        // accumulated in single precision, F0 just above the lowest), so h
        // is held to P and to what the history holds before the centre.
        grainHalfLength = std::min({mark - lastAnalysisMark, longestPeriod, lastAnalysisMark});
        grainPlacement = grainHalfLength;
        VOCALITH_ASSERT(grainHalfLength <= longestPeriod && grainHalfLength <= lastAnalysisMark);
        if (grainHalfLength > 0)
            cutGrain(lastAnalysisMark, grainHalfLength);
        a -= 1.0f;
        lastAnalysisMark = mark;
    }
    analysisPhase = a;
}

// Cuts the grain that aligned mark `index` completes, keeping the one before
// for the cross-fade, and moves the last analysis mark there.
void GrainSynthesizer::cutGrainAtAlignedMark(int index) noexcept
{
    const int mark = alignedMarks[static_cast<std::size_t>(index)];
    // A short grain holds the cycle that ends at its mark, however far the
    // mark before lies (a mark moved onto the pulse, or cut at the hop's start).
    const int period = static_cast<int>(alignedPeriods[static_cast<std::size_t>(index)]);
    const int halfLength = shortGrainHalfLength > 0
                               ? std::min({period, shortGrainHalfLength, mark / 2})
                               : std::min({mark - lastAnalysisMark, longestPeriod, lastAnalysisMark});
    if (halfLength > 0)
    {
        std::swap(grain, previousGrain); // moves pointers only
        previousHalfLength = grainHalfLength;
        crossFadeHalfLength = halfLength;
        const float similarity = alignedSimilarities[static_cast<std::size_t>(index)];
        if (shortGrainHalfLength > 0)
            cutShortGrain(mark, period, halfLength, similarity);
        else
            cutGrainForTheOutputPeriod(halfLength, similarity);
        grainMark = mark;
        grainPeriod = period;
        // A short grain ends at its mark, so that mark's match aligns it with the grain before.
        latestGrainAligned = shortGrainHalfLength > 0
                                 ? alignedSimilarities[static_cast<std::size_t>(index)] > 0.0f
                                 : lastMarkMatched;
    }
    lastAnalysisMark = mark;
    lastMarkMatched = alignedSimilarities[static_cast<std::size_t>(index)] > 0.0f;
}

// A low-latency grain of half-length h that ends at `mark` (no more of the
// future than that). A voice above about 1 / L keeps two periods, which at a
// raised rate cancel a voice on its fundamental as standard grains did (a
// vowel's end 12-24 dB softer at x2). So above a mark ratio of 1, where such
// grains would cancel the cycle, a closely matched voiced cycle's grain holds
// no more than a standard raised grain would (the cycle over the ratio to the
// power 3/4, see cutGrainForTheOutputPeriod), with its level, and keeps the
// centre and the delay of h. The length follows the cycle, not h: shortened
// from h = L, a lower voice's grain would span little more than one output period.
void GrainSynthesizer::cutShortGrain(int mark, int period, int halfLength, float similarity) noexcept
{
    int shortened = halfLength;
    if (raisesTheGrain(similarity))
    {
        // Not while the synthesis marks still lie further apart than the
        // shortened grain: at an onset after noise marks it would leave a gap.
        const int raised = raisedHalfLength(period);
        if (raised<halfLength&& static_cast<float>(2 * raised)> latestSpacing &&
            cancelsAtTheOutputPeriod(mark, period))
            shortened = raised;
    }
    grainHalfLength = shortened;
    grainPlacement = halfLength;
    cutGrain(mark - halfLength, shortened);
    if (shortened < halfLength)
        keepTheRaisedLevel(mark, period, shortened);
    else if (halfLength < period)
        keepTheCyclesLevel(mark, period, halfLength);
}

// Whether the grain of a cycle that matched with `similarity` is shortened
// at the current mark ratio: a voice's closely matched cycle, past its first
// few, on a hop the detector finds voiced.
bool GrainSynthesizer::raisesTheGrain(float similarity) noexcept
{
    const float ratio = markRatio.load(std::memory_order_relaxed);
    if (ratio != shorteningRatio)
    {
        shorteningRatio = ratio;
        shorteningFactor = ratio > 1.0f ? std::pow(ratio, -shorteningPower) : 1.0f;
    }
    return ratio > 1.0f && marksVoiced && voicedMarkRun >= marksOfAVoice && detectorVoiced &&
           similarity >= closeMatch;
}

// Whether two-period grains of the cycle that ends at `mark`, repeated an
// output period T / ratio apart, would cancel most of it: the cycle's
// correlation with itself that lag earlier is sum(E_k cos(2 pi k / ratio)) / E
// over its harmonics' energies E_k. At x2 that is (even - odd) / E: a fading
// vowel's end, 99 % on its fundamental, reads -1. Where grains a lag apart
// still add up (energy spread over harmonics that fit the output's) the long
// grain keeps the level; shortened there (a synthetic vowel, 10 % on the
// fundamental, half on odd harmonics) the output at x2 read an octave high.
bool GrainSynthesizer::cancelsAtTheOutputPeriod(int mark, int period) const noexcept
{
    constexpr double cancelling = -0.4;
    const int lag = static_cast<int>(std::lround(static_cast<float>(period) / shorteningRatio));
    if (lag < 1 || mark - period - lag < 0)
        return false;
    const MarkAligner::Window window{history.data(), historyLength, historyStart};
    double product = 0.0, energy = 0.0, earlierEnergy = 0.0;
    for (int p = mark - period; p < mark; ++p)
    {
        const double x = window.at(p);
        const double earlier = window.at(p - lag);
        product += x * earlier;
        energy += x * x;
        earlierEnergy += earlier * earlier;
    }
    return energy > 0.0 && product <= cancelling * std::sqrt(energy * earlierEnergy);
}

int GrainSynthesizer::raisedHalfLength(int cycleHalfLength) const noexcept
{
    return std::max(1, static_cast<int>(std::lround(static_cast<float>(cycleHalfLength) * shorteningFactor)));
}

// Energy of the `length` history samples that end at `mark`.
double GrainSynthesizer::energyBefore(int mark, int length) const noexcept
{
    const MarkAligner::Window window{history.data(), historyLength, historyStart};
    double energy = 0.0;
    for (int p = mark - length; p < mark; ++p)
        energy += static_cast<double>(window.at(p)) * window.at(p);
    return energy;
}

// Scales a shortened low-latency grain (half-length h' over a cycle T ending
// at `mark`) as cutGrainForTheOutputPeriod scales a standard one: to T / h'
// times the energy of a two-period Hann grain of the cycle (3/4 of the
// cycle's), at most 2 T / h' in amplitude.
void GrainSynthesizer::keepTheRaisedLevel(int mark, int period, int halfLength) noexcept
{
    const int length = 2 * halfLength;
    const int cycle = std::min(period, mark);
    const double cycleEnergy = energyBefore(mark, cycle);
    const double energy = vec::dotProductInLanes(grain.data(), grain.data(), length);
    if (!(energy > 0.0))
        return;
    const double lengthRatio = static_cast<double>(period) / halfLength;
    const double twoPeriodEnergy = 0.75 * cycleEnergy * static_cast<double>(period) / std::max(1, cycle);
    const auto gain = static_cast<float>(
        std::min(std::sqrt(lengthRatio * twoPeriodEnergy / energy), maximumGainShare * lengthRatio));
    vec::scaleInPlace(grain.data(), gain, length);
}

// A standard grain centred on the last analysis mark, cut for the synthesis
// marks' spacing. Two-period grains of the input repeated at a raised rate
// cancel the fundamental between them (at x2 exactly) and keep only the
// harmonics above it: a voice whose energy lies on its fundamental (a nasal,
// a vowel's soft end) faded by 14-24 dB at x2. So a grain of a voiced cycle
// that matched closely is shortened by the ratio to the power 3/4, which
// lets the fundamental through, and is scaled to the energy the output's
// harmonics carry with two-period grains of the input (the length ratio
// times that grain's energy over its own; at most twice the length ratio in
// amplitude, for a grain centred off the pulse). Grains of two output periods
// (the power 1) kept the level as well but smeared the envelope, 3.5 %
// brighter on a 220 Hz voice at x2 (2.5 % with 3/4), and buzzed more over
// noise. Noise, loose matches, a voice's first few cycles and hops the
// detector finds unvoiced keep two input periods: short grains of noise
// repeated at a steady spacing buzz.
void GrainSynthesizer::cutGrainForTheOutputPeriod(int cycleHalfLength, float similarity) noexcept
{
    const int halfLength = raisesTheGrain(similarity) ? raisedHalfLength(cycleHalfLength) : cycleHalfLength;
    grainHalfLength = halfLength;
    grainPlacement = halfLength;
    if (halfLength == cycleHalfLength)
    {
        cutGrain(lastAnalysisMark, halfLength);
        return;
    }
    const double cycleGrainEnergy = energyOfGrain(lastAnalysisMark, cycleHalfLength);
    cutGrain(lastAnalysisMark, halfLength);
    const double energy = vec::dotProductInLanes(grain.data(), grain.data(), 2 * halfLength);
    const double lengthRatio = static_cast<double>(cycleHalfLength) / halfLength;
    if (!(energy > 0.0))
        return;
    const auto gain = static_cast<float>(
        std::min(std::sqrt(lengthRatio * cycleGrainEnergy / energy), maximumGainShare * lengthRatio));
    vec::scaleInPlace(grain.data(), gain, 2 * halfLength);
}

// Advances the synthesis phase over the output samples that hop sample j
// yields, from output index i, and adds a grain at every wrap; returns the
// next output index.
int GrainSynthesizer::addGrainsAtSynthesisMarks(int i, int j, bool crossFadeAligned) noexcept
{
    const int end = static_cast<int>(static_cast<float>(j + 1) * stretch + carry);
    for (; i < end; ++i)
    {
        float s = synthesisPhase + synthesisIncrements[static_cast<std::size_t>(i)];
        if (synthesisPhase < 0.5f && s >= 0.5f)
        {
            synthesisMarks[static_cast<std::size_t>(synthesisMarkCount++)] = i;
            // Two grains cut at unrelated points of the cycle (an onset, a
            // mark that matched nothing) would cancel each other between
            // the input's harmonics: cross-fade aligned ones only.
            if (shortGrainHalfLength > 0 && grainHalfLength > 0)
                bridge.endBefore(i + grainCentreAfterMark(grainPlacement), grainHalfLength, bridgeBuffers());
            if (crossFadeAligned && previousHalfLength > 0 && grainHalfLength > 0 && latestGrainAligned)
                addBlendedGrainsAt(i, stretch);
            else if (grainHalfLength > 0)
                addGrainAt(i);
            if (shortGrainHalfLength > 0 && grainHalfLength > 0)
            {
                latestSpacing = 1.0f / synthesisIncrements[static_cast<std::size_t>(i)];
                followWithTheBridge(i, latestSpacing);
            }
            s -= 1.0f;
        }
        synthesisPhase = s;
    }
    return i;
}

// The analysis marks of this hop (history positions 2P .. 2P + n), each on the
// point of its cycle that matches the previous mark's; sets measuredF0.
int GrainSynthesizer::findAlignedMarks(float f0, bool f0Voiced) noexcept
{
    const MarkAligner::Window window{history.data(), historyLength, historyStart};
    const float predicted = static_cast<float>(internalRate) / f0;
    const int hopEnd = historyOffset + blockLength;
    const int capacity = static_cast<int>(alignedMarks.size());
    int last = lastAnalysisMark;
    int count = 0;
    while (count < capacity)
    {
        if (!hasPendingMark && markSearchCanWait(last, predicted))
            break;
        // A mark found past the last hop's end is taken as it was: the
        // search saw the cycle it needed then.
        const MarkAligner::Mark mark =
            hasPendingMark ? pendingMark : nextMarkAfter(window, last, predicted, f0Voiced);
        hasPendingMark = false;
        if (mark.position >= hopEnd)
        {
            pendingMark = mark;
            pendingMark.position -= blockLength;
            hasPendingMark = true;
            break;
        }
        const int position = std::max({mark.position, 0, last + 1});
        alignedMarks[static_cast<std::size_t>(count)] = position;
        alignedSimilarities[static_cast<std::size_t>(count)] = mark.similarity;
        alignedPeriods[static_cast<std::size_t>(count)] = mark.period;
        // The rate of the grain being placed: it is centred on the mark
        // before, so take the period on either side of that mark; a short
        // grain ends at this mark and holds the cycle before it.
        const float period = previousPeriod > 0.0f && shortGrainHalfLength == 0
                                 ? 0.5f * (mark.period + previousPeriod)
                                 : mark.period;
        measuredF0 = static_cast<float>(internalRate) / period;
        previousPeriod = mark.period;
        latestSimilarity = mark.similarity;
        countVoicing(mark.similarity, f0Voiced);
        ++count;
        last = position;
    }
    return count;
}

// The aligner's next mark after `last`. A short grain holds less than two
// cycles, so the part of the cycle it centres on sets its loudness: on a low
// voice the pulse's side of the cycle is 10-20 dB louder than the other. So a
// matched mark of a cycle longer than L moves (by less than half a period) to
// where the grain that ends at it centres on the pulse: at the start of a run
// of matched marks, where the period jumped (the marks changed cycle), and
// where the marks' point of the cycle has come to hold under a quarter of the
// pulse's energy. Elsewhere the marks keep their point of the cycle, so the
// output's pulses keep their spacing. A moved mark's grain holds another
// point of the cycle than the one before it: it is not cross-faded with it.
MarkAligner::Mark GrainSynthesizer::nextMarkAfter(const MarkAligner::Window& window, int last,
                                                  float predicted, bool f0Voiced) noexcept
{
    MarkAligner::Mark mark = aligner.findNextMark(window, historyLength, last, predicted, f0Voiced);
    const bool matched = mark.similarity > 0.0f;
    if (matched && shortGrainHalfLength > 0 && mark.period > static_cast<float>(shortGrainHalfLength))
    {
        const bool periodJumped =
            std::abs(mark.period - previousFoundPeriod) > periodJumpShare * previousFoundPeriod;
        const int centred =
            markOnThePulse(mark.position, mark.period, last, !previousFoundMatched || periodJumped);
        if (centred != mark.position)
            mark.similarity = 0.0f;
        mark.position = centred;
    }
    previousFoundMatched = matched;
    previousFoundPeriod = mark.period;
    return mark;
}

// Where between half a period before and after `position` a mark puts the
// centre of its short grain on the loudest stretch (h / 2 long) of the cycle;
// `position` itself unless `always` or it holds under a quarter of that energy.
int GrainSynthesizer::markOnThePulse(int position, float period, int last, bool always) const noexcept
{
    constexpr double keptShare = 0.25;
    const int halfLength = std::min(static_cast<int>(period), shortGrainHalfLength);
    const int quarter = std::max(1, halfLength / 4);
    const int reach = static_cast<int>(0.5f * period);
    const int lowest = std::max({position - reach, last + 1, 2 * halfLength});
    const int highest = std::min(position + reach, historyLength);
    if (highest <= lowest)
        return position;
    const MarkAligner::Window window{history.data(), historyLength, historyStart};
    const auto energyAt = [&](int p)
    {
        const double x = window.at(p);
        return x * x;
    };
    // Energy of [m - h - h/4, m - h + h/4) for each candidate mark m, slid along.
    const int offset = halfLength + quarter;
    double energy = 0.0;
    for (int p = lowest - offset; p < lowest - offset + 2 * quarter; ++p)
        energy += energyAt(p);
    double loudest = energy;
    double atPosition = position == lowest ? energy : 0.0;
    int best = lowest;
    for (int m = lowest + 1; m <= highest; ++m)
    {
        energy += energyAt(m - offset + 2 * quarter - 1) - energyAt(m - offset - 1);
        if (energy > loudest)
        {
            loudest = energy;
            best = m;
        }
        if (m == position)
            atPosition = energy;
    }
    return always || atPosition < keptShare * loudest ? best : position;
}

// A mark counts as a voiced cycle when it matched the one before, and where
// the detector finds no voice only when it matched closely: noise may match
// loosely at some lag. After a run of voiced cycles the first one that does
// not match still counts: a vowel's last cycle often matches nothing, and the
// voice's period still fits it.
void GrainSynthesizer::countVoicing(float similarity, bool f0Voiced) noexcept
{
    const bool voiced = similarity > 0.0f && (f0Voiced || similarity >= closeMatch);
    if (voiced)
    {
        voicedMarkRun = std::min(voicedMarkRun + 1, marksOfAVoice);
        marksVoiced = true;
        return;
    }
    const bool voiceEnding = marksVoiced && voicedMarkRun >= marksOfAVoice;
    voicedMarkRun = 0;
    marksVoiced = voiceEnding;
}

// Low-latency grains are played once only over hiss: where the detector
// finds no voice, the input's hiss share is a fricative's and the marks
// count as noise (or the hiss is strong: a fricative's narrow band matches
// closely at short lags), for the meter's hold time or longer. The marks alone take
// 5-8 % of a voice's frames for noise (onsets, creak, a cycle that matches
// nothing), and a voiced frame played once keeps its own pitch; with the
// detector and the hiss share as well, 0.7 %, while seven in ten frames of
// voiceless input that buzzed qualify. Held over time rather than
// marks: unmatched marks fall at the held period, 12 ms apart after a low voice.
void GrainSynthesizer::countHiss(bool f0Voiced) noexcept
{
    const float share = hissMeter.getShare();
    hissMeter.countHop(!f0Voiced &&
                       (share >= strongHissShare || (!marksVoiced && share >= fricativeHissShare)));
}

// The search for the mark after `last` waits for a later hop while the
// window does not yet hold a whole cycle past the farthest candidate, unless
// the nearest lag of a whole cycle already lies behind this hop (waiting
// would only make the mark later). At 44.1 or 48 kHz the look-ahead G is
// about 11 ms, less than the 1.7 periods a full comparison reaches on a voice
// below about 150 Hz: searched as soon as a candidate could fall inside the
// hop, its cycles would be compared on a sliver around the mark and match at
// wrong lags - on short hops always, where a long hop's end gives most
// searches more to see. Half a cycle's lag does not start the search: on a
// voice near 80 Hz at Quality Ultimate it did so with 1.2 periods in view,
// and every other mark matched nothing. A mark found behind the hop is cut
// at once. Looking back, the search always waits for its whole lag range.
bool GrainSynthesizer::markSearchCanWait(int last, float predicted) const noexcept
{
    const float measured = aligner.getMeasuredPeriod();
    const float shorter = measured > 0.0f ? std::min(measured, predicted) : predicted;
    const float longer = std::max(measured, predicted);
    if (shortGrainHalfLength > 0)
        return static_cast<float>(historyLength - last) < aligner.reachPastLastMark() * longer;
    const bool nearestCycleBehindHop =
        static_cast<float>(last) + (1.0f - MarkAligner::searchRadius) * shorter <
        static_cast<float>(historyOffset);
    const bool wholeCycleInView =
        static_cast<float>(historyLength - last) >= aligner.reachPastLastMark() * longer;
    return !nearestCycleBehindHop && !wholeCycleInView;
}

void GrainSynthesizer::appendToHistory(const float* input) noexcept
{
    const int first = std::min(blockLength, historyLength - historyStart);
    vec::copy(input, history.data() + historyStart, first);
    vec::copy(input + first, history.data(), blockLength - first);
    historyStart = wrapped(historyStart, blockLength, historyLength);
}

// Copies history window [centre - h, centre + h) into the grain and windows it.
void GrainSynthesizer::cutGrain(int centre, int halfLength) noexcept
{
    const int length = 2 * halfLength;
    const int start = wrapped(historyStart, centre - halfLength, historyLength);
    const int first = std::min(length, historyLength - start);
    vec::copy(history.data() + start, grain.data(), first);
    vec::copy(history.data(), grain.data() + first, length - first);
    multiplyByGrainWindow(grain.data(), length);
}

// What vec::dotProductInLanes of the grain cutGrain(centre, h) cuts with itself
// gives, without cutting it: the same window values, products and sums, each
// of the eight lanes over its samples in order.
double GrainSynthesizer::energyOfGrain(int centre, int halfLength) noexcept
{
    const int length = 2 * halfLength;
    float* window = windowValues.data();
    grainWindowValues(window, length);
    const MarkAligner::Window samples{history.data(), historyLength, historyStart};
    const int start = centre - halfLength;
    double lane[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (int k = 0; k < length; ++k)
    {
        const float weight = window[k < halfLength ? k : length - 1 - k];
        const float value = samples.at(start + k) * weight;
        lane[k & 7] += static_cast<double>(value) * value;
    }
    const double total =
        ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
    return static_cast<float>(total);
}

// A grain shorter than two cycles carries less of the voice than two-period
// grains overlapping would: it is scaled to the energy a two-period Hann grain
// of the cycle ending at the mark would hold (3/4 of the cycle's), measured
// rather than assumed even over the cycle, so that a grain centred on the
// pulse is not made louder than the voice. At most x2 (+6 dB).
void GrainSynthesizer::keepTheCyclesLevel(int mark, int period, int halfLength) noexcept
{
    const int length = 2 * halfLength;
    const int cycle = std::min(period, mark);
    const double cycleEnergy = energyBefore(mark, cycle);
    const double grainEnergy = vec::dotProductInLanes(grain.data(), grain.data(), length);
    const double twoPeriodEnergy = 0.75 * cycleEnergy * static_cast<double>(period) / std::max(1, cycle);
    if (!(grainEnergy > 0.0))
        return;
    const auto gain = static_cast<float>(std::min(std::sqrt(twoPeriodEnergy / grainEnergy), 2.0));
    vec::scaleInPlace(grain.data(), gain, length);
}

// How far after its synthesis mark a grain of half-length h is centred: P,
// or 2L - h for low-latency grains, so that a short grain (cut less far
// behind the newest input) waits as long as a long one.
int GrainSynthesizer::grainCentreAfterMark(int halfLength) const noexcept
{
    return shortGrainHalfLength > 0 ? 2 * shortGrainHalfLength - halfLength : longestPeriod;
}

// Adds the grain to accumulator [C - h + i, C + h + i): centred C samples
// after the synthesis mark at output index i.
void GrainSynthesizer::addGrainAt(int outputIndex) noexcept
{
    const int length = 2 * grainHalfLength;
    const int start =
        wrapped(accumulatorStart, grainCentreAfterMark(grainPlacement) - grainHalfLength + outputIndex,
                accumulatorLength);
    const int first = std::min(length, accumulatorLength - start);
    vec::addInPlace(grain.data(), accumulator.data() + start, first);
    vec::addInPlace(grain.data() + first, accumulator.data(), length - first);
}

// Adds gain * source[0, 2h) to accumulator [C - h + i, C + h + i).
void GrainSynthesizer::addScaledGrainAt(const float* source, int halfLength, float gain, int outputIndex,
                                        int centre) noexcept
{
    if (gain <= 0.0f)
        return;
    const int length = 2 * halfLength;
    const int start = wrapped(accumulatorStart, centre - halfLength + outputIndex, accumulatorLength);
    const int first = std::min(length, accumulatorLength - start);
    vec::multiplyConstantAdd(source, gain, accumulator.data() + start, first);
    vec::multiplyConstantAdd(source + first, gain, accumulator.data(), length - first);
}

// The latest two grains, cross-faded by how far the input has moved past the
// latest mark: the grain sequence changes smoothly instead of in steps, so
// grains repeated or skipped by the pitch change leave no pattern of their own.
void GrainSynthesizer::addBlendedGrainsAt(int outputIndex, float hopStretch) noexcept
{
    const int inputIndex = static_cast<int>(static_cast<float>(outputIndex) / hopStretch);
    const float since = static_cast<float>(historyOffset + inputIndex - lastAnalysisMark);
    // Over the input's cycle, whatever the grains' length.
    const float latest = std::clamp(0.5f + since / static_cast<float>(crossFadeHalfLength), 0.0f, 1.0f);
    // Both on the latest grain's centre: one pulse, not two.
    const int centre = grainCentreAfterMark(grainPlacement);
    addScaledGrainAt(grain.data(), grainHalfLength, latest, outputIndex, centre);
    addScaledGrainAt(previousGrain.data(), previousHalfLength, 1.0f - latest, outputIndex, centre);
}

// The bridge follows each low-latency grain, from its centre and the end of
// its window in the history (before the mark when shortened).
void GrainSynthesizer::followWithTheBridge(int outputIndex, float spacing) noexcept
{
    const int h = grainHalfLength;
    const GapBridge::Grain placed{outputIndex + grainCentreAfterMark(grainPlacement), h,
                                  grainMark - grainPlacement + h, grainPeriod};
    bridge.start(placed, spacing);
}

// Where the synthesis rate fell since the latest grain was placed, the next
// grain comes later than the spacing then said, and the output would fall
// silent before it: the bridge reaches on to where the synthesis phase, at
// the end of a hop of `outputCount` samples, now puts it.
void GrainSynthesizer::expectTheNextGrain(int outputCount) noexcept
{
    const float increment = synthesisIncrements[static_cast<std::size_t>(std::max(0, outputCount - 1))];
    if (!bridge.followsAGrain() || !(increment > 0.0f))
        return;
    const float untilMark =
        std::min((0.5f - synthesisPhase) / increment, static_cast<float>(accumulatorLength - outputCount));
    bridge.reachNextGrainAt(outputCount + static_cast<int>(untilMark) +
                            grainCentreAfterMark(bridge.getGrainHalfLength()));
}

GapBridge::Buffers GrainSynthesizer::bridgeBuffers() noexcept
{
    return GapBridge::Buffers{historyWindow(), accumulator.data(), accumulatorStart};
}

// Hands out accumulator [0, count) and shifts the accumulator left by count:
// the emitted slots are cleared and become its zero tail.
void GrainSynthesizer::emitOutput(float* output, int count) noexcept
{
    const int first = std::min(count, accumulatorLength - accumulatorStart);
    vec::copy(accumulator.data() + accumulatorStart, output, first);
    vec::zero(accumulator.data() + accumulatorStart, first);
    vec::copy(accumulator.data(), output + first, count - first);
    vec::zero(accumulator.data(), count - first);
    accumulatorStart = wrapped(accumulatorStart, count, accumulatorLength);
}
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/MarkAligner.h"

#include "common/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vocalith
{
namespace
{
// A period that continues the last measured one is preferred by this much
// similarity, so a voice does not hop between equally good alignments.
constexpr float continuityBonus = 0.08f;
// A candidate of about half the period wins when it matches nearly as well.
constexpr float shorterPeriodAllowance = 0.08f;
// Fewer compared points than this say nothing about the shape of a cycle.
constexpr int fewestPoints = 8;

float vertexOffset(float a, float b, float c)
{
    const float curvature = a - 2.0f * b + c;
    if (!(std::abs(curvature) > 1e-12f))
        return 0.0f;
    return std::clamp(0.5f * (a - c) / curvature, -0.5f, 0.5f);
}

bool near(float a, float b, float tolerance) { return std::abs(a - b) <= tolerance * b; }

// The best-matching lag and the scores on either side of it (-2 where there
// is none), for the vertex between lags.
struct LagPeak
{
    int lag = 0;
    float score = -2.0f;
    float before = -2.0f;
    float after = -2.0f;
};

// Normalised correlation of ref[0..points) with seg[l..l + points) for every
// lag l < lags; the segment's energy is kept running from lag to lag.
LagPeak strongestLag(const float* ref, const float* seg, int points, int lags) noexcept
{
    const float referenceEnergy = vec::dotProductInLanes(ref, ref, points);
    float energy = vec::dotProductInLanes(seg, seg, points);
    LagPeak peak;
    float previous = -2.0f;
    for (int l = 0; l < lags; ++l)
    {
        if (l > 0)
            energy =
                std::max(0.0f, energy + seg[l + points - 1] * seg[l + points - 1] - seg[l - 1] * seg[l - 1]);
        const float denominator = std::sqrt(referenceEnergy * energy);
        const float score =
            denominator > 0.0f ? vec::dotProductInLanes(ref, seg + l, points) / denominator : 0.0f;
        if (l == peak.lag + 1)
            peak.after = score;
        if (score > peak.score)
        {
            peak = {l, score, previous, -2.0f};
        }
        previous = score;
    }
    return peak;
}
} // namespace

MarkAligner::MarkAligner(const Parameters& p) : params(p)
{
    if (p.stride < 1 || p.shortestPeriod < 2 || p.longestPeriod < p.shortestPeriod)
        throw std::invalid_argument("MarkAligner: invalid stride or period range");
    // One cycle of the longest period, and that plus the widest lag range.
    const int cyclePoints = p.longestPeriod / p.stride + 2;
    const int lagPoints =
        static_cast<int>(2.0f * searchRadius * static_cast<float>(p.longestPeriod)) / p.stride + 4;
    coarseStride = std::max(p.stride, p.coarseStride);
    reference = FloatBuffer(static_cast<std::size_t>(cyclePoints));
    segment = FloatBuffer(static_cast<std::size_t>(std::max(cyclePoints + lagPoints, 2 * cyclePoints + 4)));
    scores = FloatBuffer(static_cast<std::size_t>(p.longestPeriod / coarseStride + 2));
}

MarkAligner::Mark MarkAligner::findNextMark(const Window& window, int end, int lastMark,
                                            float predictedPeriod, bool predictionVoiced) noexcept
{
    const float shortest = static_cast<float>(params.shortestPeriod);
    const float longest = static_cast<float>(params.longestPeriod);
    const float predicted = std::clamp(predictedPeriod, shortest, longest);

    Candidate best = searchAround(window, end, lastMark, predicted);
    if (measuredPeriod > 0.0f && !near(measuredPeriod, predicted, searchRadius))
    {
        Candidate held = searchAround(window, end, lastMark, measuredPeriod);
        held.similarity += continuityBonus;
        if (held.similarity > best.similarity)
            best = held;
    }
    else if (measuredPeriod > 0.0f)
        best.similarity += continuityBonus;

    best = oneCycleOf(window, end, lastMark, best, predicted, predictionVoiced);

    if (best.similarity < matchThreshold)
    {
        // Nothing near the expected period (an onset, or a jump the detector
        // has not seen yet): measure the period behind the mark over the
        // whole range, then align the next cycle to it.
        const Candidate behind = searchWholeRange(window, end, lastMark);
        if (behind.similarity >= matchThreshold)
        {
            const Candidate ahead = searchAround(window, end, lastMark, behind.period);
            if (ahead.similarity >= matchThreshold)
                best = ahead;
            else if (!ahead.compared() && behind.period > (1.0f + searchRadius) * predicted)
                // The window does not reach that cycle yet: the search waited
                // only for a stale, far too short prediction. Without the
                // period behind, every later search would wait as little and
                // the voice would never be matched.
                best = behind;
        }
    }

    if (best.similarity >= matchThreshold)
        best = wholeCycleOf(window, end, lastMark, best);
    if (best.similarity < matchThreshold)
    {
        // Past an unmatched cycle the last period says nothing about the
        // next voiced stretch: hold on to it and an onset drifts after it.
        measuredPeriod = 0.0f;
        return {lastMark + static_cast<int>(std::lround(predicted)), predicted, 0.0f};
    }
    measuredPeriod = best.period;
    return {lastMark + static_cast<int>(std::lround(best.period)), best.period,
            std::min(best.similarity, 1.0f)};
}

// A match over two cycles is also a match over one: try half the period.
// A third only where the prediction points there (a held estimate while the
// marks slipped onto three cycles); elsewhere a strong third harmonic could
// pass for the cycle. A fresh detection at the part weighs as much as the
// continuity that may hold the longer period: marks locked onto two cycles
// at an onset come back to one even where two cycles match a shade better.
MarkAligner::Candidate MarkAligner::oneCycleOf(const Window& window, int end, int lastMark, Candidate best,
                                               float predicted, bool predictionVoiced) noexcept
{
    const float shortest = static_cast<float>(params.shortestPeriod);
    const bool confirmed = predictionVoiced && near(best.period, predicted, searchRadius);
    const float allowance = confirmed ? 0.0f : shorterPeriodAllowance;
    for (const float cycles : {2.0f, 3.0f})
    {
        const float part = best.period / cycles;
        if (part < shortest || (cycles > 2.0f && !near(part, predicted, searchRadius)))
            continue;
        Candidate one = searchAround(window, end, lastMark, part);
        if (predictionVoiced && near(part, predicted, searchRadius))
            one.similarity += continuityBonus;
        if (near(one.period * cycles, best.period, 0.1f) && one.similarity >= best.similarity - allowance &&
            one.similarity >= matchThreshold)
            return one;
    }
    return best;
}

// A period whose double repeats far better than itself is half a cycle: a
// voice whose second harmonic is strong (an onset after a fricative, where
// the detector too reads an octave high) matches fairly at half its period,
// and marks left there would play it an octave up. A voice that truly has
// the period repeats about as well two periods on as one. The cycle that
// ends at the mark decides, or the newest the window holds after it, so the
// marks leave the half cycle as soon as it shows.
MarkAligner::Candidate MarkAligner::wholeCycleOf(const Window& window, int end, int lastMark,
                                                 Candidate best) noexcept
{
    const int part = static_cast<int>(std::lround(best.period));
    const int radius = std::max(params.stride, static_cast<int>(searchRadius * best.period));
    const int longestLag = 2 * part + radius;
    const int first = std::min(lastMark - 2 * part, end - 2 * part - longestLag);
    if (longestLag > params.longestPeriod || first < 0)
        return best;
    // Most marks of a voice repeat closely at their own period: one lag tells.
    if (strongestRepetition(window, first, 2 * part, part, part).score + wholeCycleMargin > 1.0f)
        return best;
    const Repetition atPart =
        strongestRepetition(window, first, 2 * part, part - radius / 2, part + radius / 2);
    if (atPart.score + wholeCycleMargin > 1.0f)
        return best;
    const Repetition atWhole =
        strongestRepetition(window, first, 2 * part, 2 * part - radius, 2 * part + radius);
    if (!(atWhole.score >= wholeCycleMatch && atWhole.score >= atPart.score + wholeCycleMargin))
        return best;
    // Only the period changes: how well the mark matched stays the evidence
    // of a voice, or noise whose slow swell repeats would count as one.
    const float wholePeriod = static_cast<float>(atWhole.lag);
    Candidate whole = searchAround(window, end, lastMark, wholePeriod);
    if (!(whole.similarity >= matchThreshold))
        // Longer cycles around the mark reach back past the voice's start, or the
        // window does not hold the next whole cycle yet: it lies a whole period on.
        whole = {wholePeriod, atWhole.score};
    whole.similarity = std::min(whole.similarity, best.similarity);
    return whole;
}

// The lag in [lowest, highest] at which `length` samples from window
// position `first` best match the same span that lag later, by normalised
// correlation on every coarseStride-th sample, lags every half of that: a
// test of which period repeats, not a placement.
MarkAligner::Repetition MarkAligner::strongestRepetition(const Window& window, int first, int length,
                                                         int lowest, int highest) const noexcept
{
    Repetition best;
    const int step = std::max(params.stride, coarseStride / 2);
    for (int lag = lowest; lag <= highest; lag += step)
    {
        float cross = 0.0f;
        float energyFirst = 0.0f;
        float energyLater = 0.0f;
        for (int k = 0; k < length; k += coarseStride)
        {
            const float a = window.at(first + k);
            const float b = window.at(first + lag + k);
            cross += a * b;
            energyFirst += a * a;
            energyLater += b * b;
        }
        const float denominator = std::sqrt(energyFirst * energyLater);
        const float score = denominator > 0.0f ? cross / denominator : 0.0f;
        if (score > best.score)
            best = {lag, score};
    }
    return best;
}

// The lag within searchRadius of `period` at which the cycle after lastMark
// best matches the cycle around it, by normalised correlation on every
// stride-th sample, refined between lags.
MarkAligner::Candidate MarkAligner::searchAround(const Window& window, int end, int lastMark,
                                                 float period) noexcept
{
    const Span span = spanAround(end, lastMark, period);
    if (span.points == 0)
        return {};
    gatherSpan(window, span);
    const LagPeak peak = strongestLag(reference.data(), segment.data(), span.points, span.lags);
    float offset = 0.0f;
    if (peak.lag > 0 && peak.lag < span.lags - 1 && peak.before > -2.0f && peak.after > -2.0f)
        offset = vertexOffset(peak.before, peak.score, peak.after);
    Candidate result;
    result.period = static_cast<float>(span.lowest) +
                    (static_cast<float>(peak.lag) + offset) * static_cast<float>(params.stride);
    result.similarity = peak.score;
    return result;
}

// The lags a search around `period` tries and the points of the cycle it
// compares; no points when the window holds too little of either.
MarkAligner::Span MarkAligner::spanAround(int end, int lastMark, float period) const noexcept
{
    const int s = params.stride;
    const int radius = std::max(s, static_cast<int>(searchRadius * period));
    const int lowest = std::max(params.shortestPeriod, static_cast<int>(period) - radius);
    int highest = std::min(params.longestPeriod, static_cast<int>(period) + radius);
    // Looking back, a lag is tried once the window holds the cycle that ends there.
    if (params.lookBack)
        highest = std::min(highest, end - 1 - lastMark);
    if (highest < lowest)
        return {};
    int behind = 0;
    int ahead = 0;
    if (params.lookBack)
    {
        behind = std::min(static_cast<int>(period), lastMark);
    }
    else
    {
        // Half a cycle each side of the mark, as far as the window reaches.
        behind = ahead = std::min({static_cast<int>(period * 0.5f), lastMark, end - 1 - lastMark - highest});
    }
    const int points = (behind + ahead) / s;
    if (points < fewestPoints)
        return {};
    return {lowest, lastMark - behind, points, (highest - lowest) / s + 1};
}

// Copies the span's cycle into the reference and the stretch its lags read
// into the segment, every stride-th sample.
void MarkAligner::gatherSpan(const Window& window, const Span& span) noexcept
{
    const int s = params.stride;
    float* ref = reference.data();
    float* seg = segment.data();
    for (int k = 0; k < span.points; ++k)
        ref[k] = window.at(span.first + k * s);
    const int segmentPoints = span.points + span.lags - 1;
    for (int k = 0; k < segmentPoints; ++k)
        seg[k] = window.at(span.first + span.lowest + k * s);
}

// The period of the signal just before lastMark, by normalised correlation
// of the cycle around the mark with the cycles behind it, over the whole
// period range on every coarseStride-th sample. Of the lags that match nearly
// as well as the best, the shortest wins.
MarkAligner::Candidate MarkAligner::searchWholeRange(const Window& window, int end, int lastMark) noexcept
{
    Candidate result;
    const int s = coarseStride;
    const int longest = params.longestPeriod;
    const int shortest = params.shortestPeriod;
    int behind = 0;
    int ahead = 0;
    if (params.lookBack)
        behind = std::min(longest, lastMark - longest);
    else
        behind = ahead = std::min({longest / 2, lastMark - longest, end - 1 - lastMark});
    const int points = (behind + ahead) / s;
    if (points < fewestPoints)
        return result;
    const int lags = (longest - shortest) / s + 1;

    float* ref = reference.data();
    float* seg = segment.data();
    float* score = scores.data();
    const int first = lastMark - behind;
    for (int k = 0; k < points; ++k)
        ref[k] = window.at(first + k * s);
    // Lag index l stands for the lag longest - l * s: seg + l starts there.
    const int segmentStart = first - longest;
    const int segmentPoints = points + lags - 1;
    for (int k = 0; k < segmentPoints; ++k)
        seg[k] = window.at(segmentStart + k * s);

    const float referenceEnergy = vec::dotProductInLanes(ref, ref, points);
    float energy = vec::dotProductInLanes(seg, seg, points);
    float bestScore = -2.0f;
    for (int l = 0; l < lags; ++l)
    {
        if (l > 0)
            energy =
                std::max(0.0f, energy + seg[l + points - 1] * seg[l + points - 1] - seg[l - 1] * seg[l - 1]);
        const float denominator = std::sqrt(referenceEnergy * energy);
        score[l] = denominator > 0.0f ? vec::dotProductInLanes(ref, seg + l, points) / denominator : 0.0f;
        bestScore = std::max(bestScore, score[l]);
    }
    // From the shortest lag (the highest index) down to the first peak that is good enough.
    for (int l = lags - 2; l >= 1; --l)
        if (score[l] >= bestScore - shorterPeriodAllowance && score[l] >= score[l - 1] &&
            score[l] >= score[l + 1])
        {
            result.period = static_cast<float>(longest - l * s);
            result.similarity = score[l];
            return result;
        }
    return result;
}
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/GapBridge.h"

#include "common/VectorOps.h"
#include "engine/detail/GrainMath.h"

#include <algorithm>
#include <stdexcept>

namespace vocalith
{
namespace
{
using grainmath::forEachCosine;

// 0.5 - 0.5 cos(2 pi k / (length - 1)) for k = 0 .. length / 2 (length even),
// the grain window's rising half as the bridge subtracts it (in single precision).
void fillGrainWindowHalf(float* rise, int length)
{
    forEachCosine(grainmath::grainWindowStep(length), length / 2,
                  [&](int k, double c) { rise[k] = 0.5f - 0.5f * static_cast<float>(c); });
}

// 0.5 + 0.5 cos(pi k / period) for k = 0 .. period - 1: a Hann fall over a
// period. The second half mirrors the first: cos(pi (period - k) / period) = -cos(pi k / period).
void fillHannFall(float* fall, int period)
{
    const int half = period / 2 + 1;
    forEachCosine(grainmath::pi / static_cast<double>(period), half,
                  [&](int k, double c)
                  {
                      const auto cosine = static_cast<float>(c);
                      fall[k] = 0.5f + 0.5f * cosine;
                      if (k > 0 && period - k >= half)
                          fall[period - k] = 0.5f - 0.5f * cosine;
                  });
}
} // namespace

GapBridge::GapBridge(const Parameters& p)
    : longestPeriod(p.longestPeriod), accumulatorLength(p.accumulatorLength), blockLength(p.blockLength)
{
    const int l = p.shortGrainHalfLength;
    if (l < 0 || p.longestPeriod <= 0 || l > p.longestPeriod || p.accumulatorLength <= 0 ||
        p.blockLength <= 0)
        throw std::invalid_argument("GapBridge: invalid grain half-length, period or length");
    fall = FloatBuffer(static_cast<std::size_t>(longestPeriod) + 1);
    grainRise = FloatBuffer(static_cast<std::size_t>(l) + 1);
    nextRise = FloatBuffer(static_cast<std::size_t>(l) + 1);
    values = FloatBuffer(static_cast<std::size_t>(l > 0 ? accumulatorLength : 1));
    reset();
}

void GapBridge::reset() noexcept
{
    state = State{};
    fallPeriod = grainHalfLength = nextHalfLength = 0;
}

void GapBridge::start(const Grain& grain, float spacing) noexcept
{
    state.placed = true;
    state.centre = grain.centre;
    state.written = state.centre;
    state.halfLength = grain.halfLength;
    state.mark = grain.end;
    state.cycle = grain.cycle;
    state.nextHalfLength = grain.halfLength;
    state.active = false;
    state.spacing = 0;
    if (spacing > static_cast<float>(2 * grain.halfLength + 1))
        span(static_cast<int>(spacing));
}

// Activates the bridge up to a next grain `spacing` after the latest. Where
// the marks' period and the spacing disagree (a cycle that matched nothing,
// a jump between octaves), both reads still reach far enough to meet.
void GapBridge::span(int spacing) noexcept
{
    state.active = true;
    state.spacing = spacing;
    state.nextCentre = state.centre + spacing;
    state.period = std::min(std::max(spacing / 2 + state.halfLength / 4, state.cycle), longestPeriod);
}

void GapBridge::reachNextGrainAt(int centre) noexcept
{
    if (!state.placed)
        return;
    const int spacing = centre - state.centre;
    if (spacing <= (state.spacing > 0 ? state.spacing : 2 * state.halfLength + 1))
        return;
    // The part of the grain's fall already played stays as it was.
    state.written = std::max(state.written, 0);
    span(spacing);
}

void GapBridge::endBefore(int centre, int halfLength, const Buffers& buffers) noexcept
{
    state.placed = false;
    if (!state.active)
        return;
    state.nextCentre = std::max(centre, state.written);
    state.nextHalfLength = halfLength;
    write(buffers, std::max(state.nextCentre, state.centre + state.period));
    state.active = false;
}

// Adds the bridge to accumulator [written, until). Its weights, from the
// grain's centre c to the next one's c': a Hann fall over a period after c,
// less the short grain's own falling half (0.5 - 0.5 cos(2 pi k / (2h - 1))
// for k = h .. 2h, as the grain's window applies it), and a Hann rise over
// a period up to c', less the next grain's rising half.
void GapBridge::write(const Buffers& buffers, int until) noexcept
{
    if (!state.active)
        return;
    const int stop = std::max(state.nextCentre, state.centre + state.period);
    const int end = std::min({until, stop, accumulatorLength});
    if (end <= state.written)
        return;
    prepareWeights();
    const int first = state.written;
    float* added = values.data();
    vec::zero(added, end - first);
    addForward(buffers.history, added, first, end);
    addBackward(buffers.history, added, first, end);
    const int start = grainmath::wrapped(buffers.accumulatorStart, first, accumulatorLength);
    const int count = end - first;
    const int beforeWrap = std::min(count, accumulatorLength - start);
    vec::addInPlace(added, buffers.accumulator + start, beforeWrap);
    vec::addInPlace(added + beforeWrap, buffers.accumulator, count - beforeWrap);
    state.written = end;
    if (state.written >= stop)
        state.active = false;
}

// The read after the grain's end into added[x - first] for accumulator
// positions x in [first, end): the Hann fall over a period from the grain's
// centre, less the grain's own falling half.
void GapBridge::addForward(const MarkAligner::Window& history, float* added, int first,
                           int end) const noexcept
{
    const int h = state.halfLength;
    const int readOffset = state.mark - h; // history position of the read at `after` = 0
    const int from = std::max({first - state.centre, -readOffset, 0});
    const int to = std::min({end - state.centre, state.period, history.length - readOffset});
    for (int after = from; after < to; ++after)
    {
        float weight = fall[static_cast<std::size_t>(after)];
        if (after < h)
            weight = std::max(0.0f, weight - grainRise[static_cast<std::size_t>(h - 1 - after)]);
        added[after + state.centre - first] += weight * history.at(readOffset + after);
    }
}

// The read a synthesis spacing before the grain: the Hann rise over a period
// up to the next grain's centre, less that grain's rising half.
void GapBridge::addBackward(const MarkAligner::Window& history, float* added, int first,
                            int end) const noexcept
{
    const int h = state.halfLength;
    const int next = state.nextHalfLength;
    const int from = std::max(first, state.nextCentre - state.period + 1);
    const int to = std::min(end, state.nextCentre);
    for (int x = from; x < to; ++x)
    {
        const int before = state.nextCentre - x;
        // A grain played long after it was cut may find that read gone
        // from the history: the same point of the cycle after takes its place.
        const int earlier = state.mark - h + (x - state.centre) - state.spacing;
        const int backward = earlier < 0 && state.cycle > 0 ? earlier + state.cycle : earlier;
        if (backward < 0 || backward >= history.length)
            continue;
        float weight = fall[static_cast<std::size_t>(before)];
        if (before <= next)
            weight = std::max(0.0f, weight - nextRise[static_cast<std::size_t>(next - before)]);
        added[x - first] += weight * history.at(backward);
    }
}

// The weights as tables, refilled only when the period or a grain's
// half-length changed: a low voice's grains keep h = L, and a table turns a
// rotor over half a period instead of four over the whole bridge. The grain
// window is symmetric, so its falling half k = h .. 2h reads the rising one
// at 2h - 1 - k.
void GapBridge::prepareWeights() noexcept
{
    if (state.period != fallPeriod)
    {
        fallPeriod = state.period;
        fillHannFall(fall.data(), fallPeriod);
    }
    if (state.halfLength != grainHalfLength)
    {
        grainHalfLength = state.halfLength;
        fillGrainWindowHalf(grainRise.data(), 2 * grainHalfLength);
    }
    if (state.nextHalfLength != nextHalfLength)
    {
        nextHalfLength = state.nextHalfLength;
        if (nextHalfLength == grainHalfLength)
            vec::copy(grainRise.data(), nextRise.data(), nextHalfLength);
        else
            fillGrainWindowHalf(nextRise.data(), 2 * nextHalfLength);
    }
}

void GapBridge::shift(int outputCount) noexcept
{
    if (!state.placed)
        return;
    state.centre -= outputCount;
    state.nextCentre -= outputCount;
    state.written -= outputCount;
    state.mark -= blockLength;
}
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/GrainSynthesizer.h"

#include "common/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace
{
// Multiplies grain[0..length) (length even) by the symmetric Hann window
// 0.5 - 0.5 cos(2 pi k / (length - 1)). The cosine comes from rotating a unit
// vector in double precision, reseeded from the library cosine every few
// hundred steps, so a long grain costs a handful of trigonometric calls while
// the window values stay within float rounding of the directly computed ones.
// Each value serves the mirrored sample too.
void applyHannWindow(float* grain, int length)
{
    constexpr int reseedInterval = 512;
    const int half = length / 2;
    const double step = 2.0 * 3.14159265358979323846 / static_cast<double>(length - 1);
    const double cosStep = std::cos(step);
    const double sinStep = std::sin(step);
    for (int start = 0; start < half; start += reseedInterval)
    {
        double c = std::cos(step * start);
        double s = std::sin(step * start);
        const int end = std::min(half, start + reseedInterval);
        for (int k = start; k < end; ++k)
        {
            const auto w = static_cast<float>(0.5 - 0.5 * c);
            grain[k] *= w;
            grain[length - 1 - k] *= w;
            const double nextC = c * cosStep - s * sinStep;
            s = s * cosStep + c * sinStep;
            c = nextC;
        }
    }
}

// Position `offset` steps after `start` in a circular buffer of `length`,
// for 0 <= start, offset < length.
int wrapped(int start, int offset, int length) noexcept
{
    const int p = start + offset;
    return p >= length ? p - length : p;
}
} // namespace

GrainSynthesizer::GrainSynthesizer(const Parameters& p)
    : lowestF0(p.lowestF0), highestF0(p.highestF0), blockLength(p.blockLength), markDelay(p.markDelay),
      internalRate(p.internalRate)
{
    const int n = p.blockLength;
    const int g = p.markDelay;
    const int rate = p.internalRate;
    const float lowest = p.lowestF0;
    if (n <= 0 || g < 0 || rate <= 0 || !(lowest > 0.0f) ||
        !(std::max(p.synthesisRatioMin, p.synthesisRatioMax) > 0.0f))
        throw std::invalid_argument("GrainSynthesizer: invalid block length, delay, rate, F0 or ratio bound");

    longestPeriod = static_cast<int>(std::ceil(static_cast<float>(rate) / lowest));
    historyOffset = 2 * longestPeriod;
    historyLength = historyOffset + n + g;
    grain = FloatBuffer(static_cast<std::size_t>(historyOffset));
    stretchMaximum = std::max(p.synthesisRatioMin, p.synthesisRatioMax);
    outputCapacity = static_cast<int>(std::ceil(static_cast<float>(n) * stretchMaximum));
    accumulatorLength = outputCapacity + historyOffset;
    history = FloatBuffer(static_cast<std::size_t>(historyLength));
    accumulator = FloatBuffer(static_cast<std::size_t>(accumulatorLength));
    analysisIncrements = FloatBuffer(static_cast<std::size_t>(n));
    synthesisIncrements = FloatBuffer(static_cast<std::size_t>(outputCapacity) + 1);
    reset();
}

void GrainSynthesizer::reset() noexcept
{
    carry = 0.0f;
    lastAnalysisMark = historyOffset + markDelay;
    analysisPhase = 0.0f;
    lastF0 = (lowestF0 + highestF0) * 0.5f;
    synthesisPhase = 0.0f;
    lastSynthesisF0 = lastF0;
    grainHalfLength = 0;
    historyStart = 0;
    accumulatorStart = 0;
    for (FloatBuffer* buffer : {&grain, &history, &accumulator, &analysisIncrements, &synthesisIncrements})
        buffer->clear();
}

void GrainSynthesizer::synthesize(const float* input, float f0, float* output, int& outputCount) noexcept
{
    const int n = blockLength;
    const float hopStretch = stretch;
    const float exactCount = static_cast<float>(n) * hopStretch + carry;
    const int m = static_cast<int>(exactCount);
    outputCount = m;

    appendToHistory(input);

    // Both phases ramp linearly from last hop's rate to this hop's, so a
    // jump of F0 spreads the change of mark spacing over the hop.
    const float invRate = 1.0f / static_cast<float>(internalRate);
    const float* incA = analysisIncrements.data();
    const float* incS = synthesisIncrements.data();
    vec::ramp(analysisIncrements.data(), n, lastF0 * invRate,
              ((f0 - lastF0) / static_cast<float>(n)) * invRate);
    const float target = f0 * markRatio.load(std::memory_order_relaxed);
    vec::ramp(synthesisIncrements.data(), m, lastSynthesisF0 * invRate,
              ((target - lastSynthesisF0) / static_cast<float>(m)) * invRate);

    int i = 0;
    for (int j = 0; j < n; ++j)
    {
        float a = analysisPhase + incA[j];
        if (analysisPhase < 0.5f && a >= 0.5f)
        {
            const int mark = historyOffset + j;
            // The grain reaches from the mark before the last to this one.
            // Marks may lie a little more than P apart (the phase is
            // accumulated in single precision, F0 just above the lowest),
            // so h is held to P and to what the history holds before the
            // centre.
            grainHalfLength = std::min({mark - lastAnalysisMark, longestPeriod, lastAnalysisMark});
            if (grainHalfLength > 0)
                cutGrain(lastAnalysisMark, grainHalfLength);
            a -= 1.0f;
            lastAnalysisMark = mark;
        }
        analysisPhase = a;

        const int end = static_cast<int>(static_cast<float>(j + 1) * hopStretch + carry);
        for (; i < end; ++i)
        {
            float s = synthesisPhase + incS[i];
            if (synthesisPhase < 0.5f && s >= 0.5f)
            {
                if (grainHalfLength > 0)
                    addGrainAt(i);
                s -= 1.0f;
            }
            synthesisPhase = s;
        }
    }

    lastAnalysisMark -= n;
    lastF0 = f0;
    lastSynthesisF0 = target;
    emitOutput(output, m);
    carry = exactCount - static_cast<float>(m);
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
    applyHannWindow(grain.data(), length);
}

// Adds the grain to accumulator [P - h + i, P + h + i): centred P samples
// after the synthesis mark at output index i.
void GrainSynthesizer::addGrainAt(int outputIndex) noexcept
{
    const int length = 2 * grainHalfLength;
    const int start =
        wrapped(accumulatorStart, longestPeriod - grainHalfLength + outputIndex, accumulatorLength);
    const int first = std::min(length, accumulatorLength - start);
    vec::addInPlace(grain.data(), accumulator.data() + start, first);
    vec::addInPlace(grain.data() + first, accumulator.data(), length - first);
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

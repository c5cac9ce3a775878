// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/VectorOps.h"
#include "tests/engine/LiteralVectorOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace vocalith;

namespace
{
// Every element-wise operation runs on the same four inputs and a destination
// that starts as {10, 20, 30, 40}; with n <= 0 the destination must not change.
const std::vector<float> a{1.0f, -2.5f, 3.0f, 0.5f};
const std::vector<float> b{2.0f, 4.0f, -1.0f, 0.25f};
// The values are distinct and nonzero, so an in-place result shows which element it came from and
// a stray write shows up.
const std::vector<float> startValue{10.0f, 20.0f, 30.0f, 40.0f};

// One row of the table. run is called with n = 4 and again with 0 and -1, while expected holds the
// result for n = 4 only.
struct FloatCase
{
    std::string name;
    std::function<void(float* dst, int n)> run;
    std::vector<float> expected;
};

std::vector<FloatCase> floatCases()
{
    // The lambdas copy these pointers. They stay valid after the function returns because a and b
    // live at namespace scope.
    const float* pa = a.data();
    const float* pb = b.data();
    const float pairs[8] = {3.0f, 4.0f, -5.0f, 12.0f, 0.0f, -2.0f, 1.0f, 0.0f};
    // The local array ends with this function, so its contents move into a vector that the lambda
    // captures by value and owns.
    std::vector<float> pairValues(pairs, pairs + 8);
    // Expected values are worked out by hand from a, b and the start values. For the second
    // element, multiplyAdd gives 20 + (-2.5 * 4) = 10, normalise gives (-2.5 - 1) / 2 = -1.75, and
    // normaliseInPlace gives (20 - 10) / 10 = 1.
    return {
        {"zero", [](float* d, int n) { vec::zero(d, n); }, {0, 0, 0, 0}},
        {"fill", [](float* d, int n) { vec::fill(d, 1.5f, n); }, {1.5f, 1.5f, 1.5f, 1.5f}},
        {"copy", [=](float* d, int n) { vec::copy(pa, d, n); }, a},
        {"addInPlace", [=](float* d, int n) { vec::addInPlace(pa, d, n); }, {11.0f, 17.5f, 33.0f, 40.5f}},
        {"subtractInPlace",
         [=](float* d, int n) { vec::subtractInPlace(pa, d, n); },
         {9.0f, 22.5f, 27.0f, 39.5f}},
        {"multiply", [=](float* d, int n) { vec::multiply(pa, pb, d, n); }, {2.0f, -10.0f, -3.0f, 0.125f}},
        {"scale", [=](float* d, int n) { vec::scale(pa, 2.0f, d, n); }, {2.0f, -5.0f, 6.0f, 1.0f}},
        {"scaleInPlace", [](float* d, int n) { vec::scaleInPlace(d, 0.5f, n); }, {5.0f, 10.0f, 15.0f, 20.0f}},
        {"subtractFromConstant",
         [=](float* d, int n) { vec::subtractFromConstant(1.0f, pa, d, n); },
         {0.0f, 3.5f, -2.0f, 0.5f}},
        {"subtractFromConstantInPlace",
         [](float* d, int n) { vec::subtractFromConstantInPlace(1.0f, d, n); },
         {-9.0f, -19.0f, -29.0f, -39.0f}},
        {"multiplyAdd",
         [=](float* d, int n) { vec::multiplyAdd(pa, pb, d, n); },
         {12.0f, 10.0f, 27.0f, 40.125f}},
        {"magnitudeOfInterleaved",
         [pairValues](float* d, int n) { vec::magnitudeOfInterleaved(pairValues.data(), d, n); },
         {5.0f, 13.0f, 2.0f, 1.0f}},
        {"normalise",
         [=](float* d, int n) { vec::normalise(pa, d, n, 1.0f, 2.0f); },
         {0.0f, -1.75f, 1.0f, -0.25f}},
        {"normaliseInPlace",
         [](float* d, int n) { vec::normaliseInPlace(d, n, 10.0f, 10.0f); },
         {0.0f, 1.0f, 2.0f, 3.0f}},
        {"clampBelowInPlace",
         [](float* d, int n) { vec::clampBelowInPlace(d, n, 25.0f); },
         {25.0f, 25.0f, 30.0f, 40.0f}},
        {"clampAboveInPlace",
         [](float* d, int n) { vec::clampAboveInPlace(d, n, 25.0f); },
         {10.0f, 20.0f, 25.0f, 25.0f}},
        {"ramp", [](float* d, int n) { vec::ramp(d, n, 1.0f, 0.5f); }, {1.0f, 1.5f, 2.0f, 2.5f}},
        {"intToFloat",
         [](float* d, int n) {
             // The temporary vector lives until the end of the full expression, so its pointer
             // holds for the whole call. 1 << 20 converts to float without rounding.
             vec::intToFloat(std::vector<std::int32_t>{-3, 0, 7, 1 << 20}.data(), d, n);
         },
         {-3.0f, 0.0f, 7.0f, 1048576.0f}},
    };
}
} // namespace

TEST(VectorOps, ElementWiseOperationsAndTheEmptyLengthRule)
{
    for (const FloatCase& c : floatCases())
    {
        SCOPED_TRACE(c.name);
        // Each case starts from a new copy, because the in-place operations read the destination
        // as well as write it.
        std::vector<float> dst = startValue;
        c.run(dst.data(), 4);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(dst[i], c.expected[i]) << i;
        // A length of -1 must act as empty; turned into an unsigned count it would become huge and
        // run off the buffer.
        for (int n : {0, -1})
        {
            dst = startValue;
            c.run(dst.data(), n);
            EXPECT_EQ(dst, startValue) << "n = " << n;
        }
    }
}

TEST(VectorOps, IntegerOperations)
{
    // 2.5 tells the rounding rules apart: ties to even give 2, rounding halves away from zero
    // would give 3.
    const std::vector<float> halves{1.5f, 2.5f, -1.5f, 0.4f};
    std::vector<std::int32_t> ints(4, 99);
    vec::roundToInt(halves.data(), ints.data(), 4);
    EXPECT_EQ(ints, (std::vector<std::int32_t>{2, 2, -2, 0})) << "ties go to even";
    // Truncation goes towards zero, so -1.7 becomes -1 where a floor would give -2.
    vec::truncateToInt(std::vector<float>{1.7f, -1.7f, 0.0f, 3.0f}.data(), ints.data(), 4);
    EXPECT_EQ(ints, (std::vector<std::int32_t>{1, -1, 0, 3}));
    // Source and destination are the same array, so this also covers aliasing. It builds on the
    // truncated values: 1, -1, 0, 3 become 6, 4, 5, 8, which the clamp to 5 then cuts to 5, 4, 5,
    // 5.
    vec::addConstant(ints.data(), 5, ints.data(), 4);
    EXPECT_EQ(ints, (std::vector<std::int32_t>{6, 4, 5, 8}));
    vec::clampAboveInPlace(ints.data(), 4, 5);
    EXPECT_EQ(ints, (std::vector<std::int32_t>{5, 4, 5, 5}));

    for (int n : {0, -1})
    {
        ints = {9, 9, 9, 9};
        vec::roundToInt(halves.data(), ints.data(), n);
        vec::truncateToInt(halves.data(), ints.data(), n);
        vec::addConstant(ints.data(), 1, ints.data(), n);
        EXPECT_EQ(ints, (std::vector<std::int32_t>{9, 9, 9, 9}));
    }
}

TEST(VectorOps, ReductionsFindFirstOccurrencesAndLeaveResultsAloneWhenEmpty)
{
    // Both extremes occur twice, -1 at indices 1 and 3 and 5 at indices 2 and 4, so a scan that
    // kept the last occurrence would fail.
    const std::vector<float> v{3.0f, -1.0f, 5.0f, -1.0f, 5.0f, 2.0f};
    EXPECT_FLOAT_EQ(vec::sum(v.data(), 6), 13.0f);
    EXPECT_FLOAT_EQ(vec::dotProduct(v.data(), v.data(), 6), 65.0f);
    EXPECT_EQ(vec::sum(v.data(), 0), 0.0f);

    float lo = 0, hi = 0, value = 0;
    int index = -7;
    vec::minMax(v.data(), 6, lo, hi);
    EXPECT_EQ(lo, -1.0f);
    EXPECT_EQ(hi, 5.0f);
    literalOps::minIndex(v.data(), 6, value, index);
    EXPECT_EQ(value, -1.0f);
    EXPECT_EQ(index, 1) << "first occurrence";
    literalOps::maxIndex(v.data(), 6, value, index);
    EXPECT_EQ(value, 5.0f);
    EXPECT_EQ(index, 2) << "first occurrence";

    // 42 is neither a value in v nor a valid index into it, so any write by the empty calls below
    // would show.
    lo = hi = value = 42.0f;
    index = 42;
    for (int n : {0, -3})
    {
        vec::minMax(v.data(), n, lo, hi);
        literalOps::minIndex(v.data(), n, value, index);
        literalOps::maxIndex(v.data(), n, value, index);
    }
    EXPECT_EQ(lo, 42.0f);
    EXPECT_EQ(hi, 42.0f);
    EXPECT_EQ(value, 42.0f);
    EXPECT_EQ(index, 42);
}

// The Hamming window: w[n] = 0.54 - 0.46 cos(2 pi n / (N - 1)).
TEST(VectorOps, TheHammingWindowIsASymmetricCosineShape)
{
    // Starting from 2 shows that the window multiplies the data instead of replacing it. For N = 5
    // the weights are 0.08, 0.54, 1, 0.54, 0.08, and each expected value is twice that.
    std::vector<float> hamming(5, 2.0f);
    vec::multiplyByHammingWindow(hamming.data(), 5);
    const std::vector<float> expectedHamming{0.16f, 1.08f, 2.0f, 1.08f, 0.16f};
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(hamming[i], expectedHamming[i], 1e-6f) << i;

    // An even length has no centre sample, and with ones as input the buffer ends up holding the
    // window itself. Dividing by N - 1 is what makes element i mirror element 1023 - i.
    std::vector<float> even(1024, 1.0f);
    vec::multiplyByHammingWindow(even.data(), 1024);
    for (std::size_t i = 0; i < 512; ++i)
        ASSERT_NEAR(even[i], even[1023 - i], 1e-6f) << i;
    EXPECT_NEAR(even[0], 0.08f, 1e-6f);

    std::vector<float> untouched{3.0f};
    vec::multiplyByHammingWindow(untouched.data(), 0);
    vec::multiplyByHammingWindow(untouched.data(), -1);
    EXPECT_EQ(untouched[0], 3.0f);
}

// The lane-parallel reductions must give exactly what plain scans give:
// same extremes, same first-occurrence indices, a leading NaN winning.
TEST(VectorOps, LaneReductionsMatchThePlainOnes)
{
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> level(-20, 20); // coarse levels make ties common
    // 7, 8 and 9 lie around a multiple of eight, while 100 and 963 leave remainders of 4 and 3. A
    // length of 1 leaves a single element to reduce.
    for (int n : {1, 7, 8, 9, 100, 963})
    {
        std::vector<float> v(static_cast<std::size_t>(n));
        for (float& x : v)
            x = 0.25f * float(level(rng));
        // The order matters: the NaN written to v[0] stays there, so the pass without it has to
        // come first.
        for (bool leadingNaN : {false, true})
        {
            SCOPED_TRACE(std::to_string(n) + (leadingNaN ? " with NaN first" : ""));
            if (leadingNaN)
                v[0] = std::nanf("");
            // The length check keeps the middle index away from 0, since n = 1 would put the NaN
            // in front and turn this into the leading case.
            if (n > 3)
                v[std::size_t(n / 2)] = std::nanf(""); // NaN inside never wins

            float lo = 0, hi = 0, laneLo = 0, laneHi = 0;
            vec::minMax(v.data(), n, lo, hi);
            vec::minMaxInLanes(v.data(), n, laneLo, laneHi);
            // NaN never compares equal to itself, so two NaN results need their own test to count
            // as a match.
            EXPECT_TRUE(lo == laneLo || (std::isnan(lo) && std::isnan(laneLo)));
            EXPECT_TRUE(hi == laneHi || (std::isnan(hi) && std::isnan(laneHi)));

            float value = 0, laneValue = 0;
            int index = -1, laneIndex = -1;
            literalOps::minIndex(v.data(), n, value, index);
            vec::minIndexInLanes(v.data(), n, laneValue, laneIndex);
            EXPECT_EQ(index, laneIndex);
            literalOps::maxIndex(v.data(), n, value, index);
            vec::maxIndexInLanes(v.data(), n, laneValue, laneIndex);
            EXPECT_EQ(index, laneIndex);
        }
    }

    float lo = 42.0f, hi = 42.0f, value = 42.0f;
    int index = 42;
    // The pointer refers to a real float, so an element read by mistake would replace a 42 with 1
    // or set the index to 0.
    const float one = 1.0f;
    vec::minMaxInLanes(&one, 0, lo, hi);
    vec::minIndexInLanes(&one, -1, value, index);
    vec::maxIndexInLanes(&one, 0, value, index);
    EXPECT_EQ(lo, 42.0f);
    EXPECT_EQ(hi, 42.0f);
    EXPECT_EQ(value, 42.0f);
    EXPECT_EQ(index, 42);
}

TEST(VectorOps, LaneSumsAndVectorMagnitudesAgreeWithScalarForms)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(2051);
    for (float& x : v)
        x = dist(rng);
    // Adding in lanes changes the order of the additions and so the rounding, hence a comparison
    // within a few units in the last place. 2051 leaves 3 elements beyond 2048.
    for (int n : {0, 3, 2048, 2051})
        EXPECT_FLOAT_EQ(vec::sumInLanes(v.data(), n), vec::sum(v.data(), n)) << n;
    // The second operand starts 7 floats, or 28 bytes, after the first, so the two can never both
    // be aligned to 16 bytes.
    for (int n : {0, 5, 8, 1000, 1003}) // SIMD body and every tail length's lanes
        EXPECT_FLOAT_EQ(vec::dotProductInLanes(v.data(), v.data() + 7, n),
                        vec::dotProduct(v.data(), v.data() + 7, n))
            << n;

    // Magnitudes cannot be negative, so -1 marks the elements that were not written. The call
    // reads 2046 floats as 1023 pairs, and element 1023 must keep its mark.
    std::vector<float> magnitudes(1025, -1.0f);
    vec::magnitudeOfInterleaved(v.data(), magnitudes.data(), 1023); // SIMD body and scalar tail
    for (std::size_t i = 0; i < 1023; ++i)
        ASSERT_EQ(magnitudes[i], std::sqrt(v[2 * i] * v[2 * i] + v[2 * i + 1] * v[2 * i + 1])) << i;
    EXPECT_EQ(magnitudes[1023], -1.0f);
}

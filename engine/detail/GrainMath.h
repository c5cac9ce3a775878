// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cmath>

// What the grain synthesizer and its gap bridge both compute with: window
// cosines stepped instead of called, and positions in circular buffers.
namespace vocalith::grainmath
{
inline constexpr double pi = 3.14159265358979323846;

// cos(angle + k step) for k = 0, 1, ...: a unit vector rotated in double
// precision, a few multiplications a sample instead of a cosine.
class Rotor
{
public:
    Rotor(double angle, double step)
        : c(std::cos(angle)), s(std::sin(angle)), stepCos(std::cos(step)), stepSin(std::sin(step))
    {
    }
    double cosineInDouble() const noexcept { return c; }
    void advance() noexcept
    {
        const double nextC = c * stepCos - s * stepSin;
        s = s * stepCos + c * stepSin;
        c = nextC;
    }

private:
    double c, s, stepCos, stepSin;
};

// Calls visit(k, cosine) for cos(k step), k = 0 .. count - 1, the cosine in
// double precision from a Rotor reseeded from the library cosine every few
// hundred steps: a long window costs a handful of trigonometric calls while
// its values stay within float rounding of the directly computed ones.
template <typename Visit> void forEachCosine(double step, int count, Visit visit)
{
    constexpr int reseedInterval = 512;
    for (int start = 0; start < count; start += reseedInterval)
    {
        Rotor rotor(step * start, step);
        const int end = std::min(count, start + reseedInterval);
        for (int k = start; k < end; ++k)
        {
            visit(k, rotor.cosineInDouble());
            rotor.advance();
        }
    }
}

// The step of the grain window 0.5 - 0.5 cos(2 pi k / (length - 1)).
inline double grainWindowStep(int length) { return 2.0 * pi / static_cast<double>(length - 1); }

// Position `offset` steps after `start` in a circular buffer of `length`,
// for 0 <= start, offset < length.
inline int wrapped(int start, int offset, int length) noexcept
{
    const int p = start + offset;
    return p >= length ? p - length : p;
}
} // namespace vocalith::grainmath

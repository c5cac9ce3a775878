// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/HissMeter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vocalith
{
namespace
{
// Seconds over which the share is measured: a few cycles of a low voice.
constexpr double measureTime = 0.01;
// Seconds of hiss in a row that holdsHiss() needs.
constexpr double holdTime = 0.005;
} // namespace

HissMeter::HissMeter(const Parameters& p) : blockLength(p.blockLength)
{
    const int rate = static_cast<int>(p.internalRate);
    if (p.blockLength <= 0 || rate <= 0)
        throw std::invalid_argument("HissMeter: block length and rate must be positive");
    step = std::max(1, static_cast<int>(std::lround(rate / 48000.0)));
    leak = std::exp(-static_cast<double>(blockLength) / (measureTime * rate));
    holdLength = static_cast<int>(holdTime * rate);
}

void HissMeter::reset() noexcept
{
    inputEnergy = 0.0;
    differenceEnergy = 0.0;
    share = 0.0f;
    held = 0;
}

float HissMeter::measure(const MarkAligner::Window& window, int first) noexcept
{
    double energy = 0.0, difference = 0.0;
    for (int p = first; p < first + blockLength; ++p)
    {
        const double x = window.at(p);
        const double d = x - window.at(p - step);
        energy += x * x;
        difference += d * d;
    }
    inputEnergy = leak * inputEnergy + energy;
    differenceEnergy = leak * differenceEnergy + difference;
    share = inputEnergy > 1e-12 ? static_cast<float>(0.5 * differenceEnergy / inputEnergy) : 0.0f;
    return share;
}

void HissMeter::countHop(bool hiss) noexcept { held = hiss ? std::min(held + blockLength, holdLength) : 0; }
} // namespace vocalith

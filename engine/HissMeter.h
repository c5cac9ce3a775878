// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/MarkAligner.h"

namespace vocalith
{
// How much of the input's recent energy lies high, as hiss: the share of
// its energy over about 10 ms that its first difference at about 48 kHz
// keeps, halved (the mean of 1 - cos(2 pi f / 48 kHz) over its spectrum).
// White noise reads 1; a voice's energy lies below 1-2 kHz (under 0.02 on
// 99 % of voiced frames), a fricative's above 3 kHz (0.1-0.3). The meter
// also holds how long its owner has counted hops as hiss in a row, so that
// a decision can wait for hiss that lasts (about 5 ms).
// Contract: measure() takes in one hop of `blockLength` samples of a
// circular window, which must hold `step` samples before the hop.
// Thread rules: one thread (the audio thread inside the synthesizer);
// nothing allocates. Latency: the share covers the hops measured so far,
// the older ones leaked away with a time constant of 10 ms.
class HissMeter
{
public:
    struct Parameters
    {
        int blockLength = 0;       // samples a hop measures
        double internalRate = 0.0; // Hz (whole hertz count; a fraction is cut off)
    };

    // Throws std::invalid_argument for a non-positive length or rate.
    explicit HissMeter(const Parameters& parameters);

    // Takes in window positions [first, first + blockLength) and returns the new share.
    float measure(const MarkAligner::Window& window, int first) noexcept;
    // Counts this hop as hiss or not: a hop that is not starts the hold again.
    void countHop(bool hiss) noexcept;

    // Forgets the measured energy and the hold. Allocates nothing.
    void reset() noexcept;

    float getShare() const noexcept { return share; }
    // Whether the hops counted as hiss in a row cover the hold time.
    bool holdsHiss() const noexcept { return held >= holdLength; }
    // Samples between the two points each difference takes.
    int getStep() const noexcept { return step; }

private:
    int blockLength;
    int step;       // 48 kHz or finer
    double leak;    // a hop's
    int holdLength; // samples of hiss in a row that holdsHiss() needs
    double inputEnergy = 0.0;
    double differenceEnergy = 0.0;
    float share = 0.0f;
    int held = 0; // samples counted as hiss in a row, up to holdLength
};
} // namespace vocalith

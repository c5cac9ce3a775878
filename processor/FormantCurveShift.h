// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vkit/WaveShaper.h"

namespace vocalith
{
// What the Formant slider does to the "Formant Shaping" curve: shift it
// vertically so that its first point sits at y = 1 - proportion, as far as
// the limits allow (no point may leave 0..1; points that cannot move
// vertically stay). Requests a table rebuild when anything moved. Returns the
// proportion the curve actually reached, for the slider to show.
// Thread rules: message thread; moves every point in one edit.
float shiftCurveToProportion(vkit::WaveShaper<float>& curve, float proportion);
} // namespace vocalith

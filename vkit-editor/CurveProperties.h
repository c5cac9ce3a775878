// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vkit/CurvePoint.h"

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

namespace vocalith
{
// The curve's points as flat properties of a state tree, named from a prefix:
// "points_data<prefix>" (marker), "<prefix>size", and for point i
// "<prefix>i" + x, y, d, h, v for the anchor and "<prefix>ir" + the same five
// for the control node. Saved states depend on these exact names.
// Thread rules: touches only the tree and list it is given; no curve lock.
namespace vkit
{
void writeCurveProperties(const std::vector<CurvePointData>& points, juce::ValueTree& tree,
                          const juce::String& prefix);

// An empty list when the tree holds no curve.
std::vector<CurvePointData> readCurveProperties(const juce::ValueTree& tree, const juce::String& prefix);
} // namespace vkit
} // namespace vocalith

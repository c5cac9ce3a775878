// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/FormantCurveShift.h"

#include <algorithm>

namespace vocalith
{
namespace
{
// Shrinks a shift so that no point's y leaves 0..1.
float limitShift(vkit::WaveShaper<float>& curve, float shift)
{
    const auto view = curve.viewPoints();
    float limited = shift;
    for (const auto& point : view.points())
    {
        const float y = point->y;
        if (limited < 0.0f && -limited > y)
            limited = -y;
        if (limited > 0.0f)
            limited = std::min(1.0f - y, limited);
    }
    return limited;
}
} // namespace

float shiftCurveToProportion(vkit::WaveShaper<float>& curve, float proportion)
{
    const float y0 = curve.getPointPosition(0).second;
    const float shift = (1.0f - y0) - proportion;
    if (shift == 0.0f)
        return proportion;

    const float limited = limitShift(curve, shift);
    {
        auto edit = curve.editPoints();
        for (auto& point : edit.points())
            if (point->movableY)
                point->y += limited;
    }
    curve.requestRebuild();
    // Exactly the proportion asked for when nothing held the curve back.
    return limited == shift ? proportion : proportion + shift - limited;
}
} // namespace vocalith

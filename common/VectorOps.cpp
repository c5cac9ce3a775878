// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/VectorOps.h"

#include <fftw3.h>

#include <mutex>

namespace vocalith
{
namespace vec
{
void initialise()
{
    // FFTW's planner is not re-entrant; engines are built on the message
    // thread while the editor and tools may plan elsewhere.
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

namespace
{
template <typename Shape> void multiplyByCosineWindow(float* srcDst, int n, Shape shape)
{
    if (n <= 1)
        return;
    const double step = 2.0 * 3.14159265358979323846 / static_cast<double>(n - 1);
    for (int i = 0; i < n; ++i)
        srcDst[i] *= static_cast<float>(shape(std::cos(step * i)));
}
} // namespace

void multiplyByHammingWindow(float* srcDst, int n)
{
    multiplyByCosineWindow(srcDst, n, [](double c) { return 0.54 - 0.46 * c; });
}
} // namespace vec
} // namespace vocalith

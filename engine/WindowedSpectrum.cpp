// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/WindowedSpectrum.h"

#include "engine/VectorOps.h"

#include <cmath>
#include <stdexcept>

namespace
{
int checkedWindowOrder(int windowOrder, int fftOrder)
{
    // A window longer than the FFT would be written past the padded frame.
    if (windowOrder < 0 || windowOrder > fftOrder)
        throw std::invalid_argument("window order must lie between 0 and the FFT order");
    return windowOrder;
}
} // namespace

WindowedSpectrum::WindowedSpectrum(int windowOrder_, int fftOrder_)
    : windowOrder(checkedWindowOrder(windowOrder_, fftOrder_)), fftOrder(fftOrder_),
      windowLength(1 << windowOrder), fftLength(1 << fftOrder), plan(fftOrder),
      window(static_cast<std::size_t>(windowLength)), paddedFrame(static_cast<std::size_t>(fftLength)),
      bins(static_cast<std::size_t>(plan.getRealSpectrumLength()))
{
    const int w = windowLength;
    vec::fill(window.data(), 1.0f, w);
    vec::multiplyByHammingWindow(window.data(), w);

    // Normalising by the sum makes a bin's magnitude independent of W;
    // beta relates the window's energy to that sum (its noise bandwidth).
    const float l = static_cast<float>(fftLength);
    const float sumPerBin = vec::sum(window.data(), w) / l;
    const float energyPerBin = vec::dotProduct(window.data(), window.data(), w) / l;
    vec::scaleInPlace(window.data(), 1.0f / sumPerBin, w);
    noiseBandwidth = energyPerBin / (sumPerBin * sumPerBin);
}

void WindowedSpectrum::compute(const float* input, float* output, bool inDecibels)
{
    const int halfLength = fftLength / 2;
    vec::multiply(window.data(), input, paddedFrame.data(), windowLength);
    plan.forwardReal(paddedFrame.data(), bins.data());
    if (halfLength == 0)
        return;
    vec::magnitudeOfInterleaved(bins.data(), output, halfLength);
    output[0] *= 0.5f;
    if (inDecibels)
        convertToDecibels(output, halfLength);
}

void WindowedSpectrum::convertToDecibels(float* levels, int n) const
{
    const float gain = 2.0f * static_cast<float>(1 << (fftOrder - windowOrder)) /
                       (static_cast<float>(fftLength) * noiseBandwidth);
    for (int k = 0; k < n; ++k)
        levels[k] = 20.0f * std::log10(levels[k] * gain);
}

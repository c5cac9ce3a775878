// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

// FFTW's plan type, declared here so that its header stays private.
struct fftwf_plan_s;

namespace vocalith
{
// Single-precision FFT of one fixed size 2^order, unscaled in both directions:
//   forward  X[k] = sum x[n] e^(-2 pi i k n / N)
//   inverse  x[n] = sum X[k] e^(+2 pi i k n / N)   (no 1/N)
// Complex transforms work in place on separate real and imaginary arrays
// (through an interleaved work buffer of the plan); the real-input transform
// writes bins 0..N/2 as interleaved (re, im) pairs straight into the caller's
// array. Plans are made once, in the constructor, so executing never plans or
// allocates. Any arrays may be passed: a plan for SIMD-aligned arrays (every
// FloatBuffer) and a fallback for other addresses are both made up front.
// Thread rules: construct and destroy on any thread (planning is serialised);
// one thread at a time may execute a given FFTPlan. No latency of its own.
class FFTPlan
{
public:
    explicit FFTPlan(int order);
    ~FFTPlan();

    FFTPlan(const FFTPlan&) = delete;
    FFTPlan& operator=(const FFTPlan&) = delete;

    int getOrder() const noexcept { return order; }
    int getSize() const noexcept { return size; }

    // In place on re[0..N) and im[0..N).
    void forward(float* re, float* im) noexcept;
    void inverse(float* re, float* im) noexcept;

    // Reads input[0..N) (left unchanged) and writes N / 2 + 1 complex bins
    // as 2 * (N / 2 + 1) floats: spectrum[2k] = Re X[k], spectrum[2k + 1] = Im X[k].
    // input and spectrum must not overlap.
    void forwardReal(const float* input, float* spectrum) noexcept;

    // Number of floats forwardReal writes.
    int getRealSpectrumLength() const noexcept { return 2 * (size / 2 + 1); }

private:
    struct Plans;
    void transform(::fftwf_plan_s* plan, float* re, float* im) noexcept;

    int order;
    int size;
    std::unique_ptr<Plans> plans;
};
} // namespace vocalith

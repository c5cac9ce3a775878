// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/FFTPlan.h"

#include "common/Buffers.h"
#include "common/VectorOps.h"

#include <fftw3.h>

#include <initializer_list>
#include <stdexcept>
#include <string>

namespace vocalith
{
struct FFTPlan::Plans
{
    // FFTW's split-array plans only run on arrays whose real and imaginary
    // parts lie as far apart as the planning arrays did, so complex
    // transforms go through this interleaved buffer instead.
    fftwf_complex* work = nullptr;
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
    // "aligned" may use SIMD loads that need FFTW's alignment; "any" was
    // planned with FFTW_UNALIGNED and runs on every address.
    fftwf_plan realAligned = nullptr;
    fftwf_plan realAny = nullptr;

    ~Plans()
    {
        for (fftwf_plan p : {forward, inverse, realAligned, realAny})
            if (p != nullptr)
                fftwf_destroy_plan(p);
        fftwf_free(work);
    }
};

namespace
{
// Estimated plans take well under a millisecond once FFTW is warm; measuring
// would take far longer than an engine rebuild may.
constexpr unsigned planFlags = FFTW_ESTIMATE;

bool simdAligned(const float* p) { return fftwf_alignment_of(const_cast<float*>(p)) == 0; }

fftwf_plan checked(fftwf_plan plan, int order)
{
    if (plan == nullptr)
        throw std::runtime_error("FFTW could not plan a transform of order " + std::to_string(order));
    return plan;
}
} // namespace

FFTPlan::FFTPlan(int fftOrder) : order(fftOrder), size(0), plans(std::make_unique<Plans>())
{
    if (fftOrder < 0 || fftOrder > 30)
        throw std::invalid_argument("FFT order out of range: " + std::to_string(fftOrder));
    size = 1 << fftOrder;

    vec::initialise();

    plans->work = fftwf_alloc_complex(static_cast<std::size_t>(size));
    if (plans->work == nullptr)
        throw std::bad_alloc();
    plans->forward =
        checked(fftwf_plan_dft_1d(size, plans->work, plans->work, FFTW_FORWARD, planFlags), order);
    plans->inverse =
        checked(fftwf_plan_dft_1d(size, plans->work, plans->work, FFTW_BACKWARD, planFlags), order);

    // Planning arrays only: estimated planning leaves their contents alone.
    FloatBuffer input(static_cast<std::size_t>(size));
    FloatBuffer spectrum(static_cast<std::size_t>(getRealSpectrumLength()));
    auto planReal = [&](unsigned alignment)
    {
        return checked(fftwf_plan_dft_r2c_1d(size, input.data(),
                                             reinterpret_cast<fftwf_complex*>(spectrum.data()),
                                             planFlags | FFTW_PRESERVE_INPUT | alignment),
                       order);
    };
    plans->realAligned = planReal(0);
    plans->realAny = planReal(FFTW_UNALIGNED);
}

FFTPlan::~FFTPlan() = default;

void FFTPlan::forward(float* re, float* im) noexcept { transform(plans->forward, re, im); }

void FFTPlan::inverse(float* re, float* im) noexcept { transform(plans->inverse, re, im); }

void FFTPlan::transform(fftwf_plan_s* plan, float* re, float* im) noexcept
{
    fftwf_complex* work = plans->work;
    for (int i = 0; i < size; ++i)
    {
        work[i][0] = re[i];
        work[i][1] = im[i];
    }
    fftwf_execute_dft(plan, work, work);
    for (int i = 0; i < size; ++i)
    {
        re[i] = work[i][0];
        im[i] = work[i][1];
    }
}

void FFTPlan::forwardReal(const float* input, float* spectrum) noexcept
{
    fftwf_plan p = simdAligned(input) && simdAligned(spectrum) ? plans->realAligned : plans->realAny;
    // The plan preserves its input; FFTW's signature is just not const.
    fftwf_execute_dft_r2c(p, const_cast<float*>(input), reinterpret_cast<fftwf_complex*>(spectrum));
}
} // namespace vocalith

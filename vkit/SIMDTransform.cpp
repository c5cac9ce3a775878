// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "vkit/SIMDTransform.h"

#include "common/VectorOps.h"
#include "vkit/CurveTable.h"

#include <algorithm>
#include <cstdint>

namespace vocalith
{
namespace vkit::detail
{
// Reads a curve table for a block of positions by scaling each one to an index, gathering entries
// and, in the linear variant, blending two neighbours. Both process methods split the block into
// passes no longer than the work buffers, so any count works without allocating. Each pass
// overwrites the buffers, which carry nothing over to the next.
template <typename T> int SIMDTransform<T>::passLength(std::size_t workSize) const
{
    // A negative chunk size becomes 0 before the cast, which would otherwise wrap it to a huge
    // length. With chunkSize 1024 and 256-entry buffers a pass is 256.
    return static_cast<int>(std::min(static_cast<std::size_t>(std::max(chunkSize, 0)), workSize));
}

template <typename T>
SIMDTransformRound<T>::SIMDTransformRound(const CurveTable* curveTable, int chunk)
    : SIMDTransform<T>(curveTable, chunk), scaled(static_cast<std::size_t>(chunk)),
      indices(static_cast<std::size_t>(chunk))
{
}

template <typename T> void SIMDTransformRound<T>::resize(std::size_t n)
{
    // Both buffers must keep the same length, because process measures only scaled.
    scaled = FloatBuffer(n);
    indices = IntBuffer(n);
}

template <typename T> void SIMDTransformRound<T>::process(const T* input, T* output, int count)
{
    const int pass = this->passLength(scaled.size());
    // A zero pass would never advance the loop; output is left untouched.
    if (pass <= 0)
        return;
    const T lastIndex = static_cast<T>(this->table->size() - 1);
    for (int start = 0; start < count; start += pass)
    {
        const int m = std::min(count - start, pass);
        vec::scale(input + start, lastIndex, scaled.data(), m);
        vec::roundToInt(scaled.data(), indices.data(), m);
        this->table->gather(indices.data(), output + start, m);
    }
}

template <typename T>
SIMDTransformLinear<T>::SIMDTransformLinear(const CurveTable* curveTable, int chunk)
    : SIMDTransform<T>(curveTable, chunk), scaled(static_cast<std::size_t>(chunk)),
      lower(static_cast<std::size_t>(chunk)), upper(static_cast<std::size_t>(chunk)),
      lowerValues(static_cast<std::size_t>(chunk)), upperValues(static_cast<std::size_t>(chunk))
{
}

template <typename T> void SIMDTransformLinear<T>::resize(std::size_t n)
{
    scaled = FloatBuffer(n);
    lower = IntBuffer(n);
    upper = IntBuffer(n);
    lowerValues = FloatBuffer(n);
    upperValues = FloatBuffer(n);
}

template <typename T> void SIMDTransformLinear<T>::process(const T* input, T* output, int count)
{
    const int pass = this->passLength(scaled.size());
    if (pass <= 0)
        return;
    const std::size_t length = this->table->size();
    const T lastIndex = static_cast<T>(length - 1);
    const auto lastEntry = static_cast<std::int32_t>(length - 1);
    for (int start = 0; start < count; start += pass)
    {
        const int m = std::min(count - start, pass);
        T* out = output + start;
        vec::scale(input + start, lastIndex, scaled.data(), m);
        vec::truncateToInt(scaled.data(), lower.data(), m);
        vec::addConstant(lower.data(), 1, upper.data(), m);
        // At x = 1 lower is already L - 1, so lower + 1 would index past the table.
        vec::clampAboveInPlace(upper.data(), m, lastEntry);
        // Must follow the truncation, since it overwrites the scaled positions with their
        // fractions.
        vec::fractionalPartInPlace(scaled.data(), m);
        this->table->gather(lower.data(), lowerValues.data(), m);
        this->table->gather(upper.data(), upperValues.data(), m);
        vec::multiply(scaled.data(), upperValues.data(), out, m);
        // The upper product is already in out, so the fractions can become the lower weights. With
        // L = 5 and x = 0.6, scaled is 2.4 and out ends as 0.4 * entry 3 + 0.6 * entry 2.
        vec::subtractFromConstantInPlace(1.0f, scaled.data(), m);
        vec::multiplyAdd(scaled.data(), lowerValues.data(), out, m);
    }
}

// The member templates are defined in this source file, so other sources can link only against the
// float versions instantiated here.
template class SIMDTransform<float>;
template class SIMDTransformRound<float>;
template class SIMDTransformLinear<float>;
} // namespace vkit::detail
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Buffers.h"

#include <cstddef>

namespace vocalith
{
namespace vkit
{
class CurveTable;

namespace detail
{
// Reads a curve's lookup table for a block of positions in 0..1, a chunk of
// chunkSize positions per pass through the vector layer. The variants differ
// in how a position between two entries is read.
// Contract: output[k] = the table read at input[k] for k < count. Positions
// are not range-checked, the ready flag is not consulted and no lock is
// taken: callers pass positions in 0..1 and read while the table is not being
// replaced (a racing job only mixes old and new entries).
// Thread rules: process on one thread at a time (it uses the work buffers);
// resize and destruction while nobody processes. process never allocates.
// Latency: none.
template <typename T> class SIMDTransform
{
public:
    SIMDTransform(const CurveTable* curveTable, int chunk) : table(curveTable), chunkSize(chunk) {}
    virtual ~SIMDTransform() = default;

    SIMDTransform(const SIMDTransform&) = delete;
    SIMDTransform& operator=(const SIMDTransform&) = delete;

    virtual void process(const T* input, T* output, int count) = 0;
    virtual int getChunkSize() const { return chunkSize; }
    // Replaces every work buffer with n zero entries; the chunk size stays.
    virtual void resize(std::size_t n) = 0;
    virtual int getKind() const = 0;

protected:
    // Inputs per pass: the chunk size, or fewer if the work buffers were
    // resized below it (a pass never runs past them).
    int passLength(std::size_t workSize) const;

    const CurveTable* table;
    int chunkSize;
};

// Nearest entry: round(x * (L - 1)), ties to even.
template <typename T> class SIMDTransformRound : public SIMDTransform<T>
{
public:
    SIMDTransformRound(const CurveTable* curveTable, int chunk);

    void process(const T* input, T* output, int count) override;
    void resize(std::size_t n) override;
    int getKind() const override { return 1; }

private:
    FloatBuffer scaled;
    IntBuffer indices;
};

// Linear interpolation between the two entries around x * (L - 1); the upper
// index is clamped to L - 1, so x = 1 reads the last entry exactly.
template <typename T> class SIMDTransformLinear : public SIMDTransform<T>
{
public:
    SIMDTransformLinear(const CurveTable* curveTable, int chunk);

    void process(const T* input, T* output, int count) override;
    void resize(std::size_t n) override;
    int getKind() const override { return 2; }

private:
    FloatBuffer scaled; // positions times (L - 1), then their fractions
    IntBuffer lower;
    IntBuffer upper;
    FloatBuffer lowerValues;
    FloatBuffer upperValues;
};
} // namespace detail
} // namespace vkit
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Contract.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace vocalith
{
// Fixed-length, zero-filled array that is never resized: a different length
// means a new buffer. Storage is 64-byte aligned so that FFT plans made on one
// buffer run on any other and the compiler may use wide vector loads.
// Thread rules: none of its own; owners decide who touches it.
template <typename T> class FixedBuffer
{
public:
    FixedBuffer() = default;

    explicit FixedBuffer(std::size_t elementCount) : count(elementCount), storage(allocate(elementCount)) {}

    ~FixedBuffer() { release(storage); }

    FixedBuffer(FixedBuffer&& other) noexcept
        : count(std::exchange(other.count, 0)), storage(std::exchange(other.storage, nullptr))
    {
    }

    FixedBuffer& operator=(FixedBuffer&& other) noexcept
    {
        if (this != &other)
        {
            release(storage);
            count = std::exchange(other.count, 0);
            storage = std::exchange(other.storage, nullptr);
        }
        return *this;
    }

    FixedBuffer(const FixedBuffer&) = delete;
    FixedBuffer& operator=(const FixedBuffer&) = delete;

    // Copies are explicit so that no audio-path code allocates by accident.
    FixedBuffer copy() const
    {
        FixedBuffer result(count);
        if (count > 0)
            std::memcpy(result.storage, storage, count * sizeof(T));
        return result;
    }

    // Back to all zeros, as built; allocates nothing.
    void clear() noexcept
    {
        if (count > 0)
            std::memset(storage, 0, count * sizeof(T));
    }

    std::size_t size() const noexcept { return count; }
    T* data() noexcept { return storage; }
    const T* data() const noexcept { return storage; }
    T& operator[](std::size_t i) noexcept
    {
        VOCALITH_ASSERT(i < count);
        return storage[i];
    }
    const T& operator[](std::size_t i) const noexcept
    {
        VOCALITH_ASSERT(i < count);
        return storage[i];
    }
    T* begin() noexcept { return storage; }
    T* end() noexcept { return storage + count; }
    const T* begin() const noexcept { return storage; }
    const T* end() const noexcept { return storage + count; }

private:
    static constexpr std::size_t alignment = 64;

    static T* allocate(std::size_t n)
    {
        if (n == 0)
            return nullptr;
        const std::size_t bytes = ((n * sizeof(T) + alignment - 1) / alignment) * alignment;
        void* p = ::operator new (bytes, std::align_val_t{alignment}); // throws std::bad_alloc
        std::memset(p, 0, bytes);
        return static_cast<T*>(p);
    }

    static void release(T* p) noexcept { ::operator delete (p, std::align_val_t{alignment}); }

    std::size_t count = 0;
    T* storage = nullptr;
};

using FloatBuffer = FixedBuffer<float>;
using ByteBuffer = FixedBuffer<std::uint8_t>;
using IntBuffer = FixedBuffer<std::int32_t>;

// Circular sample history: the oldest sample sits at the write index.
// Thread rules: one thread writes and reads (the detector's histories on the
// audio thread, the analyzer's input on the message thread). A history that
// another thread copies whole is a SnapshotRing (engine/SnapshotRing.h).
class RingBuffer
{
public:
    explicit RingBuffer(std::size_t sampleCapacity) : capacity(sampleCapacity), storage(sampleCapacity) {}

    // Appends n samples; of more than capacity samples only the newest count.
    void write(const float* source, std::int64_t n) noexcept
    {
        if (n <= 0 || capacity == 0)
            return;
        const auto count = static_cast<std::size_t>(n);
        std::size_t w = writeIndex.load(std::memory_order_relaxed);
        float* dst = storage.data();
        if (count > capacity)
        {
            std::memcpy(dst, source + (count - capacity), capacity * sizeof(float));
            w = 0;
        }
        else if (w + count < capacity)
        {
            std::memcpy(dst + w, source, count * sizeof(float));
            w += count;
        }
        else
        {
            const std::size_t first = capacity - w;
            std::memcpy(dst + w, source, first * sizeof(float));
            std::memcpy(dst, source + first, (count - first) * sizeof(float));
            w = count - first;
        }
        writeIndex.store(w, std::memory_order_release);
    }

    // Copies all capacity samples, oldest first.
    void readInOrder(float* destination) const noexcept
    {
        const std::size_t w = writeIndex.load(std::memory_order_acquire);
        const float* src = storage.data();
        if (capacity - w > 0)
            std::memcpy(destination, src + w, (capacity - w) * sizeof(float));
        if (w > 0)
            std::memcpy(destination + (capacity - w), src, w * sizeof(float));
    }

    // Forgets the history: all zeros and the write index at the start, as
    // built. For the writer's thread while no reader copies.
    void clear() noexcept
    {
        storage.clear();
        writeIndex.store(0, std::memory_order_release);
    }

    std::size_t getCapacity() const noexcept { return capacity; }
    std::size_t getWriteIndex() const noexcept { return writeIndex.load(std::memory_order_acquire); }

private:
    const std::size_t capacity;
    std::atomic<std::size_t> writeIndex{0};
    FloatBuffer storage;
};
} // namespace vocalith

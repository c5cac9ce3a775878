// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/HopAligner.h"

#include <algorithm>
#include <numeric>

namespace vocalith
{
HopAligner::HopAligner(const Parameters& parameters)
    : capacity(std::max(parameters.capacity, 1)), hop(capacity), lead(capacity),
      pendingInput(static_cast<std::size_t>(capacity)), convertedHop(static_cast<std::size_t>(capacity)),
      // At most the lead (one hop), a call's input and a hop begun before it wait here at once.
      converted(static_cast<std::size_t>(2 * capacity + std::max(parameters.largestBlock, 1)))
{
    reset();
}

int HopAligner::leadFor(int hop, int steadyBlock) noexcept
{
    // After k blocks of B samples, the queue holds the converted hops of
    // floor(kB / hop) * hop samples and must have played kB: it falls short
    // by kB mod hop, at most hop - gcd(B, hop).
    if (steadyBlock <= 0)
        return hop;
    return hop - std::gcd(steadyBlock, hop);
}

void HopAligner::restart(int hopLength, int steadyBlock) noexcept
{
    hop = std::clamp(hopLength, 1, capacity);
    lead = leadFor(hop, steadyBlock);
    reset();
}

void HopAligner::process(VoiceEngine& engine, const float* input, float* output, int n) noexcept
{
    for (int done = 0; done < n;)
    {
        const int chunk = std::min(n - done, hop - position);
        takeInput(input + done, chunk);
        done += chunk;
        if (position == hop)
        {
            engine.process(pendingInput.data(), convertedHop.data(), hop);
            keepConverted(convertedHop.data(), hop);
            position = 0;
        }
    }
    playOut(output, n);
}

void HopAligner::queue(const float* input, float* output, int n) noexcept
{
    takeInput(input, n);
    playOut(output, n);
}

void HopAligner::takeInput(const float* input, int n) noexcept
{
    std::copy_n(input, n, pendingInput.data() + position);
    position += n;
}

void HopAligner::keepConverted(const float* samples, int n) noexcept
{
    const int size = static_cast<int>(converted.size());
    const int writeAt = (readAt + ready) % size;
    const int first = std::min(n, size - writeAt);
    std::copy_n(samples, first, converted.data() + writeAt);
    std::copy_n(samples + first, n - first, converted.data());
    ready += n;
}

void HopAligner::playOut(float* output, int n) noexcept
{
    if (ready < n)
        delayByWholeHop();
    const int size = static_cast<int>(converted.size());
    const int playable = std::min(n, ready);
    const int first = std::min(playable, size - readAt);
    std::copy_n(converted.data() + readAt, first, output);
    std::copy_n(converted.data(), playable - first, output + first);
    std::fill(output + playable, output + n, 0.0f);
    readAt = (readAt + playable) % size;
    ready -= playable;
}

void HopAligner::delayByWholeHop() noexcept
{
    // The host broke its promise of steady blocks. Silence goes in before the
    // samples waiting, so that nothing converted is lost and the queue's lead
    // becomes one hop, which no block lengths run dry.
    const int size = static_cast<int>(converted.size());
    const int silence = hop - lead;
    lead = hop;
    for (int i = 0; i < silence; ++i)
    {
        readAt = (readAt + size - 1) % size;
        converted[static_cast<std::size_t>(readAt)] = 0.0f;
    }
    ready += silence;
}

void HopAligner::reset() noexcept
{
    std::fill(pendingInput.begin(), pendingInput.end(), 0.0f);
    std::fill(converted.begin(), converted.end(), 0.0f);
    position = 0;
    readAt = 0;
    ready = lead; // the ring's zeros are the silence before the first converted sample
}
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/HopAligner.h"

#include "common/VectorOps.h"

#include <algorithm>

namespace vocalith
{
HopAligner::HopAligner(const Parameters& parameters)
    : capacity(std::max(parameters.capacity, 1)), hop(capacity),
      pendingInput(static_cast<std::size_t>(capacity)), convertedHop(static_cast<std::size_t>(capacity))
{
}

void HopAligner::restart(int hopLength) noexcept
{
    hop = std::clamp(hopLength, 1, capacity);
    reset();
}

void HopAligner::process(VoiceEngine& engine, const float* input, float* output,
                         int n) noexcept(processCannotThrow)
{
    for (int done = 0; done < n;)
    {
        const int chunk = std::min(n - done, hop - position);
        queue(input + done, output + done, chunk);
        done += chunk;
        if (position == hop)
        {
            engine.process(pendingInput.data(), convertedHop.data(), hop);
            position = 0;
        }
    }
}

void HopAligner::reset() noexcept
{
    // Only the current hop is ever read; restart() clears a longer one anew.
    std::fill_n(pendingInput.begin(), hop, 0.0f);
    std::fill_n(convertedHop.begin(), hop, 0.0f);
    position = 0;
}
} // namespace vocalith

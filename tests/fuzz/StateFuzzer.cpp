// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Feeds arbitrary bytes to the processor as a saved state block, rebuilds the
// engine and converts a few blocks of a voiced tone: every output sample must
// be finite, and nothing may crash, hang or exhaust memory.
#include "processor/TransvoxAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace vocalith;

namespace
{
constexpr int blockSize = 256;
constexpr double sampleRate = 48000.0;

struct Fixture
{
    juce::ScopedJuceInitialiser_GUI juce;
    TransvoxAudioProcessor processor;
    juce::MemoryBlock defaultState;
    juce::AudioBuffer<float> buffer{2, blockSize};
    juce::MidiBuffer midi;

    Fixture()
    {
        processor.getStateInformation(defaultState);
        processor.setPlayConfigDetails(2, 2, sampleRate, blockSize);
        processor.prepareToPlay(sampleRate, blockSize);
    }

    void convertVoicedTone()
    {
        for (int block = 0; block < 6; ++block)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const double t = (block * blockSize + i) / sampleRate;
                buffer.setSample(0, i,
                                 static_cast<float>(0.4 * std::sin(2 * M_PI * 160 * t) +
                                                    0.2 * std::sin(2 * M_PI * 320 * t)));
                buffer.setSample(1, i, 0.0f);
            }
            processor.processBlock(buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    if (!std::isfinite(buffer.getSample(ch, i)))
                    {
                        std::fprintf(stderr, "non-finite output at block %d sample %d\n", block, i);
                        std::abort();
                    }
        }
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Fixture* fixture = new Fixture();
    auto& p = fixture->processor;
    // Each input starts from the defaults, so that runs do not depend on each
    // other. A block loaded into a prepared processor rebuilds its engine.
    p.setStateInformation(fixture->defaultState.getData(), static_cast<int>(fixture->defaultState.getSize()));
    p.setStateInformation(data, static_cast<int>(size));
    fixture->convertVoicedTone();
    return 0;
}

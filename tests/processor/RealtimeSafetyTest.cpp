// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The audio path must not allocate: this file replaces the global allocation
// functions of the test program with counting ones, armed only on the thread
// and for the span that a test marks.
#include "processor/TransvoxAudioProcessor.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

using namespace vocalith;

namespace
{
// Thread-local, so what other threads allocate during an armed span is not counted. A bool with a
// constant initialiser needs no set-up at run time, so allocate can read it even before main.
thread_local bool countingAllocations = false;
// Shared by all the tests and never reset by the guard: a test must zero it before its first armed
// span. Relaxed order is enough, as the count publishes no other data.
std::atomic<int> allocationsSeen{0};

void* allocate(std::size_t size)
{
    if (countingAllocations)
        allocationsSeen.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would pass for a failure here, while operator new must
    // return a real pointer. A request for 0 bytes therefore asks for 1.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Arms counting for the enclosing scope. The flag is a bool and not a depth, so spans must not
// nest: the end of an inner one would disarm the outer one.
struct CountAllocations
{
    CountAllocations() { countingAllocations = true; }
    ~CountAllocations() { countingAllocations = false; }
};
} // namespace

// Every form below ends in the same malloc and free, so array, plain and sized calls can be paired
// freely.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

TEST(RealtimeSafety, ProcessBlockAllocatesNothingAtAnyQuality)
{
    const auto voice = testdata::speechSegment("en_female_ptdb_F01_sa1.wav", 3.0, 1.0);
    for (int quality = 0; quality <= 5; ++quality)
    {
        TransvoxAudioProcessor p;
        auto* q = p.getValueTreeState().getParameter("new_quality");
        // The parameter takes its host-side value from 0 to 1, so the quality number is converted
        // first. It is set before prepareToPlay so that the engine starts out with it.
        q->setValueNotifyingHost(q->convertTo0to1(static_cast<float>(quality)));
        p.setPlayConfigDetails(2, 2, 48000.0, 512);
        p.prepareToPlay(48000.0, 512);
        p.getEngine()->setPitchRatio(1.3f);

        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        allocationsSeen = 0;
        for (std::size_t start = 0; start + 512 <= voice.size(); start += 512)
        {
            buffer.copyFrom(0, 0, voice.data() + start, 512);
            buffer.clear(1, 0, 512);
            // Declared after the buffer is filled, so that only processBlock runs armed.
            CountAllocations counting;
            p.processBlock(buffer, midi);
        }
        {
            CountAllocations counting;
            p.getEngine()->reset();
        }
        EXPECT_EQ(allocationsSeen.load(), 0) << "quality " << quality;
    }
}

// Hosts and devices split blocks at will; a reset and a busy lock fall in between.
TEST(RealtimeSafety, AnyBlockLengthsResetAndBusyLockAllocateNothing)
{
    const auto voice = testdata::speechSegment("en_female_ptdb_F01_sa1.wav", 3.0, 1.0);
    // Shorter than, equal to and eight times the prepared 512 samples. One cycle of the eleven
    // lengths consumes 6234 samples.
    const int lengths[] = {1, 511, 512, 7, 300, 64, 4096, 129, 2, 512, 100};
    for (const auto wrapper :
         {juce::AudioProcessor::wrapperType_LV2, juce::AudioProcessor::wrapperType_Standalone})
        for (const float quality : {0.0f, 2.0f, 5.0f})
        {
            juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
            TransvoxAudioProcessor p;
            // The wrapper type is read by the constructor, so it is put back at once and later
            // processors do not inherit it.
            juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
            auto* q = p.getValueTreeState().getParameter("new_quality");
            q->setValueNotifyingHost(q->convertTo0to1(quality));
            p.setPlayConfigDetails(2, 2, 48000.0, 512);
            p.prepareToPlay(48000.0, 512);

            juce::AudioBuffer<float> buffer(2, 4096);
            juce::MidiBuffer midi;
            allocationsSeen = 0;
            std::size_t start = 0;
            // The bound uses the longest length, 4096, so whichever length comes next stays inside
            // the voice.
            for (std::size_t i = 0; start + 4096 <= voice.size(); ++i)
            {
                const int n = lengths[i % std::size(lengths)];
                buffer.setSize(2, n, false, false, true);
                buffer.copyFrom(0, 0, voice.data() + start, n);
                buffer.copyFrom(1, 0, voice.data() + start, n);
                if (i == 5)
                    p.reset();
                // defer_lock takes nothing yet: only the tenth block, 512 samples long, runs with
                // the mutex held, until the iteration ends.
                std::unique_lock<std::mutex> busy(p.getEngineLock(), std::defer_lock);
                if (i == 9)
                    busy.lock();
                CountAllocations counting;
                p.processBlock(buffer, midi);
                start += static_cast<std::size_t>(n);
            }
            EXPECT_EQ(allocationsSeen.load(), 0) << "quality " << quality << ", wrapper " << wrapper;
        }
}

// Guards the other tests: their zero counts mean something only if the replaced operators are
// really in use.
TEST(RealtimeSafety, CountingSeesAnAllocation)
{
    allocationsSeen = 0;
    {
        CountAllocations counting;
        auto* p = new std::vector<float>(10);
        delete p;
    }
    EXPECT_GE(allocationsSeen.load(), 1);
}

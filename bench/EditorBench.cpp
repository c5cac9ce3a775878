// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Prints what the editor costs the message thread on real speech: per 16 ms
// tick, the editor's timer (input snapshot and one pitch analysis), a full
// repaint of the editor, and the embedded spectrum view's own tick; and how
// long closing the configuration window keeps the audio thread from
// converting, next to the engine build alone.
#include "BenchTiming.h"
#include "editor/TransvoxAudioProcessorEditor.h"
#include "processor/ParameterDefinitions.h"
#include "support/TestData.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace vocalith;

using namespace benchtiming;

namespace
{
constexpr int block = 512;
// Only turns the measured cost into a share of a tick in the printed table; nothing in this bench
// waits for it.
constexpr double tickPeriodMs = 16.0;

// Milliseconds in the result of tickCost, but seconds while the same struct serves as its running
// sum.
struct TickCost
{
    double timerMs = 0.0;
    double paintMs = 0.0;
    double spectrumMs = 0.0;
    double total() const { return timerMs + paintMs + spectrumMs; }
};

// Runs the samples through the processor in whole blocks, the same voice on both channels. A tail
// shorter than one block is dropped, so callers pass a multiple of block.
void play(TransvoxAudioProcessor& processor, const float* samples, int count)
{
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    for (int start = 0; start + block <= count; start += block)
    {
        // processBlock works in place, so both channels are filled again before each call.
        buffer.copyFrom(0, 0, samples + start, block);
        buffer.copyFrom(1, 0, samples + start, block);
        processor.processBlock(buffer, midi);
    }
}

// Average CPU cost per tick while the voice plays, two device blocks per tick.
TickCost tickCost(TransvoxAudioProcessor& processor, TransvoxAudioProcessorEditor& editor,
                  const std::vector<float>& voice, int rate)
{
    // Scaled with the rate, then rounded down to whole blocks so that play() drops nothing: 1024
    // samples at 48 kHz, 2048 at 96 kHz, and 512 at 44.1 kHz (940 rounded down).
    const int chunk = 2 * block * rate / 48000 / block * block;
    juce::Image canvas(juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    TickCost sum;
    int ticks = 0;
    for (std::size_t start = 0; start + static_cast<std::size_t>(chunk) <= voice.size(); start += chunk)
    {
        play(processor, voice.data() + start, chunk);
        // The clock starts after play(), so audio processing is not charged to the editor. It
        // counts this thread's CPU time only.
        double t = threadCpuSeconds();
        editor.timerCallback();
        sum.timerMs += threadCpuSeconds() - t;

        t = threadCpuSeconds();
        editor.getSpectrumView()->timerCallback();
        sum.spectrumMs += threadCpuSeconds() - t;

        t = threadCpuSeconds();
        {
            // The inner scope destroys the graphics context before the clock is read, so work it
            // does on closing counts as painting.
            juce::Graphics g(canvas);
            editor.paintEntireComponent(g, true);
        }
        sum.paintMs += threadCpuSeconds() - t;
        ++ticks;
    }
    // Seconds summed over all ticks to milliseconds per tick. The voice must fill at least one
    // chunk, or this divides by zero; 240000 samples at 48 kHz give 234 ticks.
    const double scale = 1000.0 / ticks;
    return {sum.timerMs * scale, sum.paintMs * scale, sum.spectrumMs * scale};
}

// The longest stretch an audio-like thread, try-locking every 50 us, finds
// engineLock busy while `action` runs.
template <typename Action> double longestLockedMs(std::mutex& lock, Action action)
{
    // Stops the polling thread; the lock itself is never held across a sleep there.
    std::atomic<bool> running{true};
    double longest = 0.0;
    std::thread audio(
        [&]
        {
            // Time of the first failed try in the current busy stretch; negative while the lock
            // was last found free.
            double busySince = -1.0;
            while (running.load())
            {
                const double now = wallSeconds();
                if (lock.try_lock())
                {
                    lock.unlock();
                    // A stretch counts only once the lock is found free again. Both ends are seen
                    // by polling, so the figure is good to about one polling period, and two holds
                    // with a shorter gap between them can merge into one.
                    if (busySince >= 0.0)
                        longest = std::max(longest, now - busySince);
                    busySince = -1.0;
                }
                else if (busySince < 0.0)
                    busySince = now;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    // Lets the thread start polling before the action; the equal wait afterwards lets it see the
    // lock released and record the last stretch.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    action();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    running = false;
    // longest is a plain double, so it may be read only after the join.
    audio.join();
    return 1000.0 * longest;
}

// Takes a copy to sort, leaving the caller's order alone. The list must not be empty; nine values
// give the fifth smallest.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI gui;
    const double reference = referenceSeconds();
    // The slice below takes samples 96000 to 336000 at 48 kHz, so the recording must last at least
    // 7 s.
    const auto recording = testdata::readPcm16Wav("en_male_ptdb_M01_sa1.wav");
    // The voiced middle of the recording, 2 to 7 s.
    const std::vector<float> voice(recording.samples.begin() + 2 * recording.sampleRate,
                                   recording.samples.begin() + 7 * recording.sampleRate);

    std::printf("Editor on the message thread, real speech, block %d\n", block);
    std::printf("reference workload: %.4f s CPU\n\n", reference);
    std::printf("%-6s | %9s %9s %9s %9s | %10s %10s\n", "rate", "timer ms", "paint ms", "spectrum",
                "total ms", "of 16 ms", "/reference");
    for (const int rate : {44100, 48000, 96000})
    {
        TransvoxAudioProcessor processor;
        processor.setPlayConfigDetails(2, 2, rate, block);
        processor.prepareToPlay(rate, block);
        TransvoxAudioProcessorEditor editor(processor);
        // Leaves tickCost as the one caller of the editor's timer callback, so every tick is
        // timed.
        editor.stopTimer();
        // The recording is at 48 kHz; other rates only change the sizes.
        const auto cost = tickCost(processor, editor, voice, rate);
        std::printf("%-6d | %9.3f %9.3f %9.3f %9.3f | %9.1f%% %10.4f\n", rate, cost.timerMs, cost.paintMs,
                    cost.spectrumMs, cost.total(), 100.0 * cost.total() / tickPeriodMs,
                    cost.total() / 1000.0 / reference);
    }

    std::printf("\nClosing the configuration window (Quality Ultimate, 48 kHz): audio thread held off\n");
    TransvoxAudioProcessor withEditor;
    TransvoxAudioProcessor alone;
    // Two processors with the same setup, one with an editor and one without, so that the two
    // timings differ by what closing the window adds.
    for (auto* p : {&withEditor, &alone})
    {
        p->setPlayConfigDetails(2, 2, 48000.0, block);
        p->prepareToPlay(48000.0, block);
        auto* quality = p->getValueTreeState().getParameter(definitions::quality.id);
        quality->setValueNotifyingHost(quality->convertTo0to1(5.0f));
    }
    TransvoxAudioProcessorEditor editor(withEditor);
    editor.stopTimer();
    std::vector<double> closing, building;
    // The two measurements alternate, so a slow moment of the machine touches both lists.
    for (int i = 0; i < 9; ++i)
    {
        closing.push_back(longestLockedMs(withEditor.getEngineLock(), [&] { editor.closeConfigWindow(); }));
        building.push_back(longestLockedMs(alone.getEngineLock(),
                                           [&]
                                           {
                                               // The rebuild is wrapped in the engine lock here,
                                               // whereas closeConfigWindow is called without the
                                               // lock held.
                                               const std::lock_guard<std::mutex> lock(alone.getEngineLock());
                                               alone.rebuildEngine();
                                           }));
    }
    std::printf("  closing the window: median %.2f ms; an engine rebuild alone: median %.2f ms\n",
                median(closing), median(building));
    return 0;
}

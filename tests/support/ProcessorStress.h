// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "processor/FormantCurveShift.h"
#include "processor/ParameterDefinitions.h"
#include "processor/TransvoxAudioProcessor.h"
#include "support/TestData.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <pthread.h>
#include <random>
#include <thread>
#include <time.h>
#include <vector>

using namespace vocalith;

// One processor worked from two threads at once, as the app does under a
// busy user: an audio thread converting speech block after block, and this
// (message) thread rebuilding, loading states, moving the Pitch, Formant and
// Gain controls, dragging curve points and taking input snapshots. Shared by
// the ThreadSanitizer test and the audio-thread timing benchmark.
namespace stress
{
struct Options
{
    int messageActions = 300; // bounded: the run ends after this many
    bool pacedAudio = false;  // true: one block per block duration, like a device
    int quality = 2;
    double sampleRate = 48000.0;
    int preparedBlock = 512;
    std::vector<int> blockLengths{512, 256, 480, 128, 512, 64, 500};
    std::chrono::microseconds pauseBetweenActions{1500};
    bool quiet = false; // the message thread only waits: a baseline for timings
    // Ask for the real-time scheduling a device's audio thread gets, so that
    // other processes on the machine cannot stretch a block by preempting it.
    bool realtimeAudio = false;
};

struct Report
{
    long blocks = 0;
    long nonFiniteSamples = 0;
    long snapshotsTaken = 0;
    long rebuilds = 0;
    long stateLoads = 0;
    long drags = 0;
    std::vector<double> blockMicroseconds; // one per block
    // Per block, the wall time minus the thread's own CPU time: how long the
    // audio thread was off the CPU inside processBlock, waiting or preempted.
    std::vector<double> offCpuMicroseconds;
    bool ranRealtime = false; // the real-time scheduling asked for was granted
    // After the run, one more block: the mark ratio the synthesizer uses and
    // the one the two ratios ask for.
    float markRatio = 0.0f;
    float expectedMarkRatio = 0.0f;
};

// The curve editor as the audio path sees it: it says whether a drag is on.
class DragFlag : public vkit::WaveShaper<float>::Listener
{
public:
    bool isEditing() const override { return dragging.load(std::memory_order_relaxed); }
    std::atomic<bool> dragging{false};
};

inline double threadCpuMicroseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1e6 * static_cast<double>(t.tv_sec) + 1e-3 * static_cast<double>(t.tv_nsec);
}

inline void setParameter(TransvoxAudioProcessor& p, const char* id, float realValue)
{
    auto* parameter = p.getValueTreeState().getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(realValue));
}

inline void rebuildAsTheEditorDoes(TransvoxAudioProcessor& p)
{
    const std::lock_guard<std::mutex> lock(p.getEngineLock());
    p.rebuildEngine();
}

// A few drag steps of a curve point, with the table left alone until the
// release, as the curve editor does.
inline void dragCurvePoint(vkit::WaveShaper<float>& curve, std::mt19937& rng)
{
    DragFlag flag;
    curve.addListener(&flag);
    flag.dragging = true;
    std::uniform_real_distribution<float> level(0.1f, 0.9f);
    for (int step = 0; step < 4; ++step)
    {
        {
            auto edit = curve.editPoints();
            auto& points = edit.points();
            const std::size_t i = rng() % points.size();
            if (points[i]->movableY)
                points[i]->y = level(rng);
            points[0]->control->x = level(rng);
        }
        curve.notifyEdited();
        std::this_thread::yield();
    }
    flag.dragging = false;
    curve.requestRebuild();
    curve.removeListener(&flag);
}

inline Report run(const Options& options)
{
    const auto voice = testdata::speechSegment("en_female_ptdb_F01_sa1.wav", 3.0, 2.0);
    TransvoxAudioProcessor p;
    setParameter(p, definitions::quality.id, static_cast<float>(options.quality));
    p.setPlayConfigDetails(2, 2, options.sampleRate, options.preparedBlock);
    p.prepareToPlay(options.sampleRate, options.preparedBlock);

    juce::MemoryBlock savedState;
    p.getStateInformation(savedState);

    Report report;
    report.blockMicroseconds.reserve(200000);
    report.offCpuMicroseconds.reserve(200000);
    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            using Clock = std::chrono::steady_clock;
            if (options.realtimeAudio)
            {
                sched_param priority{};
                priority.sched_priority = 70;
                report.ranRealtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
            }
            juce::AudioBuffer<float> buffer(2, options.preparedBlock);
            juce::MidiBuffer midi;
            std::size_t position = 0;
            auto due = Clock::now();
            for (std::size_t k = 0; !stop.load(std::memory_order_relaxed); ++k)
            {
                const int n = options.blockLengths[k % options.blockLengths.size()];
                buffer.setSize(2, n, false, false, true);
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < n; ++i)
                        buffer.setSample(channel, i,
                                         voice[(position + static_cast<std::size_t>(i)) % voice.size()]);
                position += static_cast<std::size_t>(n);

                const double cpuStart = threadCpuMicroseconds();
                const auto start = Clock::now();
                p.processBlock(buffer, midi);
                const auto took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
                const double cpu = threadCpuMicroseconds() - cpuStart;
                if (report.blockMicroseconds.size() < report.blockMicroseconds.capacity())
                {
                    report.blockMicroseconds.push_back(took);
                    report.offCpuMicroseconds.push_back(std::max(0.0, took - cpu));
                }
                ++report.blocks;
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < n; ++i)
                        if (!std::isfinite(buffer.getSample(channel, i)))
                            ++report.nonFiniteSamples;

                if (options.pacedAudio)
                {
                    due += std::chrono::microseconds(static_cast<long>(1e6 * n / options.sampleRate));
                    std::this_thread::sleep_until(due);
                }
            }
        });

    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int action = 0; action < options.messageActions; ++action)
    {
        switch (options.quiet ? -1 : action % 8)
        {
        case 0:
            rebuildAsTheEditorDoes(p);
            ++report.rebuilds;
            break;
        case 1:
            p.setStateInformation(savedState.getData(), static_cast<int>(savedState.getSize()));
            ++report.stateLoads;
            break;
        case 2:
        {
            const float pitch = unit(rng);
            setParameter(p, definitions::pitch.id, pitch);
            if (auto* engine = p.getEngine())
                engine->setPitchRatio(parameterToRatio(pitch));
            break;
        }
        case 3:
            if (auto* engine = p.getEngine())
                shiftCurveToProportion(engine->getCurve(), 0.2f + 0.6f * unit(rng));
            break;
        case 4:
        {
            const float decibels = -6.0f + 12.0f * unit(rng);
            setParameter(p, definitions::gain.id, decibels);
            p.setGain(decibels);
            break;
        }
        case 5:
            if (auto* engine = p.getEngine())
            {
                dragCurvePoint(engine->getCurve(), rng);
                ++report.drags;
            }
            break;
        case 6:
            p.getStateInformation(savedState);
            break;
        case 7:
            if (p.latestInput() != nullptr)
                ++report.snapshotsTaken;
            break;
        default:
            break;
        }
        std::this_thread::sleep_for(options.pauseBetweenActions);
    }
    stop = true;
    audio.join();

    juce::AudioBuffer<float> buffer(2, options.preparedBlock);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi);
    if (auto* engine = p.getEngine())
    {
        report.markRatio = engine->getSynthesizer().getMarkRatio();
        report.expectedMarkRatio = engine->getPitchRatio() / engine->getFormantRatio();
    }
    return report;
}

inline double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    const auto k = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(k), values.end());
    return values[k];
}
} // namespace stress

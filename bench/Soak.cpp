// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Soak: speech through the processor for a long time, paced like a device,
// while a second thread changes what a user changes: Quality (a rebuild)
// through all six values, Pitch, Formant, Gain, a state load and a curve drag,
// one action every two seconds; the device's block length changes too. Prints
// one line per minute: non-finite output samples, dry frames (output that is
// the input itself), the F0 ratio against the one asked for, and the resident
// memory. Not a test: run it for an hour and read the figures.
//
//   vocalith-soak [--minutes N] [--speed X | --unpaced]
// --minutes counts minutes of speech; --speed paces it at X times real time
// (default 1: one minute of speech per minute, like a device).
#include "processor/FormantCurveShift.h"
#include "processor/ParameterDefinitions.h"
#include "processor/TransvoxAudioProcessor.h"
#include "support/TestData.h"
#include "support/VoiceAnalysis.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace vocalith;

namespace
{
constexpr int sampleRate = 48000;
constexpr int preparedBlock = 512;
constexpr int blockLengths[] = {512, 256, 128, 480, 64, 500};

long statusKilobytes(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::strlen(key)));
    return -1;
}

void setParameter(TransvoxAudioProcessor& p, const char* id, float realValue)
{
    auto* parameter = p.getValueTreeState().getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(realValue));
}

std::vector<float> speechLoop()
{
    auto female = testdata::speechSegment("en_female_ptdb_F01_sa1.wav", 3.0, 4.9);
    const auto male = testdata::speechSegment("en_male_ptdb_M01_sa1.wav", 2.0, 6.3);
    female.insert(female.end(), male.begin(), male.end());
    return female;
}

// A stretch of constant settings, in samples of the run.
struct Segment
{
    long start = 0;
    long end = 0;
    float pitchRatio = 1.0f;
};

struct Minute
{
    std::vector<float> input;
    std::vector<float> output;
    long firstSample = 0;
};

// Median over the segments of this minute of measured / asked F0 ratio, and
// the share of paired voiced frames within 5 % of the asked ratio.
std::pair<double, double> f0Ratio(const Minute& m, const std::vector<Segment>& segments)
{
    std::vector<double> relative;
    double within = 0.0;
    int frames = 0;
    const long minuteEnd = m.firstSample + static_cast<long>(m.input.size());
    for (const Segment& s : segments)
    {
        // Past the change's transition; whole segments inside this minute only.
        const long start = s.start + sampleRate / 4;
        if (start < m.firstSample || s.end > minuteEnd || s.end - start < sampleRate)
            continue;
        const auto from = static_cast<std::size_t>(start - m.firstSample);
        const auto to = static_cast<std::size_t>(s.end - m.firstSample);
        const std::vector<float> in(m.input.begin() + static_cast<long>(from),
                                    m.input.begin() + static_cast<long>(to));
        const std::vector<float> out(m.output.begin() + static_cast<long>(from),
                                     m.output.begin() + static_cast<long>(to));
        const auto inTrack = voiceanalysis::f0Track(in, sampleRate, 0.01, 70.0f, 500.0f);
        const auto outTrack = voiceanalysis::f0Track(out, sampleRate, 0.01, 50.0f, 1100.0f);
        const int lag = voiceanalysis::bestLagFrames(inTrack, outTrack, 12);
        const auto stats = voiceanalysis::compareF0(inTrack, outTrack, s.pitchRatio, 0.05, lag);
        if (stats.frames < 20)
            continue;
        relative.push_back(stats.median / s.pitchRatio);
        within += stats.fractionWithin * stats.frames;
        frames += stats.frames;
    }
    if (relative.empty())
        return {0.0, 0.0};
    std::nth_element(relative.begin(), relative.begin() + static_cast<long>(relative.size() / 2),
                     relative.end());
    return {relative[relative.size() / 2], frames > 0 ? within / frames : 0.0};
}
} // namespace

int main(int argc, char** argv)
{
    int minutes = 60;
    bool paced = true;
    double speed = 1.0;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--minutes" && i + 1 < argc)
            minutes = std::max(1, std::atoi(argv[++i]));
        else if (a == "--unpaced")
            paced = false;
        else if (a == "--speed" && i + 1 < argc && std::atof(argv[i + 1]) > 0.0)
            speed = std::atof(argv[++i]);
        else
        {
            std::fprintf(stderr, "usage: vocalith-soak [--minutes N] [--speed X | --unpaced]\n");
            return 2;
        }
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const auto voice = speechLoop();
    // The desktop app's processor: whatever block lengths the device sends.
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
    TransvoxAudioProcessor p;
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    p.setPlayConfigDetails(2, 2, sampleRate, preparedBlock);
    p.prepareToPlay(sampleRate, preparedBlock);
    juce::MemoryBlock savedState;
    p.getStateInformation(savedState);

    const long startRss = statusKilobytes("VmRSS:");
    std::printf("soak: %d min of speech, %s (x%.1f); resident memory at start %ld kB\n", minutes,
                paced ? "paced" : "unpaced", paced ? speed : 0.0, startRss);
    std::printf("minute  blocks  non-finite  dry-frames  f0-ratio/asked  within-5%%  rss-kB  peak-rss-kB\n");
    std::fflush(stdout);

    std::atomic<long> samplesDone{0};
    std::atomic<bool> finished{false};
    std::mutex segmentsLock;
    std::vector<Segment> segments{{0, 0, 1.0f}};

    std::thread audio(
        [&]
        {
            using Clock = std::chrono::steady_clock;
            juce::AudioBuffer<float> buffer(2, preparedBlock);
            juce::MidiBuffer midi;
            Minute minute;
            minute.input.reserve(61 * sampleRate);
            minute.output.reserve(61 * sampleRate);
            long nonFinite = 0, blocks = 0;
            long position = 0;
            auto due = Clock::now();
            for (int m = 1; m <= minutes; ++m)
            {
                const long minuteEnd = static_cast<long>(m) * 60 * sampleRate;
                while (position < minuteEnd)
                {
                    // The device's block length changes every ~2 s.
                    const int n = blockLengths[(position / (2 * sampleRate)) % std::size(blockLengths)];
                    buffer.setSize(2, n, false, false, true);
                    for (int i = 0; i < n; ++i)
                    {
                        const float s = voice[static_cast<std::size_t>(position + i) % voice.size()];
                        buffer.setSample(0, i, s);
                        buffer.setSample(1, i, s); // a stereo microphone: the voice on both sides
                        minute.input.push_back(s);
                    }
                    p.processBlock(buffer, midi);
                    for (int i = 0; i < n; ++i)
                    {
                        const float y = buffer.getSample(0, i);
                        if (!std::isfinite(y) || !std::isfinite(buffer.getSample(1, i)))
                            ++nonFinite;
                        minute.output.push_back(std::isfinite(y) ? y : 0.0f);
                    }
                    position += n;
                    ++blocks;
                    samplesDone.store(position, std::memory_order_relaxed);
                    if (paced)
                    {
                        due += std::chrono::microseconds(static_cast<long>(1e6 * n / sampleRate / speed));
                        std::this_thread::sleep_until(due);
                    }
                }
                std::vector<Segment> known;
                {
                    std::lock_guard<std::mutex> guard(segmentsLock);
                    known = segments;
                }
                known.back().end = position;
                const long dry = voiceanalysis::dryFrames(minute.input, minute.output, sampleRate);
                const auto [ratio, within] = f0Ratio(minute, known);
                std::printf("%6d  %6ld  %10ld  %10ld  %14.4f  %8.1f%%  %6ld  %11ld\n", m, blocks, nonFinite,
                            dry, ratio, 100.0 * within, statusKilobytes("VmRSS:"), statusKilobytes("VmHWM:"));
                std::fflush(stdout);
                minute.input.clear();
                minute.output.clear();
                minute.firstSample = position;
                blocks = 0;
                nonFinite = 0;
                // The analysis took time: catch up rather than fall behind for good.
                due = Clock::now();
            }
            finished = true;
        });

    // The user: one action every two seconds.
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Pitch values away from the middle: the converted voice never matches the dry one.
    const float pitches[] = {0.0f, 0.15f, 0.75f, 0.9f, 1.0f, 0.3f};
    int quality = 0;
    for (long action = 0; !finished.load(); ++action)
    {
        // Every two seconds of speech.
        std::this_thread::sleep_for(std::chrono::milliseconds(paced ? static_cast<long>(2000 / speed) : 200));
        if (finished.load())
            break;
        auto* engine = p.getEngine();
        switch (action % 6)
        {
        case 0:
        {
            quality = (quality + 1) % 6;
            setParameter(p, definitions::quality.id, static_cast<float>(quality));
            const std::lock_guard<std::mutex> lock(p.getEngineLock());
            p.rebuildEngine();
            break;
        }
        case 1:
        {
            const float pitch = pitches[static_cast<std::size_t>(action / 6) % std::size(pitches)];
            setParameter(p, definitions::pitch.id, pitch);
            if (engine != nullptr)
                engine->setPitchRatio(parameterToRatio(pitch));
            const long at = samplesDone.load();
            std::lock_guard<std::mutex> guard(segmentsLock);
            segments.back().end = at;
            segments.push_back({at, at, parameterToRatio(pitch)});
            // Older segments than the current minute are of no use any more.
            if (segments.size() > 200)
                segments.erase(segments.begin(), segments.begin() + 100);
            break;
        }
        case 2:
            if (engine != nullptr)
                shiftCurveToProportion(engine->getCurve(), 0.3f + 0.4f * unit(rng));
            break;
        case 3:
        {
            const float decibels = -6.0f + 12.0f * unit(rng);
            setParameter(p, definitions::gain.id, decibels);
            p.setGain(decibels);
            break;
        }
        case 4:
            p.getStateInformation(savedState);
            p.setStateInformation(savedState.getData(), static_cast<int>(savedState.getSize()));
            break;
        default:
            if (engine != nullptr)
            {
                auto& curve = engine->getCurve();
                {
                    auto edit = curve.editPoints();
                    edit.points().back()->y = 0.3f + 0.4f * unit(rng);
                }
                curve.requestRebuild();
            }
            break;
        }
    }
    audio.join();
    std::printf("resident memory at start %ld kB, at end %ld kB, peak %ld kB\n", startRss,
                statusKilobytes("VmRSS:"), statusKilobytes("VmHWM:"));
    return 0;
}

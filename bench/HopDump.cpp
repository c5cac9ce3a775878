// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// hop-dump [--quality N] [--pitch R] [--formant R] [--low-latency] FILE: runs
// a recording through the engine with refined marks and prints one row per
// hop: its time in the input, the detector's F0 and voicing, its peak count
// and level, the F0 the marks last matched, the grain in use, the output
// hop's level, whether the marks count as a voice (grains repeated) or as
// noise (standard grains played once), and the F0 the synthesis marks give
// the output, how well the latest analysis mark matched the one before, the
// input's hiss share, the hop's synthesis marks, and whether its grains were
// played once (noise). The detector's whisper threshold is the processor's default.
// Joined with conversion-check --frames (shifted by the measured delay) it
// shows which stage a fault starts in.
// --marks prints a row per synthesis mark instead: when the centre of its
// grain leaves the engine (seconds of output), the spacing from the mark
// before (ms), the grain's half-length and whether the marks count as a voice;
// the spacing's hop-to-hop changes are the jitter the output's pulses carry.
#include "engine/EngineConfig.h"
#include "engine/VoiceEngine.h"
#include "processor/AudioFileReading.h"
#include "processor/ParameterDefinitions.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace vocalith;

namespace
{
double levelDb(const float* x, int count)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(sum / std::max(1, count) + 1e-15);
}
// One row per synthesis mark of the last hop, whose output starts at device
// sample `hopStart`; `lastMark` carries the previous mark's time (s) across hops.
void printMarks(const GrainSynthesizer& synthesizer, double hopStart, int hop, double rate, double& lastMark)
{
    // The hop's output samples at the internal rate map linearly onto its device samples.
    const double perOutput =
        hop / (static_cast<double>(synthesizer.getBlockLength()) * synthesizer.getStretch());
    const int halfLength = synthesizer.getGrainHalfLength();
    const int centre = synthesizer.getGrainCentreAfterMark();
    for (int k = 0; k < synthesizer.getSynthesisMarkCount(); ++k)
    {
        const double mark = (hopStart + synthesizer.getSynthesisMark(k) * perOutput) / rate;
        std::printf("%.5f\t%.3f\t%.2f\t%d\t%.1f\n", mark + centre * perOutput / rate,
                    lastMark >= 0.0 ? 1000.0 * (mark - lastMark) : 0.0,
                    1000.0 * halfLength * perOutput / rate, synthesizer.hasVoicedMarks() ? 1 : 0,
                    synthesizer.getMatchedF0());
        lastMark = mark;
    }
}
} // namespace

int main(int argc, char** argv)
{
    EngineSettings settings;
    settings.quality = 3.0f;
    settings.pitchRatio = 2.0f;
    settings.refinedPitch = true;
    std::string path;
    bool marks = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--quality" && i + 1 < argc)
            settings.quality = std::stof(argv[++i]);
        else if (a == "--pitch" && i + 1 < argc)
            settings.pitchRatio = std::stof(argv[++i]);
        else if (a == "--formant" && i + 1 < argc)
            settings.formantRatio = std::stof(argv[++i]);
        else if (a == "--low-latency")
            settings.lowLatency = true;
        else if (a == "--marks")
            marks = true;
        else
            path = a;
    }
    if (path.empty())
    {
        std::fprintf(
            stderr,
            "usage: hop-dump [--quality N] [--pitch R] [--formant R] [--low-latency] [--marks] FILE\n");
        return 2;
    }
    const auto recording = readLeftChannel(juce::File::getCurrentWorkingDirectory().getChildFile(path));
    if (!recording)
    {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    settings.sampleRate = recording->sampleRate;
    VoiceEngine engine(makeEngineConfig(settings));
    // As the processor sets it, so that the rows describe what conversion-check renders.
    engine.getDetector().setZeroCrossThreshold(definitions::zerocrossThreshold.defaultValue);
    const int hop = engine.getHop();
    const int factor = engine.getOversamplingFactor();
    std::vector<float> out(static_cast<std::size_t>(hop));
    double lastMark = -1.0;
    if (marks)
        std::printf("grainTime\tspacingMs\tgrainHalfMs\tmarksVoiced\tmatchedF0\n");
    else
        std::printf(
            "time\tdetectorF0\tunvoiced\tpeaks\tlevel\tmatchedF0\tgrainHalfMs\tstretch\toutDb\tmarksVoiced\t"
            "outputF0\tmatch\thiss\tmarks\tplayedOnce\n");
    const auto& samples = recording->samples;
    for (std::size_t start = 0; start + static_cast<std::size_t>(hop) <= samples.size();
         start += static_cast<std::size_t>(hop))
    {
        engine.process(samples.data() + start, out.data(), hop);
        const auto& detector = engine.getDetector();
        const auto& synthesizer = engine.getSynthesizer();
        if (marks)
        {
            printMarks(synthesizer, static_cast<double>(start), hop, recording->sampleRate, lastMark);
            continue;
        }
        std::printf("%.4f\t%.1f\t%d\t%d\t%.1f\t%.1f\t%.2f\t%.3f\t%.1f\t%d\t%.1f\t%.3f\t%.3f\t%d\t%d\n",
                    static_cast<double>(start + static_cast<std::size_t>(hop)) / recording->sampleRate,
                    detector.getF0Estimate(), detector.isUnvoiced() ? 1 : 0, detector.getPeakCount(),
                    detector.getLevel(), synthesizer.getMatchedF0(),
                    1000.0 * synthesizer.getGrainHalfLength() / (recording->sampleRate * factor),
                    synthesizer.getStretch(), levelDb(out.data(), hop), synthesizer.hasVoicedMarks() ? 1 : 0,
                    synthesizer.getSynthesisF0() * synthesizer.getStretch(),
                    synthesizer.getLatestSimilarity(), synthesizer.getHissShare(),
                    synthesizer.getSynthesisMarkCount(), synthesizer.playsGrainsOnce() ? 1 : 0);
    }
    return 0;
}

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Helper of the external-host test (tools/test-plugins.sh), which plays speech
// through our LV2 plug-in inside jalv on a JACK server:
//   lv2-preset BLOCK DIR          turns a saved state block into an LV2 state
//                                 folder that `jalv -l DIR` loads
//   pad IN OUT BEFORE AFTER       adds silence (seconds) around a recording,
//                                 since jack-play drops its first block
//   check-voice IN OUT RATIO      passes when OUT is IN converted with its F0
//                                 raised by RATIO, without dry stretches
#include "plugins/HostedPlugin.h"
#include "processor/AudioFileReading.h"
#include "support/VoiceAnalysis.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cstdio>
#include <optional>

using namespace vocalith;

namespace
{
int writeLv2Preset(const juce::File& blockFile, const juce::File& folder)
{
    juce::MemoryBlock block;
    if (!blockFile.loadFileAsData(block) || block.getSize() == 0 || !folder.createDirectory())
    {
        std::fprintf(stderr, "cannot read %s or create %s\n", blockFile.getFullPathName().toRawUTF8(),
                     folder.getFullPathName().toRawUTF8());
        return 2;
    }
    const juce::String manifest =
        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
        "<state.ttl>\n    a pset:Preset ;\n    lv2:appliesTo <" VOCALITH_LV2_URI "> ;\n"
        "    rdfs:seeAlso <state.ttl> .\n";
    const bool written = folder.getChildFile("manifest.ttl").replaceWithText(manifest) &&
                         folder.getChildFile("state.ttl").replaceWithText(hosting::lv2StateTurtle(block, ""));
    return written ? 0 : 2;
}

int pad(const juce::File& in, const juce::File& out, double before, double after)
{
    const auto audio = readLeftChannel(in);
    if (!audio)
        return 2;
    juce::AudioBuffer<float> buffer(
        1, static_cast<int>(audio->samples.size() + (before + after) * audio->sampleRate));
    buffer.clear();
    buffer.copyFrom(0, static_cast<int>(before * audio->sampleRate), audio->samples.data(),
                    static_cast<int>(audio->samples.size()));
    out.deleteFile();
    auto stream = out.createOutputStream();
    if (stream == nullptr)
        return 2;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        juce::WavAudioFormat().createWriterFor(stream.get(), audio->sampleRate, 1, 24, {}, 0));
    if (writer == nullptr)
        return 2;
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples()) ? 0 : 2;
}

int checkVoice(const juce::File& inFile, const juce::File& outFile, double ratio)
{
    const auto in = readLeftChannel(inFile);
    const auto out = readLeftChannel(outFile);
    if (!in || !out || in->sampleRate != out->sampleRate)
    {
        std::fprintf(stderr, "cannot read both recordings at one rate\n");
        return 2;
    }
    const int rate = static_cast<int>(in->sampleRate);
    const double lag = voiceanalysis::bestLagSeconds(in->samples, out->samples, rate, 1.0);
    const auto skip = static_cast<std::size_t>(std::max(0.0, lag) * rate);
    if (skip >= out->samples.size())
        return 1;
    const std::vector<float> aligned(out->samples.begin() + static_cast<std::ptrdiff_t>(skip),
                                     out->samples.end());
    const auto inTrack = voiceanalysis::f0Track(in->samples, rate, 0.01, 65.0f, 1000.0f);
    const auto outTrack = voiceanalysis::f0Track(aligned, rate, 0.01, 65.0f, 1200.0f);
    const auto converted = voiceanalysis::compareF0(inTrack, outTrack, ratio, 0.05, 0);
    const auto dry = voiceanalysis::compareF0(inTrack, outTrack, 1.0, 0.05, 0);
    std::printf(
        "delay %.1f ms, %d voiced frames, F0 ratio %.3f, %.0f%% within 5%% of x%.2f, %.1f%% at the input's "
        "F0\n",
        lag * 1000.0, converted.frames, converted.median, converted.fractionWithin * 100.0, ratio,
        dry.fractionWithin * 100.0);
    // A ratio of 1 asks for the voice at its own pitch (a bypassed plug-in).
    const bool pass = converted.frames > 100 && std::abs(converted.median / ratio - 1.0) < 0.03 &&
                      converted.fractionWithin > 0.6 && (ratio == 1.0 || dry.fractionWithin < 0.1);
    return pass ? 0 : 1;
}

int usage()
{
    std::fprintf(stderr, "usage: vocalith_host_probe lv2-preset BLOCK DIR | pad IN OUT BEFORE AFTER | "
                         "check-voice IN OUT RATIO\n");
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    const juce::StringArray args(argv + 1, argc - 1);
    const auto file = [&](int i) { return juce::File::getCurrentWorkingDirectory().getChildFile(args[i]); };
    if (args.size() == 3 && args[0] == "lv2-preset")
        return writeLv2Preset(file(1), file(2));
    if (args.size() == 5 && args[0] == "pad")
        return pad(file(1), file(2), args[3].getDoubleValue(), args[4].getDoubleValue());
    if (args.size() == 4 && args[0] == "check-voice")
        return checkVoice(file(1), file(2), args[3].getDoubleValue());
    return usage();
}

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The latency the processor reports to its host is the delay of the converted
// voice: a host aligns tracks by it, and bypass delays the dry voice by it.
#include "processor/ParameterDefinitions.h"
#include "processor/TransvoxAudioProcessor.h"
#include "support/ProcessorTestSupport.h"
#include "support/TestData.h"
#include "support/VoiceAnalysis.h"

#include <gtest/gtest.h>

namespace
{
constexpr int rate = 48000;
constexpr int hostBlock = 128;

// The whole output, the hop queue's delay included, as a host receives it.
std::vector<float> convertAsAHost(TransvoxAudioProcessor& processor, const std::vector<float>& voice)
{
    juce::AudioBuffer<float> buffer(2, hostBlock);
    juce::MidiBuffer midi;
    std::vector<float> out;
    for (std::size_t start = 0; start + hostBlock <= voice.size(); start += hostBlock)
    {
        buffer.clear();
        buffer.copyFrom(0, 0, voice.data() + start, hostBlock);
        processor.processBlock(buffer, midi);
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + hostBlock);
    }
    return out;
}
} // namespace

// Low latency places every grain at the same delay, whatever the voice's
// period: the delay of real speech is the reported one at every Quality.
TEST(ReportedLatency, LowLatencyDelaysRealSpeechByWhatItReportsAtEveryQuality)
{
    // The whole recording: a few seconds of it can move the envelopes' lag by a millisecond.
    auto voice = testdata::readPcm16Wav("en_male_ptdb_M01_sa1.wav").samples;
    voice.resize(voice.size() + rate / 4, 0.0f);
    for (int quality = 0; quality <= 5; ++quality)
    {
        TransvoxAudioProcessor processor;
        processor.setLowLatency(true);
        processortest::setValue(processor, definitions::quality.id, static_cast<float>(quality));
        processor.getValueTreeState()
            .getParameter(definitions::pitch.id)
            ->setValueNotifyingHost(ratioToParameter(1.5f));
        processortest::prepare(processor, rate, hostBlock);
        const double reportedMs = 1000.0 * processor.getLatencySamples() / rate;
        const double measuredMs =
            1000.0 * voiceanalysis::bestLagSeconds(voice, convertAsAHost(processor, voice), rate, 0.2);
        std::printf("Quality %d: reported %.1f ms, measured %.1f ms\n", quality, reportedMs, measuredMs);
        EXPECT_NEAR(measuredMs, reportedMs, 2.0) << "Quality " << quality;
    }
}

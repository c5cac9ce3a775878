// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/VoiceRenderer.h"

#include "processor/FactoryVoices.h"
#include "processor/FormantCurveShift.h"
#include "processor/ParameterDefinitions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace vocalith
{
namespace
{
// Converts recordings offline by driving one processor through its whole life: the constructor
// configures and prepares it, processBlock() cuts the input into blocks, convert() runs each of
// them, and finish() flushes what is still queued. Two running counts tie these together: fed
// grows with real input, emitted with output handed over, and finish() feeds silence until they
// meet. Call processBlock() as often as needed, then finish() at the end, as renderVoice() does.
// The constructor does not call RenderSettings::validate(), so callers must check the settings
// first.
struct Range
{
    const char* option;
    float minimum;
    float maximum;
};

// An unset value passes, and both limits are inclusive: a pitch of 2.0 is accepted, 2.1 gets a
// message. NaN and infinity are refused.
std::string checkRange(const std::optional<float>& value, const Range& range)
{
    if (!value.has_value())
        return {};
    if (std::isfinite(*value) && *value >= range.minimum && *value <= range.maximum)
        return {};
    return std::string(range.option) + " must lie between " + juce::String(range.minimum).toStdString() +
           " and " + juce::String(range.maximum).toStdString() + ", got " +
           juce::String(*value).toStdString();
}
} // namespace

std::string RenderSettings::validate() const
{
    // The order of the rows decides which message comes back when several values are wrong: with
    // pitch 3 and quality 9, only pitch is reported.
    const std::pair<const std::optional<float>*, Range> checks[] = {
        {&pitchRatio, {"pitch", 0.75f, 2.0f}},
        {&formantRatio, {"formant", 0.75f, 2.0f}},
        {&gainDecibels, {"gain", definitions::gain.minimum, definitions::gain.maximum}},
        {&quality, {"quality", 0.0f, 5.0f}},
        {&f0Low, {"f0-low", definitions::detectionHzLow.minimum, definitions::detectionHzLow.maximum}},
        {&f0High, {"f0-high", definitions::detectionHzHigh.minimum, definitions::detectionHzHigh.maximum}},
        {&noiseGateDecibels,
         {"noise-gate", definitions::noisegateThreshold.minimum, definitions::noisegateThreshold.maximum}},
        {&zerocrossThreshold, {"whisper-threshold", 0.0f, 100.0f}},
    };
    for (const auto& [value, range] : checks)
        if (auto message = checkRange(*value, range); !message.empty())
            return message;
    if (!voice.empty() && findFactoryVoice(voice) == nullptr)
        return "no voice named \"" + voice + "\" (the voices: " + factoryVoiceNames() + ")";
    // The lower limit also protects the loop in processBlock(), which steps by blockSize and would
    // not end with 0.
    if (blockSize < 16 || blockSize > 16384)
        return "block-size must lie between 16 and 16384, got " + std::to_string(blockSize);
    return {};
}

VoiceRenderer::VoiceRenderer(double sampleRate, const RenderSettings& settings,
                             const juce::MemoryBlock* state)
    : processor(std::make_unique<TransvoxAudioProcessor>()), blockSize(settings.blockSize),
      buffer(2, settings.blockSize)
{
    // Faster than real time: every change in force at a defined sample.
    processor->setNonRealtime(true);
    if (state != nullptr)
        processor->setStateInformation(state->getData(), static_cast<int>(state->getSize()));
    // A name that matches no factory voice is passed over silently here; validate() is what
    // reports it.
    if (const auto* voice = findFactoryVoice(settings.voice); voice != nullptr && !settings.voice.empty())
        applyFactoryVoice(*processor, *voice);
    applyParameters(settings);

    processor->setPlayConfigDetails(2, 2, sampleRate, blockSize);
    // blockSize is the largest block the processor is promised; convert() is given at most that
    // many samples, by processBlock() and finish() alike.
    processor->prepareToPlay(sampleRate, blockSize);

    // applyParameters() has set the formant parameter already; this moves the curve to the same
    // proportion. It comes before the wait, so that the wait looks at the table after the shift.
    if (settings.formantRatio.has_value())
    {
        // As the editor's Formant slider does: the curve carries the formant shift.
        const float proportion = ratioToParameter(*settings.formantRatio);
        shiftCurveToProportion(processor->getEngine()->getCurve(), proportion);
    }
    waitForCurveTable();
    // This many output samples are still to be discarded; convert() counts it down to zero.
    queueSamplesToDrop = processor->getQueueLatency();
}

void VoiceRenderer::setParameter(const char* id, float value)
{
    // The host interface takes values from 0 to 1, so the user's unit is converted by the
    // parameter's own range. The id must be one the tree knows, as getParameter() returns null for
    // others.
    auto* parameter = processor->getValueTreeState().getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

void VoiceRenderer::applyParameters(const RenderSettings& s)
{
    // These values are already in their parameters' units. Pitch and formant stay out of the table
    // because their ratios must pass through ratioToParameter() first.
    const std::pair<const std::optional<float>&, const char*> values[] = {
        {s.quality, definitions::quality.id},
        {s.f0Low, definitions::detectionHzLow.id},
        {s.f0High, definitions::detectionHzHigh.id},
        {s.noiseGateDecibels, definitions::noisegateThreshold.id},
        {s.zerocrossThreshold, definitions::zerocrossThreshold.id},
        {s.gainDecibels, definitions::gain.id},
    };
    for (const auto& [value, id] : values)
        if (value.has_value())
            setParameter(id, *value);
    if (s.pitchRatio.has_value())
        setParameter(definitions::pitch.id, ratioToParameter(*s.pitchRatio));
    if (s.refinedPitchTracking.has_value())
        processor->setRefinedPitchTracking(*s.refinedPitchTracking);
    if (s.lowLatency.has_value())
        processor->setLowLatency(*s.lowLatency);
    if (s.formantRatio.has_value())
        setParameter(definitions::formant.id, ratioToParameter(*s.formantRatio));
}

void VoiceRenderer::waitForCurveTable()
{
    // The engine reads the curve directly until its table is ready; waiting
    // makes a conversion repeatable sample for sample.
    auto& table = processor->getEngine()->getCurve().getTable();
    // Gives up after ten seconds and lets the conversion go on without the table.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!table.isReady() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int VoiceRenderer::processBlock(const float* left, const float* right, float* out, int n)
{
    int written = 0;
    for (int done = 0; done < n; done += blockSize)
    {
        // With blocks of 512, a run of 1200 samples is split into 512, 512 and 176. Input advances
        // by done but output by written, which lags while samples are being dropped.
        const int m = std::min(blockSize, n - done);
        fed += m;
        written += convert(left + done, right != nullptr ? right + done : nullptr, out + written, m);
    }
    return written;
}

int VoiceRenderer::convert(const float* left, const float* right, float* out, int n)
{
    // Exactly n samples: the queue counts every sample it is given.
    juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), 2, n);
    // The block shares memory with buffer, which still holds the previous output; without
    // clearing, that would be heard as right input when right is null.
    block.clear();
    block.copyFrom(0, 0, left, n);
    if (right != nullptr)
        block.copyFrom(1, 0, right, n);
    processor->processBlock(block, midi);
    // The drop can span several blocks: with 700 to drop and blocks of 512, the first call returns
    // 0 samples and the second drops 188 and returns 324.
    const int dropped = std::min(queueSamplesToDrop, n);
    queueSamplesToDrop -= dropped;
    // Processing was done in place, and only the left channel of the result is handed on.
    std::copy_n(block.getReadPointer(0) + dropped, n - dropped, out);
    emitted += n - dropped;
    return n - dropped;
}

std::vector<float> VoiceRenderer::finish()
{
    std::vector<float> rest;
    const std::vector<float> silence(static_cast<std::size_t>(blockSize), 0.0f);
    std::vector<float> out(static_cast<std::size_t>(blockSize));
    // convert() raises emitted but not fed, so the silence does not move the goal. For 100 samples
    // of input, 256 to drop and blocks of 512, the passes here yield 0, 44 and 56 samples, 100 in
    // all.
    while (emitted < fed)
    {
        const int wanted = static_cast<int>(std::min<long long>(blockSize, fed - emitted));
        const int got = convert(silence.data(), nullptr, out.data(), wanted);
        rest.insert(rest.end(), out.begin(), out.begin() + got);
    }
    emitted = fed;
    return rest;
}

std::vector<float> renderVoice(const std::vector<float>& voice, double sampleRate,
                               const RenderSettings& settings)
{
    VoiceRenderer renderer(sampleRate, settings);
    // processBlock() and finish() together return exactly as many samples as went in, so the final
    // copy fills this vector to its end. An empty recording gives an empty result.
    std::vector<float> out(voice.size());
    const auto block = static_cast<std::size_t>(renderer.getBlockSize());
    std::size_t written = 0;
    for (std::size_t start = 0; start < voice.size(); start += block)
    {
        const auto n = static_cast<int>(std::min(block, voice.size() - start));
        written += static_cast<std::size_t>(
            renderer.processBlock(voice.data() + start, nullptr, out.data() + written, n));
    }
    const auto rest = renderer.finish();
    std::copy(rest.begin(), rest.end(), out.begin() + static_cast<std::ptrdiff_t>(written));
    return out;
}
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/VoiceEngine.h"

#include "common/Contract.h"
#include "common/VectorOps.h"
#include "engine/ParameterRatio.h"
#include "vkit/SIMDTransform.h"

#include <algorithm>
#include <cmath>

namespace vocalith
{
namespace
{
// Size of the synthesis output buffer, in oversampled samples. The ceiling is taken per hop,
// before the oversampling factor multiplies it, so a fraction is rounded up and not lost: hop 10,
// ratio 1.25 and order 1 give 2 * 13 = 26, not 25.
std::size_t synthesizedLength(const EngineConfig& c)
{
    const auto perHop = static_cast<std::size_t>(std::ceil(static_cast<float>(c.hop) * c.outputRatioMax));
    return static_cast<std::size_t>(1 << c.oversamplingOrder) * perHop;
}

// Stage inputs must stay finite: one NaN or infinity inside a recursive
// filter or the overlap-add accumulator would stay there for good.
// The curve's value is a formant amount in 0..1; a curve damaged outside that
// (a hand-edited state) must not stretch the synthesizer past the ratio
// bounds its buffers are sized for. NaN means no shift.
float formantAmount(float v)
{
    // NaN has to be caught first: std::clamp only compares, so it would hand NaN through.
    if (std::isnan(v))
        return 0.5f;
    return std::clamp(v, 0.0f, 1.0f);
}

GrainSynthesizer::Parameters synthesizerParameters(const EngineConfig& c)
{
    // The synthesizer works on oversampled blocks, so hop and rate scale by the same factor: hop
    // 64 at 44100 Hz with order 2 becomes blocks of 256 at 176400 Hz.
    const int factor = 1 << c.oversamplingOrder;
    GrainSynthesizer::Parameters p;
    p.blockLength = factor * c.hop;
    p.markDelay = markDelayOf(c);
    p.shortGrainHalfLength = shortGrainHalfLengthOf(c);
    p.internalRate = static_cast<float>(factor) * static_cast<float>(c.sampleRate);
    p.synthesisRatioMin = c.synthesisRatioMin;
    p.synthesisRatioMax = c.synthesisRatioMax;
    p.f0Range = c.f0Range;
    return p;
}

// The detector analyses the hop before oversampling, so it gets the plain sample rate, unlike the
// synthesizer.
PitchDetector::Parameters detectorParameters(const EngineConfig& c)
{
    return {c.baseOrder, c.extraOrder, c.sampleRate, c.f0Range};
}

void copyFinite(const float* source, float* destination, int n)
{
    for (int i = 0; i < n; ++i)
        destination[i] = std::isfinite(source[i]) ? source[i] : 0.0f;
}
} // namespace

// The curve's table has four times 2^baseOrder entries, capped at 2^14: base order 10 gives 4096,
// 13 gives 16384. An inverted F0 range collapses to a zero span in logHighest, which
// pitchPosition() copes with.
VoiceEngine::VoiceEngine(const EngineConfig& c)
    : config(c), blockSize(c.blockSize), baseOrder(c.baseOrder), tableOrder(std::min(c.baseOrder + 2, 14)),
      oversamplingOrder(c.oversamplingOrder), tableSize(1 << tableOrder), factor(1 << c.oversamplingOrder),
      hop(c.hop), sampleRate(c.sampleRate), f0Range(c.f0Range), logLowest(std::log10(c.f0Range.lowestHz)),
      logHighest(std::max(std::log10(c.f0Range.highestHz), std::log10(c.f0Range.lowestHz))),
      synthesisRatioMin(c.synthesisRatioMin), synthesisRatioMax(c.synthesisRatioMax),
      outputRatioMin(c.outputRatioMin), outputRatioMax(c.outputRatioMax), pitchRatio(c.pitchRatio),
      formantRatio(c.formantRatio), initialFormantRatio(c.formantRatio),
      hopBuffer(static_cast<std::size_t>(c.hop)),
      upsampledBuffer(static_cast<std::size_t>(factor) * static_cast<std::size_t>(c.hop)),
      synthesizedBuffer(synthesizedLength(c)), resampler({c.hop}), synthesizer(synthesizerParameters(c)),
      detector(detectorParameters(c)), oversampler({c.hop, c.oversamplingOrder, c.sampleRate}),
      curve(std::make_unique<vkit::WaveShaper<float>>(vkit::defaultCurvePoints()))
{
    // Taken from the current transform before setTransform() replaces it.
    const int chunkSize = curve->getTransform().getChunkSize();
    curve->setTransform(
        std::make_unique<vkit::detail::SIMDTransformLinear<float>>(&curve->getTable(), chunkSize));
    curve->setTableSize(static_cast<std::size_t>(tableSize));
    // Requested after the size is set, so that the rebuild is asked for with the final table size.
    curve->requestRebuild();
    updateMarkRatio();
    synthesizer.setStretch(c.formantRatio);
    synthesizer.setRefinedMarks(c.refinedPitch);
    detector.setHarmonicWhisperCheck(c.refinedPitch);
}

VoiceEngine::~VoiceEngine() = default;

void VoiceEngine::reset() noexcept
{
    hopBuffer.clear();
    upsampledBuffer.clear();
    synthesizedBuffer.clear();
    detector.reset();
    oversampler.reset();
    synthesizer.reset();
    resampler.reset();
    // Must precede updateMarkRatio(), which divides by the stored formant ratio.
    formantRatio.store(initialFormantRatio, std::memory_order_relaxed);
    updateMarkRatio();
    synthesizer.setStretch(initialFormantRatio);
}

void VoiceEngine::process(const float* input, float* output, int count) noexcept
{
    VOCALITH_ASSERT(count >= 0 && (count < hop || (input != nullptr && output != nullptr)));
    // Only whole hops are converted: count 150 with hop 64 gives 128, and the last 22 samples stay
    // untouched. A count below one hop does nothing, which is why null pointers are allowed then.
    const int whole = count - count % hop;
    for (int start = 0; start < whole; start += hop)
    {
        copyFinite(input + start, hopBuffer.data(), hop);
        processHop(hopBuffer.data());
        vec::copy(hopBuffer.data(), output + start, hop);
    }
}

void VoiceEngine::processHop(float* hopData) noexcept
{
    // The synthesizer has not seen this hop yet, so the F0 handed over stems from its earlier
    // hops. It must be set before analyse() runs.
    detector.setWaveformF0(synthesizer.getMatchedF0());
    const float f0 = detector.analyse(hopData, hop);

    if (factor == 1)
        vec::copy(hopData, upsampledBuffer.data(), hop);
    else
        oversampler.process(hopData, upsampledBuffer.data());

    // The order matters: the mark ratio is derived from the formant ratio, and the synthesizer
    // needs both before it renders this hop.
    updateFormant(f0);
    updateMarkRatio();

    int produced = 0;
    synthesizer.synthesize(upsampledBuffer.data(), f0, synthesizedBuffer.data(), produced,
                           !detector.isUnvoiced());

    // The synthesized length can change from hop to hop; the resampler is told only when it does.
    if (produced != resampler.getInputLength())
        resampler.setInputLength(produced);
    // Equal lengths need no interpolation, so the samples are copied straight through.
    if (resampler.getInputLength() == resampler.getOutputLength())
        vec::copy(synthesizedBuffer.data(), hopData, hop);
    else
        resampler.resample(synthesizedBuffer.data(), hopData);
}

float VoiceEngine::pitchPosition(float f0) const
{
    // With a range of 50 to 800 Hz, 200 Hz gives log10(4) / log10(16) = 0.5. An f0 of zero gives
    // minus infinity and ends at 0; a zero span gives an infinity or NaN, which the checks below
    // also bring into 0..1.
    float x = (std::log10(f0) - logLowest) / (logHighest - logLowest);
    if (!(x >= 0.0f)) // NaN too: the bottom of the axis
        x = 0.0f;
    if (x > 1.0f)
        x = 1.0f;
    return x;
}

void VoiceEngine::updateFormant(float f0) noexcept
{
    const float r = parameterToRatio(formantAmount(curve->valueAt(pitchPosition(f0))));
    // An unchanged ratio leaves the synthesizer's stretch alone.
    if (r == formantRatio.load(std::memory_order_relaxed))
        return;
    formantRatio.store(r, std::memory_order_relaxed);
    synthesizer.setStretch(r);
}

// The one place that writes the mark ratio: on the audio thread, from both
// ratios as they are now, so a pitch change racing a formant change is never lost.
void VoiceEngine::updateMarkRatio() noexcept
{
    // Stretch times mark ratio equals the pitch ratio: pitch 2.0 with formant 1.25 gives marks at
    // 1.6.
    const float ratio =
        pitchRatio.load(std::memory_order_relaxed) / formantRatio.load(std::memory_order_relaxed);
    if (ratio != synthesizer.getMarkRatio())
        synthesizer.setMarkRatio(ratio);
}

void VoiceEngine::setPitchRatio(float ratio) { pitchRatio.store(ratio, std::memory_order_relaxed); }
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/TransvoxAudioProcessor.h"

#include "editor/TransvoxAudioProcessorEditor.h"
#include "engine/VectorOps.h"
#include "processor/ParameterFactory.h"
#include "processor/StateBlock.h"
#include "vkit/CurveProperties.h"

#include <algorithm>
#include <cmath>

namespace
{

float gainFactor(float decibels) { return decibels > -100.0f ? std::pow(10.0f, decibels * 0.05f) : 0.0f; }
} // namespace

juce::AudioProcessor::BusesProperties TransvoxAudioProcessor::stereoBuses()
{
    return BusesProperties()
        .withInput("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput("Output", juce::AudioChannelSet::stereo(), true);
}

TransvoxAudioProcessor::TransvoxAudioProcessor()
    : juce::AudioProcessor(stereoBuses()), parameters(*this, nullptr, stateTreeType, createParameterLayout())
{
    // The framework would create the parameters' children in alphabetical
    // order; saved states list them in layout order.
    juce::ValueTree defaults(stateTreeType);
    keepParametersMissingFrom(defaults);
    defaults.setProperty(definitions::pitchTrackingId, definitions::pitchTrackingRefined, nullptr);
    parameters.replaceState(defaults);
    vec::initialise();
}

TransvoxAudioProcessor::~TransvoxAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout TransvoxAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(makeParameter(definitions::quality), makeParameter(definitions::detectionHzLow),
               makeParameter(definitions::detectionHzHigh), makeParameter(definitions::noisegateThreshold),
               makeParameter(definitions::zerocrossThreshold), makeParameter(definitions::gain),
               makeParameter(definitions::formant), makeParameter(definitions::pitch));
    return layout;
}

float TransvoxAudioProcessor::parameterValue(const char* id) const
{
    return parameters.getRawParameterValue(id)->load();
}

bool TransvoxAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == output;
}

void TransvoxAudioProcessor::prepareToPlay(double, int maximumExpectedSamplesPerBlock)
{
    blockSize = maximumExpectedSamplesPerBlock;
    dropoutFade.setParameters({getSampleRate() > 0.0 ? getSampleRate() : 48000.0, 3.0});
    // The host processes no block while it prepares us, so no engineLock here.
    notifyWillRebuild();
    rebuildEngine();
    notifyDidRebuild();
    updateHostLatency();
}

void TransvoxAudioProcessor::notifyWillRebuild()
{
    for (auto* listener : listeners)
        listener->processorWillRebuild();
}

void TransvoxAudioProcessor::notifyDidRebuild()
{
    for (auto* listener : listeners)
        listener->processorDidRebuild();
}

void TransvoxAudioProcessor::saveCurveToState()
{
    if (engine == nullptr)
        return;
    // copyState() flushes the live parameter values first: a plain copy of the
    // tree could hold values the tree has not caught up with yet, and replacing
    // the state with it would undo the user's latest changes.
    auto tree = parameters.copyState();
    vkit::writeCurveProperties(engine->getCurve().getPoints(), tree, definitions::waveShaperId);
    parameters.replaceState(tree);
}

void TransvoxAudioProcessor::rebuildEngine()
{
    EngineSettings settings;
    settings.detectionHzLow = parameterValue(definitions::detectionHzLow.id);
    settings.detectionHzHigh = parameterValue(definitions::detectionHzHigh.id);
    settings.quality = parameterValue(definitions::quality.id);
    settings.sampleRate = static_cast<double>(static_cast<int>(getSampleRate()));
    settings.blockSize = isPlugIn() ? nominalPlugInBlock(settings.sampleRate) : blockSize;
    settings.formantRatio = parameterToRatio(parameterValue(definitions::formant.id));
    settings.pitchRatio = parameterToRatio(parameterValue(definitions::pitch.id));
    settings.refinedPitch = usesRefinedPitchTracking();
    gain.store(parameterValue(definitions::gain.id), std::memory_order_relaxed);

    EngineConfig config = makeEngineConfig(settings);
    config.sampleRate = static_cast<float>(getSampleRate());

    saveCurveToState();

    auto newEngine = std::make_unique<VoiceEngine>(config);
    auto newAligner = std::make_unique<HopAligner>(config.hop);
    const int historyLength = inputHistoryLength(static_cast<int>(getSampleRate()));
    auto newSnapshot = std::make_unique<FloatBuffer>(static_cast<std::size_t>(historyLength));
    auto newRing = std::make_unique<SnapshotRing>(static_cast<std::size_t>(historyLength));
    engine = std::move(newEngine);
    hopAligner = std::move(newAligner);
    queueLatency.store(hopAligner->getLatency(), std::memory_order_relaxed);

    auto& detector = engine->getDetector();
    detector.setZeroCrossThreshold(static_cast<int>(parameterValue(definitions::zerocrossThreshold.id)));
    detector.setNoiseGateThreshold(parameterValue(definitions::noisegateThreshold.id));

    const auto savedPoints = vkit::readCurveProperties(parameters.state, definitions::waveShaperId);
    if (savedPoints.size() >= 2)
        engine->getCurve().setPoints(savedPoints);

    snapshot = std::move(newSnapshot);
    inputRing = std::move(newRing);
}

void TransvoxAudioProcessor::updateHostLatency()
{
    if (engine != nullptr)
        setLatencySamples(getQueueLatency() + engineFixedDelay(*engine));
}

int TransvoxAudioProcessor::engineFixedDelay(const VoiceEngine& engine)
{
    const auto& synthesizer = engine.getSynthesizer();
    const float factor = static_cast<float>(engine.getOversamplingFactor());
    const float internal = static_cast<float>(synthesizer.getMarkDelay() + synthesizer.getLongestPeriod());
    const float centreF0 = std::sqrt(engine.getLowestF0() * engine.getHighestF0());
    return static_cast<int>(std::lround(internal / factor + engine.getSampleRate() / centreF0));
}

bool TransvoxAudioProcessor::isPlugIn() const
{
    return wrapperType != wrapperType_Undefined && wrapperType != wrapperType_Standalone;
}

int TransvoxAudioProcessor::nominalPlugInBlock(double sampleRate)
{
    return 512 << rateExponent(static_cast<int>(sampleRate));
}

void TransvoxAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int inputChannels = getTotalNumInputChannels();
    const int outputChannels = getTotalNumOutputChannels();
    for (int channel = inputChannels; channel < outputChannels; ++channel)
        buffer.clear(channel, 0, buffer.getNumSamples());

    const int n = buffer.getNumSamples();
    if (buffer.getNumChannels() == 0 || n == 0)
        return;

    vec::scaleInPlace(buffer.getWritePointer(0), gainFactor(gain.load(std::memory_order_relaxed)), n);
    // A one-channel buffer is converted in place: each hop is read before it is written.
    float* converted = buffer.getNumChannels() > 1 ? buffer.getWritePointer(1) : buffer.getWritePointer(0);
    if (convertBlock(buffer, n))
        dropoutFade.passConverted(converted, n);
    else
        dropoutFade.replaceDropout(converted, n);

    if (buffer.getNumChannels() > 1)
        vec::copy(buffer.getReadPointer(1), buffer.getWritePointer(0), n);
}

bool TransvoxAudioProcessor::convertBlock(juce::AudioBuffer<float>& buffer, int n)
{
    std::unique_lock<std::mutex> lock(engineLock, std::try_to_lock);
    if (!lock.owns_lock() || engine == nullptr || inputRing == nullptr || hopAligner == nullptr)
        return false;

    const float* voice = buffer.getReadPointer(0);
    float* converted = buffer.getNumChannels() > 1 ? buffer.getWritePointer(1) : buffer.getWritePointer(0);
    try
    {
        inputRing->write(voice, n);
        hopAligner->process(*engine, voice, converted, n);
    }
    catch (...) // an exception must not leave the audio thread; the block counts as lost
    {
        return false;
    }
    return true;
}

FloatBuffer* TransvoxAudioProcessor::latestInput()
{
    if (inputRing != nullptr && snapshot != nullptr)
        inputRing->readInOrder(snapshot->data());
    return snapshot.get();
}

void TransvoxAudioProcessor::keepParametersMissingFrom(juce::ValueTree& tree)
{
    // A block without a parameter's child leaves that parameter as it is; the
    // framework would otherwise reset it to its default.
    for (auto* parameter : getParameters())
    {
        const auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        if (ranged == nullptr || tree.getChildWithProperty("id", ranged->getParameterID()).isValid())
            continue;
        juce::ValueTree child("PARAM");
        child.setProperty("id", ranged->getParameterID(), nullptr);
        child.setProperty("value", ranged->convertFrom0to1(ranged->getValue()), nullptr);
        tree.appendChild(child, nullptr);
    }
}

bool TransvoxAudioProcessor::usesRefinedPitchTracking() const
{
    return parameters.state.getProperty(definitions::pitchTrackingId).toString() ==
           definitions::pitchTrackingRefined;
}

void TransvoxAudioProcessor::setRefinedPitchTracking(bool refined)
{
    parameters.state.setProperty(definitions::pitchTrackingId,
                                 refined ? definitions::pitchTrackingRefined : definitions::pitchTrackingClassic,
                                 nullptr);
}

juce::AudioProcessorEditor* TransvoxAudioProcessor::createEditor()
{
    return new TransvoxAudioProcessorEditor(*this);
}

void TransvoxAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    saveCurveToState();
    auto tree = parameters.copyState();
    tree.setProperty(definitions::parameterVersionId, definitions::parameterVersion, nullptr);
    parameters.replaceState(tree);

    const auto xml = parameters.copyState().createXml();
    destData = writeStateBlock(*xml);
}

void TransvoxAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto xml = parseStateBlock(data, sizeInBytes > 0 ? static_cast<std::size_t>(sizeInBytes) : 0);
    if (xml == nullptr)
        return;
    auto tree = juce::ValueTree::fromXml(*xml);
    removeNonFiniteParameterValues(tree);
    keepParametersMissingFrom(tree);
    if (!tree.hasProperty(definitions::pitchTrackingId))
        tree.setProperty(definitions::pitchTrackingId, definitions::pitchTrackingClassic, nullptr);
    parameters.replaceState(tree);
    if (engine != nullptr)
        putLoadedStateInForce();
}

void TransvoxAudioProcessor::putLoadedStateInForce()
{
    // Hosts restore a saved state into a prepared plug-in (an LV2 plug-in is
    // prepared when it is created). Without a rebuild the loaded settings
    // would wait for the next prepare, and the running curve would replace
    // the loaded one at the next save. A block without a curve keeps the
    // running curve, as a block without a parameter keeps that parameter.
    const auto loadedPoints = vkit::readCurveProperties(parameters.state, definitions::waveShaperId);
    if (loadedPoints.size() >= 2)
        engine->getCurve().setPoints(loadedPoints);
    notifyWillRebuild();
    {
        const std::lock_guard<std::mutex> lock(engineLock);
        rebuildEngine();
    }
    notifyDidRebuild();
    updateHostLatency();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new TransvoxAudioProcessor(); }

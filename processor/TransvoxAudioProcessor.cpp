// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/TransvoxAudioProcessor.h"

#include "engine/VectorOps.h"
#include "processor/ParameterFactory.h"
#include "processor/StateBlock.h"
#include "vkit/CurveProperties.h"

#include <algorithm>
#include <cmath>

namespace
{

juce::AudioProcessor::BusesProperties stereoBuses()
{
    return juce::AudioProcessor::BusesProperties()
        .withInput("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput("Output", juce::AudioChannelSet::stereo(), true);
}

float gainFactor(float decibels)
{
    return decibels > -100.0f ? std::pow(10.0f, decibels * 0.05f) : 0.0f;
}
} // namespace

TransvoxAudioProcessor::TransvoxAudioProcessor()
    : juce::AudioProcessor(stereoBuses()), parameters(*this, nullptr, stateTreeType, createParameterLayout())
{
    vec::initialise();
}

TransvoxAudioProcessor::~TransvoxAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout TransvoxAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(makeParameter(parameters::quality), makeParameter(parameters::detectionHzLow),
               makeParameter(parameters::detectionHzHigh), makeParameter(parameters::noisegateThreshold),
               makeParameter(parameters::zerocrossThreshold), makeParameter(parameters::gain),
               makeParameter(parameters::formant), makeParameter(parameters::pitch));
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
    // The host processes no block while it prepares us, so no engineLock here.
    notifyWillRebuild();
    rebuildEngine();
    notifyDidRebuild();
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
    auto tree = parameters.state;
    vkit::writeCurveProperties(engine->getCurve().getPoints(), tree, parameters::waveShaperId);
    parameters.replaceState(tree.createCopy());
}

void TransvoxAudioProcessor::rebuildEngine()
{
    EngineSettings settings;
    settings.detectionHzLow = parameterValue(parameters::detectionHzLow.id);
    settings.detectionHzHigh = parameterValue(parameters::detectionHzHigh.id);
    settings.quality = parameterValue(parameters::quality.id);
    settings.blockSize = blockSize;
    settings.sampleRate = static_cast<double>(static_cast<int>(getSampleRate()));
    settings.formantRatio = parameterToRatio(parameterValue(parameters::formant.id));
    settings.pitchRatio = parameterToRatio(parameterValue(parameters::pitch.id));
    gain.store(parameterValue(parameters::gain.id), std::memory_order_relaxed);

    EngineConfig config = makeEngineConfig(settings);
    config.sampleRate = static_cast<float>(getSampleRate());

    saveCurveToState();

    auto newEngine = std::make_unique<VoiceEngine>(config);
    const int historyLength = inputHistoryLength(static_cast<int>(getSampleRate()));
    auto newSnapshot = std::make_unique<FloatBuffer>(static_cast<std::size_t>(historyLength));
    auto newRing = std::make_unique<RingBuffer>(static_cast<std::size_t>(historyLength));
    engine = std::move(newEngine);

    auto& detector = engine->getDetector();
    detector.setZeroCrossThreshold(static_cast<int>(parameterValue(parameters::zerocrossThreshold.id)));
    detector.setNoiseGateThreshold(parameterValue(parameters::noisegateThreshold.id));

    const auto savedPoints = vkit::readCurveProperties(parameters.state, parameters::waveShaperId);
    if (savedPoints.size() >= 2)
        engine->getCurve().setPoints(savedPoints);

    snapshot = std::move(newSnapshot);
    inputRing = std::move(newRing);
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
    convertBlock(buffer, n);

    if (buffer.getNumChannels() > 1)
        vec::copy(buffer.getReadPointer(1), buffer.getWritePointer(0), n);
}

void TransvoxAudioProcessor::convertBlock(juce::AudioBuffer<float>& buffer, int n)
{
    std::unique_lock<std::mutex> lock(engineLock, std::try_to_lock);
    if (!lock.owns_lock() || engine == nullptr || inputRing == nullptr)
        return;

    const float* voice = buffer.getReadPointer(0);
    inputRing->write(voice, n);
    // A one-channel buffer is converted in place: each hop is read before it is written.
    float* converted = buffer.getNumChannels() > 1 ? buffer.getWritePointer(1) : buffer.getWritePointer(0);
    engine->process(voice, converted, n);
}

FloatBuffer* TransvoxAudioProcessor::latestInput()
{
    if (inputRing != nullptr && snapshot != nullptr)
        inputRing->readInOrder(snapshot->data());
    return snapshot.get();
}

juce::AudioProcessorEditor* TransvoxAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor(*this);
}

void TransvoxAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    saveCurveToState();
    auto tree = parameters.state;
    tree.setProperty(parameters::parameterVersionId, parameters::parameterVersion, nullptr);
    parameters.replaceState(tree.createCopy());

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
    parameters.replaceState(tree);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new TransvoxAudioProcessor(); }

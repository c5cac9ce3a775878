// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/TransvoxAudioProcessor.h"

#include "common/VectorOps.h"
#include "processor/ParameterFactory.h"
#include "processor/StateBlock.h"

#include <algorithm>

namespace vocalith
{
namespace
{
constexpr int flowTimerMs = 10;

bool onMessageThread()
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager == nullptr || manager->isThisTheMessageThread();
}
} // namespace

juce::AudioProcessor::BusesProperties TransvoxAudioProcessor::stereoBuses()
{
    return BusesProperties()
        .withInput("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput("Output", juce::AudioChannelSet::stereo(), true);
}

TransvoxAudioProcessor::TransvoxAudioProcessor()
    : juce::AudioProcessor(stereoBuses()),
      parameters(*this, nullptr, stateTreeType, makeParameterLayout(wrapperType != wrapperType_LV2)),
      stateCodec(parameters), engines(*parameters.getRawParameterValue(definitions::pitch.id)),
      parameterFlow(parameters, controlLock, engines, [this] { applySettingsAndRebuild(); }),
      // Outside the parameter tree, so that saved states stay as they were.
      bypassParameter(new juce::AudioParameterBool(juce::ParameterID{"bypass", 1}, "Bypass", false)),
      audioPath(engines, *parameters.getRawParameterValue(definitions::gain.id), *bypassParameter)
{
    stateCodec.putDefaultsInForce();
    vec::initialise();
    addParameter(bypassParameter);
    startTimer(flowTimerMs);
}

TransvoxAudioProcessor::~TransvoxAudioProcessor()
{
    stopTimer();
    // A host may destroy the plug-in on a thread of its own: a timer callback
    // already running on the message thread finishes first.
    const std::lock_guard<std::recursive_mutex> control(controlLock);
}

void TransvoxAudioProcessor::setGain(float decibels)
{
    auto* parameter = parameters.getParameter(definitions::gain.id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(decibels));
}

void TransvoxAudioProcessor::addListener(ProcessorListener* listener)
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    listeners.push_back(listener);
    listenerCount = static_cast<int>(listeners.size());
}

void TransvoxAudioProcessor::removeListener(ProcessorListener* listener)
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
    listenerCount = static_cast<int>(listeners.size());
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
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    blockSize = maximumExpectedSamplesPerBlock;
    // Read here, on the thread that set it: the host's thread may set it again
    // while the message thread rebuilds, which reads this copy instead.
    preparedRate = getSampleRate();
    audioPath.prepare(preparedRate > 0.0 ? preparedRate : 48000.0, blockSize, steadyBlocks);
    rebuildFromAnyThread();
}

void TransvoxAudioProcessor::rebuildFromAnyThread()
{
    if (onMessageThread())
    {
        applySettingsAndRebuild();
        return;
    }
    if (!hasListeners())
    {
        // No view points into the engine: the host's thread may replace it.
        rebuildOutsideTheEngineLock();
        updateHostLatency();
        return;
    }
    // The editor's views belong to the message thread; until the rebuild runs
    // there, the running engine keeps converting.
    juce::MessageManager::callAsync(
        [weak = juce::WeakReference<TransvoxAudioProcessor>(this)]
        {
            if (weak != nullptr)
                weak->applySettingsAndRebuild();
        });
}

void TransvoxAudioProcessor::applySettingsAndRebuild()
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    notifyWillRebuild();
    rebuildOutsideTheEngineLock();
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

EngineSettings TransvoxAudioProcessor::currentEngineSettings() const
{
    EngineSettings settings;
    settings.detectionHzLow = parameterValue(definitions::detectionHzLow.id);
    settings.detectionHzHigh = parameterValue(definitions::detectionHzHigh.id);
    settings.quality = parameterValue(definitions::quality.id);
    settings.sampleRate = preparedRate > 0.0 ? preparedRate : 48000.0;
    // The hop never follows the device's block: a short block would shorten
    // the hop and cost accuracy, and the queue takes blocks of any length.
    settings.blockSize = nominalBlockForRate(settings.sampleRate);
    settings.formantRatio = parameterToRatio(parameterValue(definitions::formant.id));
    settings.pitchRatio = parameterToRatio(parameterValue(definitions::pitch.id));
    settings.refinedPitch = stateCodec.refinedPitchTracking();
    settings.lowLatency = stateCodec.lowLatency();
    return settings;
}

int TransvoxAudioProcessor::latencyOfSettings(bool lowLatency) const
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    auto settings = currentEngineSettings();
    settings.lowLatency = lowLatency;
    const EngineConfig config = makeEngineConfig(settings);
    return HopAligner::leadFor(std::max(config.hop, 1), steadyBlocks ? blockSize : 0) + engineDelayOf(config);
}

void TransvoxAudioProcessor::rebuildEngine() { installEngine(buildEngine()); }

void TransvoxAudioProcessor::rebuildOutsideTheEngineLock()
{
    // The audio thread goes on converting with the running engine while the
    // new one is built; the lock is held only to hand it over.
    auto newEngine = buildEngine();
    {
        const std::lock_guard<std::mutex> lock(engines.getLock());
        installEngine(std::move(newEngine));
    }
    engines.freeUnusedEngines(true);
}

double TransvoxAudioProcessor::latencyRate() const
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    return preparedRate > 0.0 ? preparedRate : 48000.0;
}

std::unique_ptr<VoiceEngine> TransvoxAudioProcessor::buildEngine()
{
    auto settings = currentEngineSettings();
    settings.sampleRate = preparedRate;
    EngineRecipe recipe;
    recipe.config = makeEngineConfig(settings);
    recipe.zeroCrossThreshold = static_cast<int>(parameterValue(definitions::zerocrossThreshold.id));
    recipe.noiseGateThreshold = parameterValue(definitions::noisegateThreshold.id);
    // A loaded curve waiting for its rebuild is newer than the running one.
    auto* running = engines.getNewest();
    if (running != nullptr && !stateCodec.isLoadedCurveWaiting())
        stateCodec.writeCurve(running->getCurve().getPoints());
    recipe.curve = stateCodec.curveInTree();
    return engines.build(recipe, preparedRate);
}

void TransvoxAudioProcessor::installEngine(std::unique_ptr<VoiceEngine> newEngine)
{
    parameterFlow.engineBuilt();
    stateCodec.loadedCurveInForce();
    // Before the engine: the audio thread sees both at the same block.
    audioPath.startNextEngineAtItsGain();
    engines.install(std::move(newEngine), preparedRate);
}

void TransvoxAudioProcessor::updateHostLatency()
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    const auto* engine = engines.getNewest();
    if (engine == nullptr)
        return;
    const int latency = getQueueLatency() + engineFixedDelay(*engine);
    audioPath.setLatency(latency);
    setLatencySamples(latency);
}

int TransvoxAudioProcessor::engineFixedDelay(const VoiceEngine& engine)
{
    return engineDelayOf(engine.getConfig());
}

bool TransvoxAudioProcessor::isPlugIn() const
{
    return wrapperType != wrapperType_Undefined && wrapperType != wrapperType_Standalone;
}

int TransvoxAudioProcessor::nominalPlugInBlock(double sampleRate) { return nominalBlockForRate(sampleRate); }

void TransvoxAudioProcessor::reset() { audioPath.requestReset(); }

void TransvoxAudioProcessor::setNonRealtime(bool offline) noexcept
{
    if (offline && !isNonRealtime())
        reset();
    juce::AudioProcessor::setNonRealtime(offline);
}

juce::AudioProcessorParameter* TransvoxAudioProcessor::getBypassParameter() const
{
    return wrapperType == wrapperType_LV2 ? nullptr : bypassParameter;
}

void TransvoxAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processAudio(buffer, false);
}

void TransvoxAudioProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processAudio(buffer, true);
}

void TransvoxAudioProcessor::processAudio(juce::AudioBuffer<float>& buffer, bool hostBypassed)
{
    const int inputChannels = getTotalNumInputChannels();
    const int outputChannels = getTotalNumOutputChannels();
    for (int channel = inputChannels; channel < outputChannels; ++channel)
        buffer.clear(channel, 0, buffer.getNumSamples());

    audioPath.forgetThePastIfAsked();
    const bool offline = isNonRealtime();
    if (offline)
        parameterFlow.putChangesInForceAtThisBlock(hasListeners());
    audioPath.process(buffer, hostBypassed, offline);
}

void TransvoxAudioProcessor::timerCallback()
{
    // A host call in progress on another thread may be replacing the engine:
    // the next tick catches up, and the message thread does not wait for it.
    const std::unique_lock<std::recursive_mutex> control(controlLock, std::try_to_lock);
    if (!control.owns_lock())
        return;
    // Rendering offline, the blocks put the changes in force where they see them.
    if (!isNonRealtime())
        parameterFlow.tick();
    // An engine handed over from goes off the audio thread's lock.
    engines.freeEnginesHandedOver();
}

FloatBuffer* TransvoxAudioProcessor::latestInput()
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    return engines.latestInput();
}

bool TransvoxAudioProcessor::usesRefinedPitchTracking() const
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    return stateCodec.refinedPitchTracking();
}

void TransvoxAudioProcessor::setRefinedPitchTracking(bool refined)
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    stateCodec.setRefinedPitchTracking(refined);
}

bool TransvoxAudioProcessor::usesLowLatency() const
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    return stateCodec.lowLatency();
}

void TransvoxAudioProcessor::setLowLatency(bool low)
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    stateCodec.setLowLatency(low);
}

juce::AudioProcessorEditor* TransvoxAudioProcessor::createEditor()
{
    // The editor reads the engine and registers as a listener before a host
    // thread's rebuild can replace the engine under it.
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    return editorFactory != nullptr ? editorFactory(*this) : nullptr;
}

void TransvoxAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    // The curve is read under the engine lock, which a rebuild holds. A
    // loaded curve waiting for its rebuild is in the tree already.
    std::vector<vkit::CurvePointData> points;
    bool engineExists = false;
    {
        const std::lock_guard<std::mutex> lock(engines.getLock());
        if (auto* engine = engines.getNewest(); engine != nullptr && !stateCodec.isLoadedCurveWaiting())
        {
            points = engine->getCurve().getPoints();
            engineExists = true;
        }
    }
    destData = stateCodec.save(engineExists ? &points : nullptr);
}

void TransvoxAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    if (stateCodec.load(data, sizeInBytes) && engines.getNewest() != nullptr)
        putLoadedStateInForce();
}

void TransvoxAudioProcessor::putLoadedStateInForce()
{
    // Hosts restore a saved state into a prepared plug-in (an LV2 plug-in is
    // prepared when it is created). Without a rebuild the loaded settings
    // would wait for the next prepare. Until the rebuild puts the loaded curve
    // in force (at once, or posted to the message thread while an editor
    // shows the running one), saves take it from the tree, not from the
    // running curve, which this thread must not touch.
    stateCodec.holdLoadedCurveForTheRebuild();
    parameterFlow.stateLoaded();
    rebuildFromAnyThread();
}
} // namespace vocalith

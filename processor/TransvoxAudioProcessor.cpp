// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/TransvoxAudioProcessor.h"

#include "common/VectorOps.h"
#include "processor/FormantCurveShift.h"
#include "processor/ParameterFactory.h"
#include "processor/StateBlock.h"
#include "vkit-editor/CurveProperties.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace vocalith
{
namespace
{
float gainFactor(float decibels) { return decibels > -100.0f ? std::pow(10.0f, decibels * 0.05f) : 0.0f; }

constexpr double gainRampSeconds = 0.02;
constexpr double rebuildSettleMs = 50.0;
constexpr int flowTimerMs = 10;
constexpr double handoverFadeMilliseconds = 10.0;
// Beyond its delay, a new engine's first output needs its pitch detector's
// window filled: heard only after this margin.
constexpr double warmUpMarginSeconds = 0.01;
// Offline, how long a block waits for the message thread or a curve table
// before it goes on without: a host whose message thread waits for its
// render must not hang.
constexpr int offlineWaitMs = 2000;
const char* const rebuildParameterIds[] = {
    definitions::quality.id, definitions::detectionHzLow.id, definitions::detectionHzHigh.id,
    definitions::noisegateThreshold.id, definitions::zerocrossThreshold.id};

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
      parameters(*this, nullptr, stateTreeType, createParameterLayout(wrapperType != wrapperType_LV2))
{
    // The framework would create the parameters' children in alphabetical
    // order; saved states list them in layout order.
    juce::ValueTree defaults(stateTreeType);
    keepParametersMissingFrom(defaults);
    defaults.setProperty(definitions::pitchTrackingId, definitions::pitchTrackingRefined, nullptr);
    defaults.setProperty(definitions::latencyId, definitions::latencyLow, nullptr);
    parameters.replaceState(defaults);
    vec::initialise();

    gainValue = parameters.getRawParameterValue(definitions::gain.id);
    pitchValue = parameters.getRawParameterValue(definitions::pitch.id);
    formantValue = parameters.getRawParameterValue(definitions::formant.id);
    // Outside the parameter tree, so that saved states stay as they were.
    bypassParameter = new juce::AudioParameterBool(juce::ParameterID{"bypass", 1}, "Bypass", false);
    addParameter(bypassParameter);
    builtWith = lastSeen = currentRebuildSettings();
    appliedFormant = formantValue->load();
    parameters.addParameterListener(definitions::formant.id, this);
    startTimer(flowTimerMs);
}

TransvoxAudioProcessor::~TransvoxAudioProcessor()
{
    stopTimer();
    // A host may destroy the plug-in on a thread of its own: a timer callback
    // already running on the message thread finishes first.
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    parameters.removeParameterListener(definitions::formant.id, this);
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

bool TransvoxAudioProcessor::RebuildSettings::operator==(const RebuildSettings& other) const
{
    return std::equal(std::begin(values), std::end(values), std::begin(other.values));
}

TransvoxAudioProcessor::RebuildSettings TransvoxAudioProcessor::currentRebuildSettings() const
{
    RebuildSettings settings;
    for (std::size_t i = 0; i < std::size(rebuildParameterIds); ++i)
        settings.values[i] = parameterValue(rebuildParameterIds[i]);
    return settings;
}

juce::AudioProcessorValueTreeState::ParameterLayout
TransvoxAudioProcessor::createParameterLayout(bool steppedQuality)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // LV2 hosts step through Quality's labelled levels from the plug-in's
    // description (lv2:integer and scale points); the framework's own
    // enumeration there would add scale points on the normalised scale.
    layout.add(steppedQuality ? makeSteppedParameter(definitions::quality)
                              : makeParameter(definitions::quality),
               makeParameter(definitions::detectionHzLow), makeParameter(definitions::detectionHzHigh),
               makeParameter(definitions::noisegateThreshold), makeParameter(definitions::zerocrossThreshold),
               makeParameter(definitions::gain), makeParameter(definitions::formant),
               makeParameter(definitions::pitch));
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
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    blockSize = maximumExpectedSamplesPerBlock;
    // Read here, on the thread that set it: the host's thread may set it again
    // while the message thread rebuilds, which reads this copy instead.
    preparedRate = getSampleRate();
    const double rate = preparedRate > 0.0 ? preparedRate : 48000.0;
    dropoutFade.setParameters({rate, 3.0});
    handover.setParameters({rate, handoverFadeMilliseconds});
    gainRamp.reset(rate, gainRampSeconds);
    gainRamp.setCurrentAndTargetValue(gainFactor(gainValue->load()));
    // Room for the longest latency at this rate: the largest hop (a plug-in's
    // nominal block, or the app's device block) plus the engine's delay with
    // the lowest F0 of the widest range.
    const int largestHop = std::max(blockSize, nominalPlugInBlock(rate));
    const int largestEngineDelay =
        (1 << std::min(rateExponent(rate) + 10, 14)) / 2 + static_cast<int>(rate / 50.0) * 2 + 64;
    bypass = std::make_unique<BypassCrossfade>(
        BypassCrossfade::Parameters{largestHop + largestEngineDelay, chunkLimit, rate, 10.0});
    makeTheQueue(largestHop);
    engineHistoriesStale = false;
    resetRequested.store(false, std::memory_order_relaxed);
    rebuildFromAnyThread();
}

void TransvoxAudioProcessor::makeTheQueue(int largestHop)
{
    // The running engine keeps converting until a rebuild posted elsewhere
    // runs: the queue must hold its hop too.
    int runningHop = 1;
    {
        const std::lock_guard<std::mutex> lock(engineLock);
        if (engine != nullptr)
            runningHop = engineHop;
        // The next block takes up the engine and its hop afresh, with nothing to hand over from.
        engineInUse = nullptr;
        fadingEngine = nullptr;
        handover.reset();
        engineHeard.store(false, std::memory_order_release);
    }
    hopAligner = std::make_unique<HopAligner>(std::max(largestHop, runningHop));
    fadeAligner = std::make_unique<HopAligner>(std::max(largestHop, runningHop));
    generationInUse = 0;
    ringInUse = nullptr;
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

void TransvoxAudioProcessor::saveCurveToState()
{
    // A loaded curve waiting for its rebuild is newer than the running one.
    if (engine == nullptr || loadedCurvePending)
        return;
    // copyState() flushes the live parameter values first: a plain copy of the
    // tree could hold values the tree has not caught up with yet, and replacing
    // the state with it would undo the user's latest changes.
    auto tree = parameters.copyState();
    vkit::writeCurveProperties(engine->getCurve().getPoints(), tree, definitions::waveShaperId);
    parameters.replaceState(tree);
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
    settings.blockSize = nominalPlugInBlock(settings.sampleRate);
    settings.formantRatio = parameterToRatio(parameterValue(definitions::formant.id));
    settings.pitchRatio = parameterToRatio(parameterValue(definitions::pitch.id));
    settings.refinedPitch = refinedPitchTrackingInState();
    settings.lowLatency = lowLatencyInState();
    return settings;
}

int TransvoxAudioProcessor::latencyOfSettings(bool lowLatency) const
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    auto settings = currentEngineSettings();
    settings.lowLatency = lowLatency;
    const EngineConfig config = makeEngineConfig(settings);
    return std::max(config.hop, 1) + engineDelayOf(config);
}

void TransvoxAudioProcessor::rebuildEngine() { installEngine(buildEngine()); }

void TransvoxAudioProcessor::rebuildOutsideTheEngineLock()
{
    // The audio thread goes on converting with the running engine while the
    // new one is built; the lock is held only to hand it over.
    auto newEngine = buildEngine();
    {
        const std::lock_guard<std::mutex> lock(engineLock);
        installEngine(std::move(newEngine));
    }
    freeUnusedEngines(true);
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
    const EngineConfig config = makeEngineConfig(settings);

    saveCurveToState();

    auto newEngine = std::make_unique<VoiceEngine>(config);
    auto& detector = newEngine->getDetector();
    detector.setZeroCrossThreshold(static_cast<int>(parameterValue(definitions::zerocrossThreshold.id)));
    detector.setNoiseGateThreshold(parameterValue(definitions::noisegateThreshold.id));

    const auto savedPoints = vkit::readCurveProperties(parameters.state, definitions::waveShaperId);
    if (savedPoints.size() >= 2)
        newEngine->getCurve().setPoints(savedPoints);
    primeWithRecentInput(*newEngine);
    return newEngine;
}

void TransvoxAudioProcessor::primeWithRecentInput(VoiceEngine& newEngine)
{
    // A new engine starts from silence. Fed the input the running one has
    // just converted, it has found the pitch and has grains under way when
    // the hand-over lets it be heard; the few milliseconds between this copy
    // and the hand-over pass during its warm-up.
    // Only for a hand-over: an engine built before the audio starts must
    // start as a new stream, or a state loaded after the prepare would
    // convert differently from one loaded before it.
    const auto historyLength = static_cast<std::size_t>(inputHistoryLength(preparedRate));
    if (!engineHeard.load(std::memory_order_acquire) || inputRing == nullptr ||
        inputRing->getCapacity() != historyLength)
        return;
    std::vector<float> recent(historyLength);
    if (!inputRing->readInOrder(recent.data()))
        return;
    const std::size_t hop = static_cast<std::size_t>(std::max(newEngine.getHop(), 1));
    const std::size_t whole = historyLength / hop * hop;
    std::vector<float> converted(whole);
    newEngine.process(recent.data() + (historyLength - whole), converted.data(), static_cast<int>(whole));
}

void TransvoxAudioProcessor::installEngine(std::unique_ptr<VoiceEngine> newEngine)
{
    // The ring changes only with the sample rate; the audio thread clears it
    // when it takes up the new engine.
    const auto historyLength = static_cast<std::size_t>(inputHistoryLength(preparedRate));
    const bool newRingNeeded = inputRing == nullptr || inputRing->getCapacity() != historyLength;
    auto newSnapshot = newRingNeeded ? std::make_unique<FloatBuffer>(historyLength) : nullptr;
    auto newRing =
        newRingNeeded ? std::make_unique<SnapshotRing>(SnapshotRing::Parameters{historyLength}) : nullptr;

    // The replaced engine stays while the audio thread may still hand over
    // from it; one it never played goes at once.
    const auto played = [this](const std::unique_ptr<VoiceEngine>& e)
    { return e != nullptr && (e.get() == engineInUse || e.get() == fadingEngine); };
    if (played(engine))
        for (auto& slot : retiredEngines)
            if (!played(slot))
            {
                slot = std::move(engine);
                break;
            }
    engine = std::move(newEngine);
    engineHop = std::max(engine->getHop(), 1);
    queueLatency.store(engineHop, std::memory_order_relaxed);
    engineWarmUp = engineHop + engineFixedDelay(*engine) +
                   static_cast<int>(warmUpMarginSeconds * engine->getSampleRate());

    if (newRingNeeded)
    {
        snapshot = std::move(newSnapshot);
        // Until the audio thread takes up the last engine it still writes to
        // the ring retired before; a ring it never took up can go at once.
        // (generationInUse only moves under engineLock, which this holds.)
        const bool lastEngineTakenUp = generationInUse == engineGeneration.load(std::memory_order_relaxed);
        if (lastEngineTakenUp || retiredRing == nullptr)
            retiredRing = std::move(inputRing);
        inputRing = std::move(newRing);
    }
    builtWith = lastSeen = currentRebuildSettings();
    appliedFormant = formantValue->load();
    loadedCurvePending = false;
    gainJumpPending.store(true, std::memory_order_release);
    engineGeneration.fetch_add(1, std::memory_order_release);
}

bool TransvoxAudioProcessor::freeUnusedEngines(bool waitForTheLock)
{
    std::unique_ptr<VoiceEngine> unused[retiredSlots];
    {
        std::unique_lock<std::mutex> lock(engineLock, std::defer_lock);
        if (waitForTheLock)
            lock.lock();
        else if (!lock.try_lock())
            return false;
        for (std::size_t i = 0; i < retiredSlots; ++i)
            if (retiredEngines[i].get() != engineInUse && retiredEngines[i].get() != fadingEngine)
                unused[i] = std::move(retiredEngines[i]);
    }
    return true; // destroyed here, outside the lock: a curve's worker takes a while to stop
}

void TransvoxAudioProcessor::updateHostLatency()
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    if (engine == nullptr)
        return;
    reportedLatency = getQueueLatency() + engineFixedDelay(*engine);
    setLatencySamples(reportedLatency.load());
}

int TransvoxAudioProcessor::engineFixedDelay(const VoiceEngine& engine)
{
    return engineDelayOf(engine.getConfig());
}

bool TransvoxAudioProcessor::isPlugIn() const
{
    return wrapperType != wrapperType_Undefined && wrapperType != wrapperType_Standalone;
}

int TransvoxAudioProcessor::nominalPlugInBlock(double sampleRate) { return 512 << rateExponent(sampleRate); }

void TransvoxAudioProcessor::reset() { resetRequested.store(true, std::memory_order_release); }

void TransvoxAudioProcessor::setNonRealtime(bool offline) noexcept
{
    if (offline && !isNonRealtime())
        reset();
    juce::AudioProcessor::setNonRealtime(offline);
}

void TransvoxAudioProcessor::forgetThePastOutsideTheLock() noexcept
{
    if (bypass != nullptr)
        bypass->reset();
    dropoutFade.reset();
    gainRamp.setCurrentAndTargetValue(gainRamp.getTargetValue());
    engineHistoriesStale = true;
    // At once when the lock is free, so that a bypassed block (which does not
    // convert) leaves no old input in the ring either; else the next conversion does it.
    std::unique_lock<std::mutex> lock(engineLock, std::try_to_lock);
    if (lock.owns_lock() && engine != nullptr && hopAligner != nullptr)
    {
        adoptTheLatestEngine(false);
        forgetTheEnginesPast();
    }
}

void TransvoxAudioProcessor::forgetTheEnginesPast() noexcept
{
    if (fadingEngine != nullptr)
    {
        fadingEngine = nullptr;
        handoverEnded.store(true, std::memory_order_release);
    }
    handover.reset();
    engineInUse->reset();
    hopAligner->reset();
    ringInUse->reset();
    dropoutFade.reset();
    engineHistoriesStale = false;
}

bool TransvoxAudioProcessor::needsTheEngine(int n) const noexcept
{
    return generationInUse == 0 || engineHistoriesStale || fadingEngine != nullptr ||
           hopAligner->completesHop(n) || engineGeneration.load(std::memory_order_relaxed) != generationInUse;
}

void TransvoxAudioProcessor::adoptTheLatestEngine(bool handOver) noexcept
{
    const unsigned latest = engineGeneration.load(std::memory_order_relaxed);
    if (latest == generationInUse)
        return;
    if (fadingEngine != nullptr && handOver)
    {
        // A fade under way ends first (a few milliseconds); an incoming
        // engine still warming up is not heard yet, and the newest replaces it.
        if (handover.isFading())
            return;
        generationInUse = latest;
        engineInUse = engine.get();
        hopAligner->restart(engineHop);
        handover.start(engineWarmUp);
        handoverEnded.store(true, std::memory_order_release);
        return;
    }
    // The running engine goes on converting the same input while the new one
    // warms up, then fades out; after a prepare, a reset or a bypass there is
    // nothing to hand over, and the new engine starts as a new stream.
    const bool handOverNow = handOver && engineInUse != nullptr && ringInUse == inputRing.get();
    if (fadingEngine != nullptr)
        handoverEnded.store(true, std::memory_order_release);
    fadingEngine = handOverNow ? engineInUse : nullptr;
    if (handOverNow)
    {
        std::swap(hopAligner, fadeAligner); // the outgoing engine keeps its queue
        handover.start(engineWarmUp);
    }
    else
    {
        handover.reset();
        ringInUse = inputRing.get();
        ringInUse->reset();
    }
    generationInUse = latest;
    engineInUse = engine.get();
    hopAligner->restart(engineHop);
    engineHeard.store(true, std::memory_order_release);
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

    // A plain load first: the exchange is a locked instruction, and a host
    // with one-sample blocks calls this 48 000 times a second.
    if (resetRequested.load(std::memory_order_relaxed) &&
        resetRequested.exchange(false, std::memory_order_acq_rel))
        forgetThePastOutsideTheLock();
    if (isNonRealtime())
        putChangesInForceAtThisBlock();
    const int n = buffer.getNumSamples();
    if (buffer.getNumChannels() == 0 || n == 0)
        return;
    float* left = buffer.getWritePointer(0);
    float* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer(1) : nullptr;
    // Chunks bound the bypass's delay line; the queue itself takes any length.
    for (int done = 0; done < n; done += chunkLimit)
    {
        const int m = std::min(chunkLimit, n - done);
        processChunk(left + done, right != nullptr ? right + done : nullptr, m, hostBypassed);
    }
}

void TransvoxAudioProcessor::processChunk(float* left, float* right, int n, bool hostBypassed)
{
    const bool bypassed = hostBypassed || bypassParameter->get();
    if (bypass != nullptr)
        bypass->writeInput(left, right, n);

    // The latency changes with rebuilds only; most calls find it as it was.
    const int latency = reportedLatency.load(std::memory_order_relaxed);
    if (bypass != nullptr && latency != bypass->getDelay())
        bypass->setDelay(latency);

    // The engine goes on converting while bypassed, so that switching back
    // fades into converted voice, not into an engine starting from silence.
    applyGain(left, n);
    // A one-channel buffer is converted in place: each hop is read before it is written.
    float* converted = right != nullptr ? right : left;
    if (convertChunk(left, converted, n))
        dropoutFade.passConverted(converted, n);
    else
        dropoutFade.replaceDropout(converted, n);
    if (right != nullptr)
        copyConverted(right, left, n);
    if (bypass != nullptr && (bypassed || !bypass->isFullyProcessed()))
        bypass->mix(left, right, n, bypassed);
}

void TransvoxAudioProcessor::copyConverted(const float* from, float* to, int n) noexcept
{
    // One-sample blocks would pay a library copy's setup for a single sample.
    if (n == 1)
        to[0] = from[0];
    else
        vec::copy(from, to, n);
}

void TransvoxAudioProcessor::applyGain(float* samples, int n) noexcept
{
    const float decibels = gainValue->load(std::memory_order_relaxed);
    if (decibels != gainDecibelsSeen)
    {
        gainDecibelsSeen = decibels;
        gainFactorSeen = gainFactor(decibels);
    }
    const float target = gainFactorSeen;
    if (gainJumpPending.load(std::memory_order_relaxed) &&
        gainJumpPending.exchange(false, std::memory_order_acq_rel))
        gainRamp.setCurrentAndTargetValue(target);
    gainRamp.setTargetValue(target);
    if (!gainRamp.isSmoothing())
    {
        // Unity changes no sample: skip the pass.
        if (gainRamp.getCurrentValue() != 1.0f)
            vec::scaleInPlace(samples, gainRamp.getCurrentValue(), n);
        return;
    }
    for (int i = 0; i < n; ++i)
        samples[i] *= gainRamp.getNextValue();
}

bool TransvoxAudioProcessor::convertChunk(const float* voice, float* converted, int n)
{
    if (hopAligner == nullptr)
        return false;
    // Most calls of a host with short blocks only queue samples: no lock, no
    // engine. The engine reads the pitch once a hop, so that waits too.
    if (!needsTheEngine(n))
    {
        ringInUse->write(voice, n);
        hopAligner->queue(voice, converted, n);
        return true;
    }
    // Offline a block may wait, and a busy lock must not decide what is heard.
    std::unique_lock<std::mutex> lock(engineLock, std::defer_lock);
    if (isNonRealtime())
        lock.lock();
    else
        lock.try_lock();
    if (!lock.owns_lock() || engine == nullptr)
        return false;
    // After a reset, or back from bypass: nothing heard before may play now.
    adoptTheLatestEngine(!engineHistoriesStale);
    if (engineHistoriesStale)
        forgetTheEnginesPast();
    const float pitchRatio = parameterToRatio(pitchValue->load(std::memory_order_relaxed));
    if (pitchRatio != engineInUse->getPitchRatio())
        engineInUse->setPitchRatio(pitchRatio);
    if (fadingEngine != nullptr && pitchRatio != fadingEngine->getPitchRatio())
        fadingEngine->setPitchRatio(pitchRatio);
    try
    {
        ringInUse->write(voice, n);
        convertWithTheEngines(voice, converted, n);
    }
    catch (...) // an exception must not leave the audio thread; the block counts as lost
    {
        return false;
    }
    return true;
}

void TransvoxAudioProcessor::convertWithTheEngines(const float* voice, float* converted, int n)
{
    if (fadingEngine != nullptr)
    {
        const juce::ScopedNoDenormals noDenormals;
        // The outgoing engine first: the incoming one may convert in place.
        fadeAligner->process(*fadingEngine, voice, fadingOutput.data(), n);
        hopAligner->process(*engineInUse, voice, converted, n);
        handover.mix(fadingOutput.data(), converted, n);
        if (!handover.isActive())
        {
            fadingEngine = nullptr;
            handoverEnded.store(true, std::memory_order_release);
        }
    }
    else if (hopAligner->completesHop(n))
    {
        // Denormals would slow the engine's filters; switching them off
        // costs as much as a short block's other work, so only here.
        const juce::ScopedNoDenormals noDenormals;
        hopAligner->process(*engineInUse, voice, converted, n);
    }
    else
    {
        hopAligner->process(*engineInUse, voice, converted, n);
    }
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
    {
        followFormant();
        rebuildWhenSettled();
    }
    // An engine handed over from goes off the audio thread's lock.
    if (handoverEnded.load(std::memory_order_acquire) && freeUnusedEngines(false))
        handoverEnded.store(false, std::memory_order_relaxed);
}

void TransvoxAudioProcessor::putChangesInForceAtThisBlock()
{
    // Faster than real time nothing may depend on when the message thread
    // runs: the changes this block boundary sees take effect here, and the
    // block waits for them. The editor's views belong to the message thread,
    // so while one is open the work goes there (only when there is some).
    const bool waiting = changesWaiting();
    if (waiting && hasListeners() && !onMessageThread())
    {
        auto done = std::make_shared<juce::WaitableEvent>();
        juce::MessageManager::callAsync(
            [weak = juce::WeakReference<TransvoxAudioProcessor>(this), done]
            {
                if (weak != nullptr)
                    weak->putChangesInForce();
                done->signal();
            });
        done->wait(offlineWaitMs);
    }
    else if (waiting)
    {
        putChangesInForce();
    }
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    // The engine reads the curve directly until its table is ready: waiting
    // for the table makes the output the same whenever its worker runs.
    if (engine != nullptr)
    {
        const auto& table = engine->getCurve().getTable();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(offlineWaitMs);
        while (!table.isReady() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

bool TransvoxAudioProcessor::changesWaiting() const
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    return engine != nullptr && (formantValue->load() != appliedFormant ||
                                 (!rebuildsHeld && currentRebuildSettings() != builtWith));
}

void TransvoxAudioProcessor::putChangesInForce()
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    followFormant();
    if (engine != nullptr && !rebuildsHeld && currentRebuildSettings() != builtWith)
        applySettingsAndRebuild();
}

void TransvoxAudioProcessor::parameterChanged(const juce::String&, float)
{
    // A change made on the message thread (the editor's slider) moves the
    // curve at once; one from the host's threads waits for the timer. This
    // may run inside the parameter tree's own lock (a state load), so it only
    // tries the control lock: a busy one leaves the change to the timer.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr ||
        !juce::MessageManager::getInstance()->isThisTheMessageThread())
        return;
    const std::unique_lock<std::recursive_mutex> control(controlLock, std::try_to_lock);
    if (control.owns_lock())
        followFormant();
}

void TransvoxAudioProcessor::followFormant()
{
    const float formant = formantValue->load();
    if (formant == appliedFormant || engine == nullptr)
        return;
    appliedFormant = formant;
    // As the Formant slider does; the range 0..1 is the slider's proportion.
    const float reached = shiftCurveToProportion(engine->getCurve(), formant);
    if (reached != formant)
    {
        // The curve stopped at a limit: the parameter shows where it went.
        appliedFormant = reached;
        auto* parameter = parameters.getParameter(definitions::formant.id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(reached));
    }
}

void TransvoxAudioProcessor::rebuildWhenSettled()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    const auto current = currentRebuildSettings();
    if (current != lastSeen)
    {
        lastSeen = current;
        lastChangeMs = now;
        return;
    }
    if (current == builtWith || rebuildsHeld || engine == nullptr || now - lastChangeMs < rebuildSettleMs)
        return;
    applySettingsAndRebuild();
}

FloatBuffer* TransvoxAudioProcessor::latestInput()
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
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
        if (ranged == nullptr || parameters.getParameter(ranged->getParameterID()) == nullptr ||
            tree.getChildWithProperty("id", ranged->getParameterID()).isValid())
            continue; // the bypass switch lives outside the saved state
        juce::ValueTree child("PARAM");
        child.setProperty("id", ranged->getParameterID(), nullptr);
        child.setProperty("value", ranged->convertFrom0to1(ranged->getValue()), nullptr);
        tree.appendChild(child, nullptr);
    }
}

bool TransvoxAudioProcessor::usesRefinedPitchTracking() const
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    return refinedPitchTrackingInState();
}

bool TransvoxAudioProcessor::refinedPitchTrackingInState() const
{
    return parameters.state.getProperty(definitions::pitchTrackingId).toString() ==
           definitions::pitchTrackingRefined;
}

void TransvoxAudioProcessor::setRefinedPitchTracking(bool refined)
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    parameters.state.setProperty(
        definitions::pitchTrackingId,
        refined ? definitions::pitchTrackingRefined : definitions::pitchTrackingClassic, nullptr);
}

bool TransvoxAudioProcessor::usesLowLatency() const
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    return lowLatencyInState();
}

bool TransvoxAudioProcessor::lowLatencyInState() const
{
    return parameters.state.getProperty(definitions::latencyId).toString() == definitions::latencyLow;
}

void TransvoxAudioProcessor::setLowLatency(bool low)
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    parameters.state.setProperty(definitions::latencyId,
                                 low ? definitions::latencyLow : definitions::latencyStandard, nullptr);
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
        const std::lock_guard<std::mutex> lock(engineLock);
        if (engine != nullptr && !loadedCurvePending)
        {
            points = engine->getCurve().getPoints();
            engineExists = true;
        }
    }
    if (engineExists)
    {
        auto withCurve = parameters.copyState();
        vkit::writeCurveProperties(points, withCurve, definitions::waveShaperId);
        parameters.replaceState(withCurve);
    }
    auto tree = parameters.copyState();
    tree.setProperty(definitions::parameterVersionId, definitions::parameterVersion, nullptr);
    parameters.replaceState(tree);

    const auto xml = parameters.copyState().createXml();
    destData = writeStateBlock(*xml);
}

void TransvoxAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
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
    // would wait for the next prepare. Until the rebuild puts the loaded curve
    // in force (at once, or posted to the message thread while an editor
    // shows the running one), saves take it from the tree, not from the
    // running curve, which this thread must not touch. A block without a
    // curve keeps the running curve, as a block without a parameter keeps
    // that parameter.
    if (vkit::readCurveProperties(parameters.state, definitions::waveShaperId).size() >= 2)
        loadedCurvePending = true;
    // The loaded curve already carries the loaded Formant.
    appliedFormant = formantValue->load();
    rebuildFromAnyThread();
}
} // namespace vocalith

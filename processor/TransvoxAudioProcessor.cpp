// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/TransvoxAudioProcessor.h"

#include "common/VectorOps.h"
#include "processor/FormantCurveShift.h"
#include "processor/ParameterFactory.h"
#include "processor/StateBlock.h"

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
      parameters(*this, nullptr, stateTreeType, makeParameterLayout(wrapperType != wrapperType_LV2)),
      stateCodec(parameters), engines(*parameters.getRawParameterValue(definitions::pitch.id))
{
    stateCodec.putDefaultsInForce();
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
    gainRamp.reset(rate, gainRampSeconds);
    gainRamp.setCurrentAndTargetValue(gainFactor(gainValue->load()));
    // Room for the longest latency at this rate: the largest hop (a plug-in's
    // nominal block, or the app's device block) plus the engine's delay with
    // the lowest F0 of the widest range.
    const int largestHop = std::max(blockSize, nominalBlockForRate(rate));
    const int largestEngineDelay =
        (1 << std::min(rateExponent(rate) + 10, 14)) / 2 + static_cast<int>(rate / 50.0) * 2 + 64;
    bypass = std::make_unique<BypassCrossfade>(
        BypassCrossfade::Parameters{largestHop + largestEngineDelay, EngineHost::largestChunk, rate, 10.0});
    engines.prepare(rate, largestHop);
    resetRequested.store(false, std::memory_order_relaxed);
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
    return std::max(config.hop, 1) + engineDelayOf(config);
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
    builtWith = lastSeen = currentRebuildSettings();
    appliedFormant = formantValue->load();
    stateCodec.loadedCurveInForce();
    // Before the engine: the audio thread sees both at the same block.
    gainJumpPending.store(true, std::memory_order_release);
    engines.install(std::move(newEngine), preparedRate);
}

void TransvoxAudioProcessor::updateHostLatency()
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    const auto* engine = engines.getNewest();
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

int TransvoxAudioProcessor::nominalPlugInBlock(double sampleRate) { return nominalBlockForRate(sampleRate); }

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
    engines.forgetThePast();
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
    for (int done = 0; done < n; done += EngineHost::largestChunk)
    {
        const int m = std::min(EngineHost::largestChunk, n - done);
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
    const auto conversion = engines.convert(voice, converted, n, isNonRealtime());
    if (conversion.startedAfresh)
        dropoutFade.reset();
    return conversion.converted;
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
    engines.freeEnginesHandedOver();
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
    if (auto* engine = engines.getNewest(); engine != nullptr)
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
    return engines.getNewest() != nullptr && (formantValue->load() != appliedFormant ||
                                              (!rebuildsHeld && currentRebuildSettings() != builtWith));
}

void TransvoxAudioProcessor::putChangesInForce()
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    followFormant();
    if (engines.getNewest() != nullptr && !rebuildsHeld && currentRebuildSettings() != builtWith)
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
    auto* engine = engines.getNewest();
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
    if (current == builtWith || rebuildsHeld || engines.getNewest() == nullptr ||
        now - lastChangeMs < rebuildSettleMs)
        return;
    applySettingsAndRebuild();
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
    // The loaded curve already carries the loaded Formant.
    appliedFormant = formantValue->load();
    rebuildFromAnyThread();
}
} // namespace vocalith

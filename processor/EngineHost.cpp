// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/EngineHost.h"

#include "processor/ParameterDefinitions.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

namespace vocalith
{
namespace
{
constexpr double handoverFadeMilliseconds = 10.0;
// Beyond its delay, a new engine's first output needs its pitch detector's
// window filled: heard only after this margin.
constexpr double warmUpMarginSeconds = 0.01;
} // namespace

int nominalBlockForRate(double sampleRate) { return 512 << rateExponent(sampleRate); }

EngineHost::EngineHost(const std::atomic<float>& pitchParameter) : pitchValue(pitchParameter) {}

void EngineHost::prepare(double sampleRate, int largestHop, int steadyBlock)
{
    handover.setParameters({sampleRate, handoverFadeMilliseconds});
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
    steadyBlockLength = std::max(steadyBlock, 0);
    const HopAligner::Parameters queue{std::max(largestHop, runningHop), largestChunk};
    hopAligner = std::make_unique<HopAligner>(queue);
    fadeAligner = std::make_unique<HopAligner>(queue);
    generationInUse = 0;
    ringInUse = nullptr;
    engineHistoriesStale = false;
}

std::unique_ptr<VoiceEngine> EngineHost::build(const EngineRecipe& recipe, double preparedRate)
{
    auto newEngine = std::make_unique<VoiceEngine>(recipe.config);
    auto& detector = newEngine->getDetector();
    detector.setZeroCrossThreshold(recipe.zeroCrossThreshold);
    detector.setNoiseGateThreshold(recipe.noiseGateThreshold);
    if (recipe.curve.size() >= 2)
        newEngine->getCurve().setPoints(recipe.curve);
    primeWithRecentInput(*newEngine, preparedRate);
    return newEngine;
}

void EngineHost::primeWithRecentInput(VoiceEngine& newEngine, double preparedRate)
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

bool EngineHost::isPlayed(const VoiceEngine* candidate) const noexcept
{
    return candidate != nullptr && (candidate == engineInUse || candidate == fadingEngine);
}

void EngineHost::retireTheNewest()
{
    // The replaced engine stays while the audio thread may still hand over
    // from it; one it never played goes at once.
    if (!isPlayed(engine.get()))
        return;
    for (auto& slot : retiredEngines)
        if (!isPlayed(slot.get()))
        {
            slot = std::move(engine);
            return;
        }
}

void EngineHost::replaceTheRing(double preparedRate)
{
    // The ring changes only with the sample rate; the audio thread clears it
    // when it takes up the new engine.
    const auto historyLength = static_cast<std::size_t>(inputHistoryLength(preparedRate));
    if (inputRing != nullptr && inputRing->getCapacity() == historyLength)
        return;
    snapshot = std::make_unique<FloatBuffer>(historyLength);
    // Until the audio thread takes up the last engine it still writes to the
    // ring retired before; a ring it never took up can go at once.
    // (generationInUse only moves under engineLock, which the caller holds.)
    const bool lastEngineTakenUp = generationInUse == engineGeneration.load(std::memory_order_relaxed);
    if (lastEngineTakenUp || retiredRing == nullptr)
        retiredRing = std::move(inputRing);
    inputRing = std::make_unique<SnapshotRing>(SnapshotRing::Parameters{historyLength});
}

void EngineHost::install(std::unique_ptr<VoiceEngine> newEngine, double preparedRate)
{
    retireTheNewest();
    engine = std::move(newEngine);
    engineHop = std::max(engine->getHop(), 1);
    queueLatency.store(HopAligner::leadFor(engineHop, steadyBlockLength), std::memory_order_relaxed);
    engineWarmUp = engineHop + engineDelayOf(engine->getConfig()) +
                   static_cast<int>(warmUpMarginSeconds * engine->getSampleRate());
    replaceTheRing(preparedRate);
    engineGeneration.fetch_add(1, std::memory_order_release);
}

bool EngineHost::freeUnusedEngines(bool waitForTheLock)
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

void EngineHost::freeEnginesHandedOver()
{
    if (handoverEnded.load(std::memory_order_acquire) && freeUnusedEngines(false))
        handoverEnded.store(false, std::memory_order_relaxed);
}

FloatBuffer* EngineHost::latestInput()
{
    if (inputRing != nullptr && snapshot != nullptr)
        inputRing->readInOrder(snapshot->data());
    return snapshot.get();
}

EngineHost::Conversion EngineHost::convert(const float* voice, float* converted, int n, bool offline)
{
    if (hopAligner == nullptr)
        return {};
    // Most calls of a host with short blocks only queue samples: no lock, no
    // engine. The engine reads the pitch once a hop, so that waits too.
    if (!needsTheEngine(n))
    {
        ringInUse->write(voice, n);
        hopAligner->queue(voice, converted, n);
        noticeALongerLead();
        return {true, false};
    }
    // Offline a block may wait, and a busy lock must not decide what is heard.
    std::unique_lock<std::mutex> lock(engineLock, std::defer_lock);
    if (offline)
        lock.lock();
    else
        lock.try_lock();
    if (!lock.owns_lock() || engine == nullptr)
        return {};
    // After a reset, or back from bypass: nothing heard before may play now.
    const bool afresh = engineHistoriesStale;
    adoptTheLatestEngine(!afresh);
    if (afresh)
        forgetTheEnginesPast();
    followPitch();
    ringInUse->write(voice, n);
    // Nothing on this path throws (the engine's hop conversion is noexcept),
    // so no exception barrier is needed on the audio thread.
    runTheEngines(voice, converted, n);
    noticeALongerLead();
    return {true, afresh};
}

void EngineHost::followPitch() noexcept
{
    const float pitchRatio = parameterToRatio(pitchValue.load(std::memory_order_relaxed));
    if (pitchRatio != engineInUse->getPitchRatio())
        engineInUse->setPitchRatio(pitchRatio);
    if (fadingEngine != nullptr && pitchRatio != fadingEngine->getPitchRatio())
        fadingEngine->setPitchRatio(pitchRatio);
}

void EngineHost::runTheEngines(const float* voice, float* converted, int n) noexcept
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

void EngineHost::noticeALongerLead() noexcept
{
    // A host that broke its promise of steady blocks made the queue one hop
    // long: the latency it reports from now on says so.
    if (hopAligner->getLatency() == leadInUse)
        return;
    leadInUse = hopAligner->getLatency();
    queueLatency.store(leadInUse, std::memory_order_relaxed);
}

void EngineHost::restartTheQueue() noexcept
{
    hopAligner->restart(engineHop, steadyBlockLength);
    leadInUse = hopAligner->getLatency();
}

void EngineHost::forgetThePast() noexcept
{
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

void EngineHost::forgetTheEnginesPast() noexcept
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
    engineHistoriesStale = false;
}

bool EngineHost::needsTheEngine(int n) const noexcept
{
    return generationInUse == 0 || engineHistoriesStale || fadingEngine != nullptr ||
           hopAligner->completesHop(n) || engineGeneration.load(std::memory_order_relaxed) != generationInUse;
}

void EngineHost::replaceTheIncomingEngine(unsigned latest) noexcept
{
    // A fade under way ends first (a few milliseconds); an incoming engine
    // still warming up is not heard yet, and the newest replaces it.
    if (handover.isFading())
        return;
    generationInUse = latest;
    engineInUse = engine.get();
    restartTheQueue();
    handover.start(engineWarmUp);
    handoverEnded.store(true, std::memory_order_release);
}

void EngineHost::adoptTheLatestEngine(bool handOver) noexcept
{
    const unsigned latest = engineGeneration.load(std::memory_order_relaxed);
    if (latest == generationInUse)
        return;
    if (fadingEngine != nullptr && handOver)
    {
        replaceTheIncomingEngine(latest);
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
    restartTheQueue();
    engineHeard.store(true, std::memory_order_release);
}
} // namespace vocalith

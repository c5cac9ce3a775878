// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/ParameterFlow.h"

#include "processor/FormantCurveShift.h"
#include "processor/ParameterDefinitions.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vocalith
{
namespace
{
constexpr double rebuildSettleMs = 50.0;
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

ParameterFlow::ParameterFlow(juce::AudioProcessorValueTreeState& parameterTree, std::recursive_mutex& lock,
                             EngineHost& engineHost, Rebuild rebuildEngine)
    : parameters(parameterTree), controlLock(lock), engines(engineHost), rebuild(std::move(rebuildEngine)),
      formantValue(*parameterTree.getRawParameterValue(definitions::formant.id))
{
    builtWith = lastSeen = currentRebuildSettings();
    appliedFormant = formantValue.load();
    parameters.addParameterListener(definitions::formant.id, this);
}

ParameterFlow::~ParameterFlow()
{
    // A host may destroy the plug-in on a thread of its own: a listener call
    // already running on the message thread finishes first.
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    parameters.removeParameterListener(definitions::formant.id, this);
}

bool ParameterFlow::RebuildSettings::operator==(const RebuildSettings& other) const
{
    return std::equal(std::begin(values), std::end(values), std::begin(other.values));
}

ParameterFlow::RebuildSettings ParameterFlow::currentRebuildSettings() const
{
    RebuildSettings settings;
    for (std::size_t i = 0; i < std::size(rebuildParameterIds); ++i)
        settings.values[i] = parameters.getRawParameterValue(rebuildParameterIds[i])->load();
    return settings;
}

void ParameterFlow::engineBuilt()
{
    builtWith = lastSeen = currentRebuildSettings();
    appliedFormant = formantValue.load();
}

void ParameterFlow::stateLoaded() { appliedFormant = formantValue.load(); }

void ParameterFlow::tick()
{
    followFormant();
    rebuildWhenSettled();
}

void ParameterFlow::parameterChanged(const juce::String&, float)
{
    // A change made on the message thread (the editor's slider) moves the
    // curve at once; one from the host's threads waits for the timer.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr ||
        !juce::MessageManager::getInstance()->isThisTheMessageThread())
        return;
    const std::unique_lock<std::recursive_mutex> control(controlLock, std::try_to_lock);
    if (control.owns_lock())
        followFormant();
}

void ParameterFlow::followFormant()
{
    const float formant = formantValue.load();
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

void ParameterFlow::rebuildWhenSettled()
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
    rebuild();
}

bool ParameterFlow::rebuildWaiting() const
{
    return engines.getNewest() != nullptr && !rebuildsHeld && currentRebuildSettings() != builtWith;
}

bool ParameterFlow::changesWaiting() const
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    return engines.getNewest() != nullptr && (formantValue.load() != appliedFormant || rebuildWaiting());
}

void ParameterFlow::putChangesInForce()
{
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    followFormant();
    if (rebuildWaiting())
        rebuild();
}

void ParameterFlow::putChangesInForceAtThisBlock(bool editorOpen)
{
    // Faster than real time nothing may depend on when the message thread
    // runs: the changes this block boundary sees take effect here, and the
    // block waits for them. The editor's views belong to the message thread,
    // so while one is open the work goes there (only when there is some).
    const bool waiting = changesWaiting();
    if (waiting && editorOpen && !onMessageThread())
    {
        auto done = std::make_shared<juce::WaitableEvent>();
        juce::MessageManager::callAsync(
            [weak = juce::WeakReference<ParameterFlow>(this), done]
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
    waitForTheCurveTable();
}

void ParameterFlow::waitForTheCurveTable()
{
    // The engine reads the curve directly until its table is ready: waiting
    // for the table makes the output the same whenever its worker runs.
    const std::lock_guard<std::recursive_mutex> control(controlLock);
    if (auto* engine = engines.getNewest(); engine != nullptr)
    {
        const auto& table = engine->getCurve().getTable();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(offlineWaitMs);
        while (!table.isReady() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}
} // namespace vocalith

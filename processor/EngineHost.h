// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Buffers.h"
#include "engine/SnapshotRing.h"
#include "engine/VoiceEngine.h"
#include "processor/EngineHandover.h"
#include "processor/HopAligner.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace vocalith
{
// The block every engine's hop is built from: 512 samples at 44.1/48 kHz,
// doubled per octave above. The hop never follows the device's block.
int nominalBlockForRate(double sampleRate);

// What a new engine is built from: the configuration the parameters make,
// the pitch detector's two thresholds and the curve (fewer than two points:
// the default curve).
struct EngineRecipe
{
    EngineConfig config;
    int zeroCrossThreshold = 0;
    float noiseGateThreshold = -60.0f;
    std::vector<vkit::CurvePointData> curve;
};

// Owns the voice engines and hands each new one to the audio thread without
// a gap, and converts the audio thread's blocks with them through the hop
// queue (HopAligner), one hop late, whatever the block lengths.
//
// A new engine is built outside the engine lock while the running one goes
// on converting, primed with the recent input, and installed under the lock
// (a generation count moves). The audio thread takes it up at the first
// block that runs the engine and sees the count moved: the running engine
// keeps converting the same input through the new one's warm-up, then
// cross-fades into it (EngineHandover). After a prepare or a reset there is
// nothing to hand over and the new engine starts as a new stream. A replaced
// engine stays until the audio thread has let it go, and is freed outside
// the lock (its curve's worker takes a while to stop).
//
// Thread rules:
// - build() on any control thread, outside the engine lock; install() with
//   getLock() held by the caller; prepare() while no block runs (it resizes
//   the queues); freeUnusedEngines(), freeEnginesHandedOver() and
//   latestInput() from one control thread at a time (the processor's control lock).
// - convert() and forgetThePast() on the audio thread only. convert() takes
//   the lock only for a block that runs the engine (one that completes a hop,
//   follows a reset or an install): offline it waits for it, in real time it
//   only tries, and a busy lock leaves the block unconverted. Other blocks
//   only move samples through the queue, which the audio thread owns, and an
//   install never frees what they touch. Neither call allocates.
// Latency: the queue's (getQueueLatency(): one hop, less for a host of
// steady blocks), plus the engine's own delay.
class EngineHost
{
public:
    // The longest run convert() takes at once.
    static constexpr int largestChunk = 4096;

    // `pitchParameter` is the Pitch parameter's live value, read once a hop.
    explicit EngineHost(const std::atomic<float>& pitchParameter);

    // Sizes the queues for hops up to `largestHop` (or the running engine's,
    // if longer) and forgets what played: the next block takes up the newest
    // engine afresh. `steadyBlock`: the length of every block the host will
    // send, which lets the queue play sooner (HopAligner); 0 for any lengths.
    void prepare(double sampleRate, int largestHop, int steadyBlock = 0);

    std::unique_ptr<VoiceEngine> build(const EngineRecipe& recipe, double preparedRate);
    // Makes `newEngine` the newest; the audio thread takes it up at its next
    // block that runs the engine. The caller holds getLock().
    void install(std::unique_ptr<VoiceEngine> newEngine, double preparedRate);
    // Frees replaced engines the audio thread no longer plays; false when the
    // lock was busy and `waitForTheLock` false.
    bool freeUnusedEngines(bool waitForTheLock);
    // From a timer: frees an engine whose hand-over has ended, without waiting.
    void freeEnginesHandedOver();

    // The newest engine (null before the first install). Its replacement
    // needs getLock(); reading it, the control lock or getLock().
    VoiceEngine* getNewest() const { return engine.get(); }
    std::mutex& getLock() { return engineLock; }
    // Samples of delay the hop queue adds (one hop, or less for steady
    // blocks); 0 before the first install. Any thread.
    int getQueueLatency() const { return queueLatency.load(std::memory_order_relaxed); }
    // The most recent input, oldest sample first, as it stood between two
    // blocks (null before the first install).
    FloatBuffer* latestInput();

    struct Conversion
    {
        bool converted = false;     // false: nothing in `converted` may be heard
        bool startedAfresh = false; // the engines' past was forgotten (after a reset)
    };
    // Converts n samples (at most largestChunk) through the queue; `voice`
    // and `converted` may be the same memory.
    Conversion convert(const float* voice, float* converted, int n, bool offline);
    // After a reset: nothing heard before may play. At once when the lock is
    // free, else at the next conversion.
    void forgetThePast() noexcept;

private:
    bool needsTheEngine(int n) const noexcept;
    void adoptTheLatestEngine(bool handOver) noexcept;
    void restartTheQueue() noexcept;
    void noticeALongerLead() noexcept;
    void replaceTheIncomingEngine(unsigned latest) noexcept;
    void forgetTheEnginesPast() noexcept;
    void followPitch() noexcept;
    void runTheEngines(const float* voice, float* converted, int n) noexcept;
    void primeWithRecentInput(VoiceEngine& newEngine, double preparedRate);
    void retireTheNewest();
    void replaceTheRing(double preparedRate);
    bool isPlayed(const VoiceEngine* candidate) const noexcept;

    const std::atomic<float>& pitchValue;
    std::mutex engineLock;

    // Control side, replaced under engineLock.
    std::unique_ptr<VoiceEngine> engine; // the newest
    int engineHop = 1;                   // the newest engine's hop
    int engineWarmUp = 0;                // samples the newest needs from silence to full output
    std::unique_ptr<FloatBuffer> snapshot;
    std::unique_ptr<SnapshotRing> inputRing;
    // The ring an install replaced (for a new sample rate): the audio thread
    // may still write to it, outside the lock, until it takes up the new engine.
    std::unique_ptr<SnapshotRing> retiredRing;
    // Engines an install replaced that the audio thread may still play
    // (until its hand-over ends); freed outside the lock.
    static constexpr std::size_t retiredSlots = 2;
    std::unique_ptr<VoiceEngine> retiredEngines[retiredSlots];
    // Counts installs; the audio thread takes up a new engine, its hop and
    // its ring at the first block that sees the count move.
    std::atomic<unsigned> engineGeneration{0};
    std::atomic<int> queueLatency{0};
    int steadyBlockLength = 0; // set by prepare, while no block runs

    // Audio side. The queue is sized at prepare and outlives installs, so
    // that blocks between hops can use it without the lock.
    std::unique_ptr<HopAligner> hopAligner;
    unsigned generationInUse = 0; // 0: no engine taken up yet
    int leadInUse = 0;            // the queue's lead as last restarted
    SnapshotRing* ringInUse = nullptr;
    // Changed under engineLock (installs read them): the engine heard, and
    // during a hand-over the one it replaces, with its own queue.
    VoiceEngine* engineInUse = nullptr;
    VoiceEngine* fadingEngine = nullptr;
    std::unique_ptr<HopAligner> fadeAligner;
    EngineHandover handover;
    FloatBuffer fadingOutput{static_cast<std::size_t>(largestChunk)};
    // Set by a reset, honoured by the next conversion under the lock (which
    // may be busy for a block or two).
    bool engineHistoriesStale = false;
    std::atomic<bool> handoverEnded{false}; // audio thread -> timer: an engine can be freed
    // Audio thread -> builds: an engine plays since the prepare, so the next
    // one is handed over to (and primed).
    std::atomic<bool> engineHeard{false};
};
} // namespace vocalith

// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
// Races between the message thread, the curve worker and the audio thread.
// Each test runs for a bounded time; run them under ThreadSanitizer too.
#include "vkit/WaveShaper.h"

#include "CurveTestSupport.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace vocalith;

using Curve = vkit::WaveShaper<float>;
using Clock = std::chrono::steady_clock;

namespace
{
constexpr auto raceDuration = std::chrono::milliseconds(700);

// A pause of a random number of spins, so that posts land in every phase of
// the worker's finish (inside run, between run and its final check, after it).
void jitter(std::mt19937& rng)
{
    volatile int sink = 0;
    for (int i = std::uniform_int_distribution<int>(0, 400)(rng); i > 0; --i)
        sink = sink + i;
}

void setLevels(Curve& curve, float left, float right)
{
    auto edit = curve.editPoints();
    auto& points = edit.points();
    points.front()->y = left;
    points.back()->y = right;
}

// Every entry must equal the direct value of the current points.
testing::AssertionResult tableMatchesCurve(const Curve& curve)
{
    const auto& table = curve.getTable();
    if (!curvetest::waitUntilReady(table))
        return testing::AssertionFailure() << "the worker never marked the table ready";
    const float lastIndex = static_cast<float>(table.size() - 1);
    for (std::size_t i = 0; i < table.size(); ++i)
    {
        const float expected = curve.directValue(static_cast<float>(i) / lastIndex);
        if (table.entry(i) != expected)
            return testing::AssertionFailure() << "entry " << i << " is " << table.entry(i) << " instead of "
                                               << expected << " (lost job)";
    }
    return testing::AssertionSuccess();
}

TEST(CurveStressTest, PostsRacingTheEndOfTheWorkerAreNeverLost)
{
    Curve curve(curvetest::straightPoints({{0.0f, 0.5f}, {1.0f, 0.5f}}));
    // A short table and short jobs: the worker finishes many times per round.
    const std::size_t length = 48;
    curve.setTableSize(length);
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<float> level(0.05f, 0.95f);
    std::uniform_int_distribution<std::size_t> pieceLength(1, 6);

    int rounds = 0;
    for (const auto end = Clock::now() + raceDuration; Clock::now() < end; ++rounds)
    {
        setLevels(curve, level(rng), level(rng));
        for (std::size_t start = 0; start < length;)
        {
            const std::size_t stop = start + pieceLength(rng);
            curve.postTableRange(start, stop);
            start = stop;
            jitter(rng);
        }
        // A job lost at the last post of a round would stay lost: nothing posts after it.
        ASSERT_TRUE(tableMatchesCurve(curve)) << "round " << rounds;
    }
    EXPECT_GT(rounds, 8);

    // Going away with full jobs queued must cancel them and join the worker.
    curve.setTableSize(16384);
    for (int i = 0; i < 4; ++i)
        curve.requestRebuild();
}

class EditingListener : public Curve::Listener
{
public:
    bool isEditing() const override { return editing.load(std::memory_order_relaxed); }
    std::atomic<bool> editing{false};
};

// Values stay within the range of the anchors' levels whichever path (table,
// mixed old and new entries, or direct evaluation) answers.
TEST(CurveStressTest, ValueAtRacesListenerChangesAndEdits)
{
    constexpr float lowest = 0.2f, highest = 0.8f;
    Curve curve(curvetest::straightPoints({{0.0f, 0.5f}, {0.5f, 0.4f}, {1.0f, 0.5f}}));
    curve.setTableSize(256);
    curve.requestRebuild();
    ASSERT_TRUE(curvetest::waitUntilReady(curve.getTable()));

    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, outside{0};
    std::thread audio(
        [&]
        {
            // Positions in 0..1 only, like the engine's: the direct path does not clamp.
            for (int k = 0; !stop.load(std::memory_order_relaxed); k = (k + 1) % 74)
            {
                const float v = curve.valueAt(static_cast<float>(k) / 73.0f);
                if (!(v >= lowest && v <= highest))
                    outside.fetch_add(1, std::memory_order_relaxed);
                reads.fetch_add(1, std::memory_order_relaxed);
            }
        });

    std::mt19937 rng(77);
    std::uniform_real_distribution<float> level(lowest, highest);
    std::bernoulli_distribution coin(0.5);
    std::vector<std::unique_ptr<EditingListener>> registered;
    for (const auto end = Clock::now() + raceDuration; Clock::now() < end;)
    {
        // Register and drop listeners, each one destroyed right after removal.
        if (registered.size() < 3 && coin(rng))
        {
            registered.push_back(std::make_unique<EditingListener>());
            registered.back()->editing = coin(rng);
            curve.addListener(registered.back().get());
        }
        else if (!registered.empty())
        {
            const auto victim = registered.begin() + static_cast<long>(rng() % registered.size());
            curve.removeListener(victim->get());
            registered.erase(victim);
        }
        for (auto& listener : registered)
            listener->editing = coin(rng);

        // Edit the points: replace them, or move them in place and post a range.
        if (coin(rng))
        {
            curve.setPoints(
                curvetest::straightPoints({{0.0f, level(rng)}, {0.5f, level(rng)}, {1.0f, level(rng)}}));
        }
        else
        {
            setLevels(curve, level(rng), level(rng));
            const std::size_t start = rng() % curve.getTable().size();
            curve.postTableRange(start, start + 50);
        }
        curve.notifyEdited();
        // About the pace of mouse events, so the worker keeps up with the posts.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (auto& listener : registered)
        curve.removeListener(listener.get());
    stop = true;
    audio.join();

    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(outside.load(), 0) << "of " << reads.load() << " reads";
    // In-place edits posted only part of the table; a full rebuild settles it.
    curve.requestRebuild();
    EXPECT_TRUE(tableMatchesCurve(curve));
}
} // namespace

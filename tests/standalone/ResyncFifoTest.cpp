// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The virtual microphone's FIFO between the device's clock and PipeWire's:
// simulated clocks (same clock in either order, other block sizes, drift,
// jitter, a stalled reader) and one run on two real threads. The producer
// writes a ramp 1, 2, 3, ... so every sample read tells where it came from;
// 0 is padding. A float holds that ramp exactly for about 340 s at 48 kHz,
// so simulated runs stay shorter.
#include "standalone/ResyncFifo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

using namespace vocalith;

namespace
{
// Writes 256-sample blocks of the ramp 1, 2, 3, ...
struct BlockWriter
{
    vocalith::ResyncFifo& fifo;
    std::vector<float> block = std::vector<float>(256);
    float next = 1.0f;

    void operator()()
    {
        for (auto& sample : block)
            sample = next++;
        fifo.push(block.data(), 256);
    }
    float firstOfLastBlock() const { return next - 256.0f; }
};

struct Clocks
{
    const char* name;
    int writeBlock;
    double writeRate;
    int readBlock;
    double readRate;
    // Same clock only: whether the reader runs before the writer in a cycle
    // (-1: random each cycle).
    int readerFirst = 1;
    // The writer misses one cycle at this time (a device xrun); negative: never.
    double hiccupAt = -1.0;
};

struct Outcome
{
    std::uint64_t underruns = 0;
    std::uint64_t overruns = 0;
    bool inOrder = true;
    bool gapless = true;       // after the first real sample, every read continues the ramp
    std::int64_t maxDelay = 0; // from the writer's clock to the reader's, in samples
    std::int64_t lastDelay = 0;
};

// Runs both sides for `seconds` of simulated time.
Outcome run(const Clocks& clocks, double seconds, unsigned seed = 1)
{
    vocalith::ResyncFifo fifo(1 << 16);
    fifo.setConsumerRunning(true);
    std::mt19937 random(seed);
    Outcome outcome;
    std::vector<float> block(static_cast<size_t>(clocks.writeBlock));
    std::vector<float> read(static_cast<size_t>(clocks.readBlock));
    float nextValue = 1.0f;
    float lastRead = 0.0f;
    double writeTime = 0.0, readTime = 0.0;
    const double writePeriod = clocks.writeBlock / clocks.writeRate;
    const double readPeriod = clocks.readBlock / clocks.readRate;

    auto write = [&]
    {
        const bool missed = clocks.hiccupAt >= 0.0 && writeTime >= clocks.hiccupAt &&
                            writeTime < clocks.hiccupAt + writePeriod;
        for (auto& sample : block)
            sample = nextValue++;
        if (!missed)
            fifo.push(block.data(), clocks.writeBlock);
        writeTime += writePeriod;
    };
    auto consume = [&]
    {
        fifo.read(read.data(), clocks.readBlock);
        for (int i = 0; i < clocks.readBlock; ++i)
        {
            const float value = read[static_cast<size_t>(i)];
            if (value == 0.0f)
            {
                if (lastRead != 0.0f)
                    outcome.gapless = false;
                continue;
            }
            if (value <= lastRead)
                outcome.inOrder = false;
            if (lastRead != 0.0f && value != lastRead + 1.0f)
                outcome.gapless = false;
            lastRead = value;
            // When the sample leaves through the reader, against when the
            // device clock made it.
            const auto index = static_cast<std::int64_t>(value - 1.0f);
            const double made = static_cast<double>(index / clocks.writeBlock) * writePeriod +
                                static_cast<double>(index % clocks.writeBlock) / clocks.writeRate;
            const double leaves = readTime + i / clocks.readRate;
            outcome.lastDelay = std::llround((leaves - made) * clocks.writeRate);
            outcome.maxDelay = std::max(outcome.maxDelay, outcome.lastDelay);
        }
        readTime += readPeriod;
    };

    while (std::min(writeTime, readTime) < seconds)
    {
        const bool sameCycle = std::abs(writeTime - readTime) < 1e-9;
        bool readerNow = readTime < writeTime;
        if (sameCycle)
            readerNow = clocks.readerFirst < 0 ? (random() & 1) != 0 : clocks.readerFirst == 1;
        if (readerNow)
            consume();
        else
            write();
    }
    outcome.underruns = fifo.underruns();
    outcome.overruns = fifo.overruns();
    return outcome;
}
} // namespace

TEST(ResyncFifo, ClocksInStepNeverRunShortOrOverAndDelayByAtMostOneReadBlock)
{
    const Clocks cases[] = {
        {"same quantum, reader first", 256, 48000, 256, 48000, 1},
        {"same quantum, writer first", 256, 48000, 256, 48000, 0},
        {"device block 512, quantum 1024", 512, 48000, 1024, 48000},
        {"device block 1024, quantum 256", 1024, 48000, 256, 48000},
        {"device block 480, quantum 1024", 480, 48000, 1024, 48000},
    };
    for (const auto& clocks : cases)
    {
        SCOPED_TRACE(clocks.name);
        const auto outcome = run(clocks, 60.0);
        EXPECT_EQ(outcome.underruns, 0u);
        EXPECT_EQ(outcome.overruns, 0u);
        EXPECT_TRUE(outcome.inOrder);
        EXPECT_TRUE(outcome.gapless);
        EXPECT_LE(outcome.maxDelay, std::max(clocks.readBlock, clocks.writeBlock) + clocks.readBlock);
    }
    // One shared quantum: exactly one block late when the reader runs first,
    // not late at all when the writer does.
    EXPECT_EQ(run(cases[0], 1.0).maxDelay, 256);
    EXPECT_EQ(run(cases[1], 1.0).maxDelay, 0);
}

TEST(ResyncFifo, AMissedDeviceCycleCostsOneUnderrunAndOneBlockOfDelayOnlyForTheDecayTime)
{
    const auto outcome = run({"hiccup", 256, 48000, 256, 48000, 1, 10.0}, 20.0);
    EXPECT_EQ(outcome.underruns, 1u);
    EXPECT_EQ(outcome.overruns, 0u);
    EXPECT_TRUE(outcome.inOrder);
    EXPECT_EQ(outcome.maxDelay, 2 * 256);
    EXPECT_EQ(outcome.lastDelay, 256) << "the slack did not decay";
}

TEST(ResyncFifo, AReaderRunningInEitherOrderSettlesOnOneBlockOfSlackWithinTwoBlocksOfDelay)
{
    // Each underrun soon after the slack went doubles the decay time: a
    // handful of underruns, not one every few seconds.
    const auto outcome = run({"random order", 256, 48000, 256, 48000, -1}, 300.0, 7);
    EXPECT_LE(outcome.underruns, 10u);
    EXPECT_EQ(outcome.overruns, 0u);
    EXPECT_TRUE(outcome.inOrder);
    EXPECT_LE(outcome.maxDelay, 2 * 256);
}

TEST(ResyncFifo, DriftingClocksResynchroniseByPaddingOrDroppingWithoutTheDelayGrowing)
{
    // 0.1 % apart, far worse than two real crystals: each direction must
    // resynchronise repeatedly, through its own counter, and stay bounded.
    const Clocks slowWriter{"reader faster", 512, 48000, 256, 48048};
    const Clocks fastWriter{"writer faster", 512, 48048, 256, 48000};
    for (const auto& clocks : {slowWriter, fastWriter})
    {
        SCOPED_TRACE(clocks.name);
        const auto outcome = run(clocks, 300.0);
        const bool writerFaster = clocks.writeRate > clocks.readRate;
        // 48 samples a second of drift against a margin of 500 to 1300.
        EXPECT_GT(writerFaster ? outcome.overruns : outcome.underruns, 8u);
        // At most the one underrun that teaches the reader its slack.
        EXPECT_LE(writerFaster ? outcome.underruns : outcome.overruns, writerFaster ? 1u : 0u);
        EXPECT_TRUE(outcome.inOrder);
        EXPECT_LE(outcome.maxDelay, 4 * 512 + 256);
    }
}

TEST(ResyncFifo, AStalledReaderResumesWithTheNewestVoiceAfterAFlush)
{
    vocalith::ResyncFifo fifo(4096);
    std::vector<float> read(256);
    BlockWriter write{fifo};

    // Nobody records: the writer fills the FIFO and keeps writing, which is
    // not an overrun.
    for (int i = 0; i < 100; ++i)
        write();
    EXPECT_EQ(fifo.overruns(), 0u);
    EXPECT_EQ(fifo.fillLevel(), 4096);

    // A recorder starts: the first real samples are the next block written.
    fifo.setConsumerRunning(true);
    fifo.flush();
    fifo.read(read.data(), 256);
    EXPECT_EQ(read[0], 0.0f) << "primes before giving samples";
    write();
    fifo.read(read.data(), 256);
    EXPECT_EQ(read[0], write.firstOfLastBlock());
    EXPECT_EQ(fifo.underruns(), 0u);

    // A reader that stalls while recording: the full FIFO is an overrun; the
    // next read drops all but one block, so the voice is back in step at once.
    for (int i = 0; i < 20; ++i)
        write();
    EXPECT_GT(fifo.overruns(), 0u);
    fifo.read(read.data(), 256);
    EXPECT_EQ(fifo.fillLevel(), 0);
    write();
    fifo.read(read.data(), 256);
    EXPECT_EQ(read[0], write.firstOfLastBlock());
}

TEST(ResyncFifo, AReaderStartedByEachWriteStaysInStepAndDropsOnlyTheCyclesItMissed)
{
    vocalith::ResyncFifo fifo(4096);
    fifo.setConsumerRunning(true);
    std::vector<float> read(256);
    BlockWriter write{fifo};

    // In step: each read gets the block just written, whole.
    for (int cycle = 0; cycle < 4; ++cycle)
    {
        write();
        EXPECT_EQ(fifo.readAfterMissed(read.data(), 256, 0), 256);
        EXPECT_EQ(read[0], write.firstOfLastBlock());
        EXPECT_EQ(read[255], write.firstOfLastBlock() + 255.0f);
    }
    // The next write lands before the read its predecessor started: both
    // blocks come, in order, each with its own read.
    write();
    const float first = write.firstOfLastBlock();
    write();
    EXPECT_EQ(fifo.readAfterMissed(read.data(), 256, 0), 256);
    EXPECT_EQ(read[0], first);
    EXPECT_EQ(fifo.readAfterMissed(read.data(), 256, 0), 256);
    EXPECT_EQ(read[0], write.firstOfLastBlock());
    EXPECT_EQ(fifo.overruns() + fifo.underruns(), 0u);

    // Two writes started one read (a cycle the reader missed): the older
    // block goes, counted as an overrun, and the delay stays at none.
    write();
    write();
    EXPECT_EQ(fifo.readAfterMissed(read.data(), 256, 1), 256);
    EXPECT_EQ(read[0], write.firstOfLastBlock());
    EXPECT_EQ(fifo.overruns(), 1u);
    EXPECT_EQ(fifo.fillLevel(), 0);

    // A read with nothing written is padded and counted.
    EXPECT_EQ(fifo.readAfterMissed(read.data(), 256, 0), 0);
    EXPECT_EQ(read[0], 0.0f);
    EXPECT_EQ(fifo.underruns(), 1u);
}

TEST(ResyncFifo, TwoThreadsNeverSeeTornOrReorderedSamples)
{
    vocalith::ResyncFifo fifo(1 << 12);
    fifo.setConsumerRunning(true);
    constexpr int total = 48000 * 2;
    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            std::vector<float> block(128);
            float next = 1.0f;
            for (int written = 0; written < total; written += 128)
            {
                for (auto& sample : block)
                    sample = next++;
                fifo.push(block.data(), 128);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            done = true;
        });

    std::vector<float> read(256);
    float last = 0.0f;
    bool inOrder = true;
    // Until the writer is done, then a few reads more for what is left.
    for (int after = 0; after < 8; after += done ? 1 : 0)
    {
        fifo.read(read.data(), 256);
        for (float value : read)
        {
            if (value == 0.0f)
                continue;
            // Torn, repeated or reordered samples would show here.
            inOrder = inOrder && value > last;
            last = value;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(350));
    }
    writer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_GT(last, total / 2.0f);
}

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/BackgroundJob.h"
#include "platform/VarnokError.h"

namespace {

using CommonCode::BackgroundJob;
using CommonCode::VarnokError;

// A producer of numbered blocks, as the read-ahead runs it: two blocks filled in turn, the producer's index
// its own; the owner asks for depth fills ahead and hands each block back once it has read it.
struct Blocks {
    static constexpr int64_t blockValues = 1000;
    std::vector<int64_t> blocks[2];
    int32_t producing = 0; // the producer's
    int64_t nextValue = 0; // the producer's
    int64_t failAt = -1;   // the value whose block throws
    std::thread::id jobThread;
    bool oneThread = true;
    BackgroundJob job{[this] { Fill(); }};

    void Fill() {
        if (jobThread == std::thread::id()) jobThread = std::this_thread::get_id();
        if (jobThread != std::this_thread::get_id()) oneThread = false;
        std::vector<int64_t>& block = blocks[producing];
        producing ^= 1;
        block.assign(blockValues, 0);
        for (int64_t& v : block) {
            if (nextValue == failAt) throw VarnokError("reads.gz: damaged at " + std::to_string(failAt));
            v = nextValue++;
        }
    }

    // Reads noBlocks blocks with depth runs asked for ahead (1: one at a time; 2: both blocks); returns the
    // blocks read whole before an error, and the error's text in error.
    int32_t Read(int32_t noBlocks, int32_t depth, std::string& error) {
        for (int32_t d = 0; d < depth; ++d)
            job.Start();
        int32_t consumer = 0;
        int64_t expected = 0;
        for (int32_t i = 0; i < noBlocks; ++i) {
            try {
                job.Wait();
            } catch (const VarnokError& e) {
                error = e.what();
                return i;
            }
            for (const int64_t v : blocks[consumer])
                EXPECT_EQ(v, expected++);
            consumer ^= 1;
            job.Start(); // the block read goes back to the producer
        }
        return noBlocks;
    }
};

// Every run once, in order, on one thread of its own; each Wait hands over the oldest run's block.
TEST(BackgroundJobTest, RunsInTheOrderAskedOnOneThreadAndHandsOverTheirResults) {
    for (const int32_t depth : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "depth " << depth);
        Blocks b;
        std::string error;
        EXPECT_EQ(b.Read(50, depth, error), 50);
        EXPECT_EQ(error, "");
        b.job.Stop();
        EXPECT_LE(b.nextValue, (50 + depth) * Blocks::blockValues);
        EXPECT_GE(b.nextValue, 50 * Blocks::blockValues);
        EXPECT_TRUE(b.oneThread);
        EXPECT_NE(b.jobThread, std::this_thread::get_id());
    }
}

// The error comes out of the Wait for the run where it happened, not earlier (the runs before it are read
// whole), and out of every Wait after it; the runs after it do not run.
TEST(BackgroundJobTest, AnErrorIsRethrownByTheWaitForItsRunAndEveryLaterOne) {
    for (const int32_t depth : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "depth " << depth);
        Blocks b;
        b.failAt = 2500;
        std::string error;
        EXPECT_EQ(b.Read(10, depth, error), 2);
        EXPECT_EQ(error, "reads.gz: damaged at 2500");
        b.job.Start();
        EXPECT_THROW(b.job.Wait(), VarnokError);
        b.job.Stop();
        EXPECT_EQ(b.nextValue, 2500);
    }
}

// An owner that never starts the job starts no thread; Stop waits for the run under way and drops the
// ones not begun; Wait after it returns at once.
TEST(BackgroundJobTest, NoThreadUntilTheFirstStartAndTheStopEndsTheRuns) {
    {
        Blocks b;
        b.job.Wait(); // nothing asked for
        b.job.Stop();
        b.job.Start(); // after the stop: nothing
        b.job.Wait();
        EXPECT_EQ(b.jobThread, std::thread::id());
        EXPECT_EQ(b.nextValue, 0);
    }
    std::atomic<int32_t> begun{0}, ended{0};
    {
        BackgroundJob slow([&] {
            ++begun;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++ended;
        });
        for (int32_t i = 0; i < 100; ++i)
            slow.Start();
        while (begun.load() == 0)
            std::this_thread::yield();
        slow.Stop();
        EXPECT_EQ(begun.load(), ended.load());
        EXPECT_LT(ended.load(), 100);
        slow.Wait();
    }
}

} // namespace

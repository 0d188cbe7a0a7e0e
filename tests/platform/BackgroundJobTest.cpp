#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/BackgroundJob.h"
#include "platform/VarnokError.h"

namespace {

using CommonCode::BackgroundJob;
using CommonCode::VarnokError;

// A producer of numbered blocks, as a read-ahead runs it: the owner reads block i while the job fills
// block i + 1; the job's inputs and outputs are plain members, handed over by Start and Wait.
struct Blocks {
    std::vector<int64_t> blocks[2];
    int32_t filling = 0;
    int64_t nextValue = 0;
    int64_t failAt = -1; // the value whose block throws
    std::thread::id jobThread;
    bool oneThread = true;
    BackgroundJob job{[this] { Fill(); }};

    void Fill() {
        if (jobThread == std::thread::id()) jobThread = std::this_thread::get_id();
        if (jobThread != std::this_thread::get_id()) oneThread = false;
        std::vector<int64_t>& block = blocks[filling];
        block.assign(1000, 0);
        for (int64_t& v : block) {
            if (nextValue == failAt) throw VarnokError("reads.gz: damaged at " + std::to_string(failAt));
            v = nextValue++;
        }
    }
};

TEST(BackgroundJobTest, RunsOnceAStartOnOneThreadAndHandsOverItsResults) {
    Blocks b;
    b.job.Start();
    int64_t expected = 0;
    for (int32_t i = 0; i < 50; ++i) {
        b.job.Wait();
        const int32_t ready = b.filling;
        b.filling ^= 1;
        b.job.Start(); // fills the other block while this one is read
        for (const int64_t v : b.blocks[ready])
            ASSERT_EQ(v, expected++);
    }
    b.job.Wait();
    EXPECT_EQ(b.nextValue, 51 * 1000);
    EXPECT_TRUE(b.oneThread);
    EXPECT_NE(b.jobThread, std::this_thread::get_id());
}

// The error comes out of Wait for the run where it happened, and out of every Wait after it; a Start after
// it runs nothing.
TEST(BackgroundJobTest, AnErrorOfTheJobIsRethrownByWaitAndEndsTheRuns) {
    Blocks b;
    b.failAt = 2500;
    b.job.Start();
    b.job.Wait();
    b.job.Start();
    b.job.Wait();
    b.job.Start();
    try {
        b.job.Wait();
        FAIL() << "no exception";
    } catch (const VarnokError& error) {
        EXPECT_STREQ(error.what(), "reads.gz: damaged at 2500");
    }
    b.job.Start();
    EXPECT_THROW(b.job.Wait(), VarnokError);
    EXPECT_EQ(b.nextValue, 2500);
}

// An owner that never starts the job starts no thread; one destroyed with a run in flight waits for it.
TEST(BackgroundJobTest, NoThreadUntilTheFirstStartAndTheStopWaitsForTheRun) {
    {
        Blocks b;
        b.job.Wait(); // nothing in flight
        b.job.Stop();
        b.job.Start(); // after the stop: nothing
        b.job.Wait();
        EXPECT_EQ(b.jobThread, std::thread::id());
        EXPECT_EQ(b.nextValue, 0);
    }
    std::atomic<bool> finished{false};
    {
        BackgroundJob slow([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            finished = true;
        });
        slow.Start();
    }
    EXPECT_TRUE(finished.load());
}

} // namespace

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/AbortState.h"
#include "tables/ThreadQuiescence.h"

using MerCollections::ThreadQuiescence;

namespace {

// Runs WaitForBusyThreads on its own thread; Done() tells whether it has returned.
class Waiter {
public:
    Waiter(ThreadQuiescence& q, std::atomic<bool>& giveUp)
        : thread([&] {
              result = q.WaitForBusyThreads(giveUp);
              done = true;
          }) {}
    ~Waiter() {
        if (thread.joinable()) thread.join();
    }
    bool Done() const { return done.load(); }
    bool Result() {
        thread.join();
        return result;
    }

private:
    std::atomic<bool> done{false};
    bool result = false;
    std::thread thread;
};

TEST(ThreadQuiescenceConcurrent, IdleThreadsAreNotWaitedFor) {
    CommonCode::AbortState abort;
    ThreadQuiescence q(4, abort);
    std::atomic<bool> giveUp{false};
    q.PassReadBoundary(2);
    q.SetIdle(2);
    EXPECT_TRUE(q.WaitForBusyThreads(giveUp)); // threads that never started, and one that went idle
}

TEST(ThreadQuiescenceConcurrent, WaitsUntilEveryBusyThreadPassesABoundaryOrGoesIdle) {
    CommonCode::AbortState abort;
    ThreadQuiescence q(3, abort);
    std::atomic<bool> giveUp{false};
    q.PassReadBoundary(0);
    q.PassReadBoundary(2);
    Waiter waiter(q, giveUp);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(waiter.Done());
    q.PassReadBoundary(0); // the next read: thread 0 is done with the old one
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(waiter.Done()); // thread 2 is still inside its read
    q.PassReadBoundary(1);       // a thread that starts a read after the wait began does not count
    q.SetIdle(2);
    EXPECT_TRUE(waiter.Result());
}

TEST(ThreadQuiescenceConcurrent, GivesUpWhenAskedOrWhenTheRunAborts) {
    for (bool abort : {false, true}) {
        SCOPED_TRACE(abort);
        CommonCode::AbortState runAbort;
        ThreadQuiescence q(2, runAbort);
        std::atomic<bool> giveUp{false};
        q.PassReadBoundary(1); // never leaves its read
        Waiter waiter(q, giveUp);
        if (abort)
            runAbort.RecordMessage("test: abort");
        else
            giveUp = true;
        EXPECT_FALSE(waiter.Result());
    }
}

} // namespace

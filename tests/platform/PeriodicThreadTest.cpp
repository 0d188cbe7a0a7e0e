#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/PeriodicThread.h"
#include "platform/VarnokError.h"

namespace {

using CommonCode::AbortState;
using CommonCode::PeriodicThread;
using CommonCode::VarnokError;
using namespace std::chrono_literals;

// Counts the calls; a test waits for the count it expects (no test times anything).
struct Calls {
    std::mutex lock;
    std::condition_variable changed;
    int32_t count = 0;
    void Add() {
        std::lock_guard<std::mutex> guard(lock);
        ++count;
        changed.notify_all();
    }
    void WaitFor(int32_t wanted) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return count >= wanted; });
    }
    int32_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return count;
    }
};

TEST(PeriodicThreadTest, FiresEveryIntervalAndNotAfterTheStop) {
    AbortState abort;
    Calls calls;
    PeriodicThread thread(
        1ms, abort, [&] { calls.Add(); }, "test");
    calls.WaitFor(5);
    thread.Stop();
    const int32_t atStop = calls.Count();
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(calls.Count(), atStop);
    thread.Stop(); // a second stop (and the destructor's) does nothing
    EXPECT_FALSE(abort.Aborting());
}

// The stop wakes the thread from its wait: with an interval of an hour it returns at once, nothing called.
// A schedule that asks for no further call only waits for the stop.
TEST(PeriodicThreadTest, StopsPromptlyFromItsWait) {
    AbortState abort;
    Calls calls;
    {
        PeriodicThread hourly(std::chrono::hours(1), abort, [&] { calls.Add(); });
    }
    PeriodicThread once(PeriodicThread::Clock::now(), abort, [&](PeriodicThread::Clock::time_point) {
        calls.Add();
        return PeriodicThread::Clock::time_point::max();
    });
    calls.WaitFor(1);
    once.Stop();
    EXPECT_EQ(calls.Count(), 1);
}

// The schedule's own times: each call returns when the next is due.
TEST(PeriodicThreadTest, RunsAtTheTimesTheCallAsksFor) {
    AbortState abort;
    Calls calls;
    PeriodicThread::Clock::time_point previous{};
    bool inOrder = true;
    PeriodicThread thread(PeriodicThread::Clock::now(), abort, [&](PeriodicThread::Clock::time_point now) {
        const PeriodicThread::Clock::time_point asked = previous;
        if (now < asked) inOrder = false;
        previous = now + 2ms;
        calls.Add();
        return previous;
    });
    calls.WaitFor(3);
    thread.Stop();
    EXPECT_TRUE(inOrder);
}

// A call that throws ends the thread and leaves its error in the abort state; an abort recorded by another
// thread ends it too.
TEST(PeriodicThreadTest, AnErrorOrAnAbortEndsTheThread) {
    {
        AbortState abort;
        Calls calls;
        PeriodicThread thread(1ms, abort, [&] {
            calls.Add();
            throw VarnokError("spill: disk full");
        });
        calls.WaitFor(1);
        while (!abort.Aborting())
            std::this_thread::yield();
        std::this_thread::sleep_for(10ms);
        EXPECT_EQ(calls.Count(), 1);
        EXPECT_THROW(abort.RethrowIfAborted(), VarnokError);
    }
    {
        AbortState abort;
        Calls calls;
        PeriodicThread thread(1ms, abort, [&] { calls.Add(); });
        calls.WaitFor(1);
        abort.RecordMessage("elsewhere");
        const int32_t atAbort = calls.Count();
        std::this_thread::sleep_for(10ms);
        EXPECT_LE(calls.Count(), atAbort + 1); // one call may have been under way
    }
}

} // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/VarnokError.h"
#include "platform/WorkerThreads.h"

namespace {

using CommonCode::AbortState;
using CommonCode::VarnokError;
using CommonCode::WorkerThreads;

// Every item exactly once, on at most min(threads, items) workers, each of which keeps its threadNo.
TEST(WorkerThreadsTest, ForEachRunsEveryItemOnceOnNoMoreWorkersThanItems) {
    struct Case {
        int32_t threads;
        size_t items;
    };
    const Case cases[] = {{4, 0}, {1, 0}, {8, 3}, {4, 1}, {1, 17}, {0, 5}, {3, 7}, {8, 100000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.items << " items");
        std::vector<std::atomic<int32_t>> runs(c.items);
        std::vector<std::atomic<int32_t>> byWorker(8);
        std::vector<std::thread::id> workerIds(8);
        std::atomic<bool> idsDiffer{false};
        std::vector<std::atomic<int32_t>> doneCalls(8), itemsAtDone(8);
        AbortState abort;
        WorkerThreads::ForEach(
            c.threads, c.items, abort,
            [&](size_t item, int32_t threadNo) {
                runs[item].fetch_add(1, std::memory_order_relaxed);
                ASSERT_GE(threadNo, 0);
                ASSERT_LT(threadNo, 8);
                // Only worker threadNo writes slot threadNo: a second writer would be another thread.
                if (byWorker[static_cast<size_t>(threadNo)].fetch_add(1) == 0)
                    workerIds[static_cast<size_t>(threadNo)] = std::this_thread::get_id();
                else if (workerIds[static_cast<size_t>(threadNo)] != std::this_thread::get_id())
                    idsDiffer = true;
            },
            [&](int32_t threadNo) {
                // After the worker's last item, on its own thread.
                doneCalls[static_cast<size_t>(threadNo)].fetch_add(1);
                itemsAtDone[static_cast<size_t>(threadNo)] = byWorker[static_cast<size_t>(threadNo)].load();
                if (byWorker[static_cast<size_t>(threadNo)].load() > 0 &&
                    workerIds[static_cast<size_t>(threadNo)] != std::this_thread::get_id())
                    idsDiffer = true;
            });
        for (size_t i = 0; i < c.items; ++i)
            ASSERT_EQ(runs[i].load(), 1) << "item " << i;
        const size_t workers = std::min<size_t>(static_cast<size_t>(std::max(c.threads, 1)), c.items);
        for (size_t t = workers; t < byWorker.size(); ++t) {
            EXPECT_EQ(byWorker[t].load(), 0) << "worker " << t;
            EXPECT_EQ(doneCalls[t].load(), 0) << "worker " << t;
        }
        for (size_t t = 0; t < workers; ++t) {
            EXPECT_EQ(doneCalls[t].load(), 1) << "worker " << t;
            EXPECT_EQ(itemsAtDone[t].load(), byWorker[t].load()) << "worker " << t;
        }
        EXPECT_FALSE(idsDiffer);
    }
}

// The first body to throw aborts the loop: the others finish the item they hold and take no more, and the
// caller gets that exception once, of its own type, after every worker has been joined.
TEST(WorkerThreadsTest, AnExceptionInOneBodyStopsTheOthersAndIsRethrownOnce) {
    struct Case {
        int32_t threads;
        bool varnokError; // else a std::runtime_error
    };
    const Case cases[] = {{1, true}, {2, false}, {4, true}, {8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads");
        constexpr size_t items = 1000000;
        AbortState abort;
        std::atomic<int32_t> running{0}, done{0}, doneCalls{0};
        int32_t caught = 0;
        try {
            WorkerThreads::ForEach(
                c.threads, items, abort,
                [&](size_t item, int32_t) {
                    running.fetch_add(1);
                    if (item == 0) {
                        if (c.varnokError) throw VarnokError("reads.fq: item 0 failed");
                        throw std::runtime_error("item 0 failed");
                    }
                    // Held until the abort is recorded: it comes while the other workers hold an item.
                    while (!abort.Aborting())
                        std::this_thread::yield();
                    done.fetch_add(1);
                    running.fetch_sub(1);
                },
                [&](int32_t) { ++doneCalls; }); // not called: the loop ended by the abort
        } catch (const VarnokError& error) {
            ++caught;
            EXPECT_TRUE(c.varnokError);
            EXPECT_STREQ(error.what(), "reads.fq: item 0 failed");
        } catch (const std::runtime_error& error) {
            ++caught;
            EXPECT_FALSE(c.varnokError);
            EXPECT_STREQ(error.what(), "item 0 failed");
        }
        EXPECT_EQ(caught, 1);
        EXPECT_EQ(running.load(), 1); // only the body that threw did not finish: all were joined
        EXPECT_LE(done.load(), c.threads - 1);
        EXPECT_EQ(doneCalls.load(), 0);
    }
}

// When every body throws, the caller still gets one exception: the first recorded.
TEST(WorkerThreadsTest, OfManyErrorsTheFirstRecordedIsRethrown) {
    AbortState abort;
    try {
        WorkerThreads::ForEach(
            8, 64, abort, [&](size_t item, int32_t) { throw VarnokError("item " + std::to_string(item)); });
        FAIL() << "no exception";
    } catch (const VarnokError& error) {
        try {
            abort.RethrowIfAborted();
        } catch (const VarnokError& recorded) {
            EXPECT_STREQ(error.what(), recorded.what());
        }
    }
}

// An abort recorded by another thread of the run before or during the loop stops it and is rethrown.
TEST(WorkerThreadsTest, AnAbortFromOutsideStopsTheLoop) {
    AbortState abort;
    abort.RecordMessage("spill: disk full");
    std::atomic<int32_t> calls{0};
    EXPECT_THROW(WorkerThreads::ForEach(4, 100, abort, [&](size_t, int32_t) { ++calls; }), VarnokError);
    EXPECT_THROW(WorkerThreads::OnEach(4, abort, [&](int32_t) { ++calls; }), VarnokError);
    EXPECT_EQ(calls.load(), 0);
}

TEST(WorkerThreadsTest, OnEachRunsOnceOnEveryWorker) {
    for (const int32_t threads : {0, 1, 2, 7}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        AbortState abort;
        std::vector<std::atomic<int32_t>> runs(8);
        std::set<std::thread::id> ids;
        std::mutex idsLock;
        WorkerThreads::OnEach(threads, abort, [&](int32_t threadNo) {
            runs[static_cast<size_t>(threadNo)].fetch_add(1);
            std::lock_guard<std::mutex> guard(idsLock);
            ids.insert(std::this_thread::get_id());
        });
        const int32_t workers = std::max(threads, 1);
        for (int32_t t = 0; t < 8; ++t)
            EXPECT_EQ(runs[static_cast<size_t>(t)].load(), t < workers ? 1 : 0) << "worker " << t;
        EXPECT_EQ(ids.size(), static_cast<size_t>(workers));
        EXPECT_EQ(ids.count(std::this_thread::get_id()), 1u); // the caller is worker 0
    }
}

TEST(WorkerThreadsTest, OnEachRethrowsTheErrorOfOneWorker) {
    AbortState abort;
    std::atomic<int32_t> started{0}, finished{0};
    try {
        WorkerThreads::OnEach(4, abort, [&](int32_t threadNo) {
            ++started;
            if (threadNo == 2) throw VarnokError("worker 2 failed");
            while (!abort.Aborting())
                std::this_thread::yield();
            ++finished;
        });
        FAIL() << "no exception";
    } catch (const VarnokError& error) {
        EXPECT_STREQ(error.what(), "worker 2 failed");
    }
    // A worker that starts after the abort skips its body; every other one was joined after it finished.
    EXPECT_EQ(finished.load(), started.load() - 1);
}

} // namespace

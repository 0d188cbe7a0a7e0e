#include "platform/WorkerThreads.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/JoiningThread.h"

namespace CommonCode {

namespace {

// Runs worker(threadNo) on threads 1 .. noWorkers - 1 and on the calling thread as worker 0, joins them
// all and rethrows the first recorded error. worker must record its errors in abort (RunGuarded).
void RunWorkers(int32_t noWorkers, AbortState& abort, const std::function<void(int32_t)>& worker) {
    std::vector<JoiningThread> threads;
    threads.reserve(static_cast<size_t>(std::max(noWorkers - 1, 0)));
    try {
        for (int32_t t = 1; t < noWorkers; ++t)
            threads.emplace_back([&worker, t] { worker(t); });
    } catch (...) {
        // The workers started so far see the abort, stop taking work and are joined below.
        abort.Record(std::current_exception());
    }
    if (noWorkers > 0) worker(0);
    // Joined in the order they were started, before anything is rethrown.
    for (JoiningThread& thread : threads)
        thread.Join();
    abort.RethrowIfAborted();
}

} // namespace

void WorkerThreads::ForEach(int32_t noThreads, size_t noItems, AbortState& abort, const ItemBody& body,
                            const WorkerBody& done) {
    // On a cache line of its own: every worker writes it, and nothing else on the caller's stack should
    // bounce between the cores with it.
    struct alignas(64) NextItem {
        std::atomic<size_t> value{0};
    } next;
    const auto noWorkers =
        static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(std::max(noThreads, 1)), noItems));
    RunWorkers(noWorkers, abort, [&](int32_t threadNo) {
        RunGuarded(abort, [&] {
            // Relaxed: the counter only hands out distinct items; what a body writes reaches the caller by
            // the join.
            while (!abort.Aborting()) {
                const size_t item = next.value.fetch_add(1, std::memory_order_relaxed);
                if (item >= noItems) {
                    if (done) done(threadNo);
                    return;
                }
                body(item, threadNo);
            }
        });
    });
}

void WorkerThreads::ForEach(int32_t noThreads, size_t noItems, const ItemBody& body) {
    AbortState abort;
    ForEach(noThreads, noItems, abort, body);
}

void WorkerThreads::OnEach(int32_t noThreads, AbortState& abort, const WorkerBody& body) {
    RunWorkers(std::max(noThreads, 1), abort, [&](int32_t threadNo) {
        if (!abort.Aborting()) RunGuarded(abort, [&] { body(threadNo); });
    });
}

} // namespace CommonCode

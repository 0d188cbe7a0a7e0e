/*
 * Waits until every thread that was busy at the call has moved on, by noting the state words of
 * the non-idle threads and polling each until it changes. The list of noted words is a member, so
 * calls must not overlap.
 */
#include "tables/ThreadQuiescence.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace MerCollections {

ThreadQuiescence::ThreadQuiescence(int32_t noThreads, const CommonCode::AbortState& abort)
    : noThreads(noThreads), abort(abort),
      states(std::make_unique<ThreadState[]>(static_cast<size_t>(noThreads))) {
    pending.reserve(static_cast<size_t>(noThreads));
}

bool ThreadQuiescence::WaitForBusyThreads(const std::atomic<bool>& giveUp) {
    // Orders the caller's earlier writes before the loads below, which acquire alone would not do.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    pending.clear();
    for (int32_t t = 0; t < noThreads; ++t) {
        uint64_t w = states[t].word.load(std::memory_order_acquire);
        if ((w & idleBit) == 0) pending.push_back({t, w});
    }
    for (const Pending& p : pending) {
        int32_t round = 0;
        while (states[p.threadNo].word.load(std::memory_order_acquire) == p.word) {
            if (abort.Aborting() || giveUp.load(std::memory_order_relaxed)) return false;
            // Yields 64 times, then sleeps 5, 10, 20 and so on up to 640 microseconds, and 1000
            // from then on.
            if (round < 64)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(
                    std::chrono::microseconds(std::min(1000, 5 << std::min(round - 64, 8))));
            ++round;
        }
    }
    return true;
}

} // namespace MerCollections

#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/AbortState.h"

namespace MerCollections {

// Quiescent-state hand-over between the counting threads and the thread that recycles full singleton
// tables. Each counting thread publishes one word on a cache line of its own:
//   state = (number of read boundaries and idle marks passed so far) << 1 | idle bit.
// A thread only ever holds a singleton table pointer inside one read: it reads singletonFilters[s] afresh
// in every AddOrIncrement. So once a table has been taken out of use, every thread that was inside a read
// at that moment is done with it as soon as its word changes (it passed a read boundary or went idle), and
// a thread that was idle, or that starts a read later, sees the replacement table.
//
// Ordering: a counting thread stores its word with release and then issues a seq_cst fence before it reads
// any table pointer; the waiter issues a seq_cst fence after the replacement pointer was stored (it
// happens-before the wait) and before it reads the words. Either the waiter sees the new word, or the
// counting thread's later loads see the replacement pointer. The acquire load that sees a changed word
// makes every access the counting thread made to the old table happen-before whatever the waiter does next.
class ThreadQuiescence {
public:
    // Waits give up once abort reports the run aborting.
    ThreadQuiescence(int32_t noThreads, const CommonCode::AbortState& abort);

    // Before the k-mers of each read; marks the thread busy. Costs one store and one fence per read.
    void PassReadBoundary(int32_t threadNo) {
        std::atomic<uint64_t>& w = states[threadNo].word;
        uint64_t v = w.load(std::memory_order_relaxed);
        w.store(((v >> 1) + 1) << 1, std::memory_order_release);
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    // Before waiting for the next batch and when the thread ends: it touches no table until its next
    // PassReadBoundary.
    void SetIdle(int32_t threadNo) {
        std::atomic<uint64_t>& w = states[threadNo].word;
        uint64_t v = w.load(std::memory_order_relaxed);
        w.store((((v >> 1) + 1) << 1) | idleBit, std::memory_order_release);
    }
    // Waits until every thread that is busy now has passed a read boundary or gone idle. Returns false,
    // without waiting longer, when the run is aborting or giveUp is set. Backs off from spinning to short
    // sleeps of growing length: the caller is a background thread, and a read takes microseconds.
    // Not reentrant: one waiting thread at a time (the singleton flusher).
    bool WaitForBusyThreads(const std::atomic<bool>& giveUp);

    int32_t NoThreads() const { return noThreads; }

private:
    static constexpr uint64_t idleBit = 1;
    struct alignas(64) ThreadState {
        std::atomic<uint64_t> word{idleBit};
    };
    struct Pending {
        int32_t threadNo;
        uint64_t word;
    };
    int32_t noThreads;
    const CommonCode::AbortState& abort;
    std::unique_ptr<ThreadState[]> states;
    std::vector<Pending> pending; // the waiter's scratch list, sized once
};

} // namespace MerCollections

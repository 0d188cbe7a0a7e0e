#pragma once
#include <atomic>
#include <cstdint>

#include "merge/MergeCounters.h"

namespace Varnok {

// The counters of one run, shared by its threads by reference. The counting totals are added by each
// counting thread once, when its file is exhausted; progressReads as batches are taken. Atomics, relaxed:
// each is a single value, read by the progress monitor while it changes.
struct RunCounters {
    std::atomic<int64_t> totalReads{0}, totalTiledMers{0}, totalNMers{0}, totalValidMers{0};
    std::atomic<int64_t> progressReads{0};
    std::atomic<bool> writingPhase{false}; // the merge has started: progress lines report the merge
    std::atomic<int32_t> passNo{1}, noOfPasses{1};
    std::atomic<int64_t> readsAtPassStart{0}; // progressReads when the current pass started
    MergeCounters merge;
};

} // namespace Varnok

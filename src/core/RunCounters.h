#pragma once
#include <atomic>
#include <cstdint>

#include "core/RunPhase.h"
#include "table/TableTotals.h"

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
    // For a status display: the bases of the reads taken, the run's phase (a RunPhase) and file, the
    // bytes on disk of every input file and whether this pass reads its spills instead of the files.
    std::atomic<int64_t> progressBases{0}, basesAtPassStart{0};
    std::atomic<int32_t> phase{0}, fileNo{0}, noOfFiles{0};
    std::atomic<int64_t> inputBytes{0}, memoryBudget{0};
    std::atomic<bool> readingSpills{false};
    // The bytes read from the input files in this pass, added by the readers' own threads.
    alignas(64) std::atomic<int64_t> inputBytesRead{0};
    // The bins of super-k-mers counted so far, of the run's bins; temporary disk in use at its peak.
    alignas(64) std::atomic<int32_t> binsCounted{0};
    std::atomic<int32_t> noOfBins{0};
    // The range buckets of the sorted table handed to the sink so far, of the run's buckets.
    alignas(64) std::atomic<int32_t> bucketsWritten{0};
    std::atomic<int32_t> noOfBuckets{0};
    std::atomic<int64_t> peakSpillBytes{0};
    TableTotals merge;
};

} // namespace Varnok

#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/AbortState.h"
#include "seqio/BufferedReader.h"
#include "seqio/ReadBatch.h"
#include "tables/MerTables.h"
#include "varnok/CountPlan.h"
#include "varnok/ReadSpill.h"
#include "varnok/RunCounters.h"
#include "varnok/SpillBlock.h"

namespace Varnok {

// A counting thread's batch and k-mer arrays, kept by the run from one file to the next so that starting a
// file allocates nothing. Their memory is BytesFor(batchBases) whatever the reads.
struct CountingBuffers {
    explicit CountingBuffers(int32_t batchBases = CommonCode::ReadBatch::defaultMaxBases);
    // The batch, the tiling arrays (9 bytes a base) and a spill block.
    static int64_t BytesFor(int32_t batchBases);

    CommonCode::ReadBatch batch;
    std::vector<uint64_t> merSet;
    std::vector<uint8_t> merValid;
    std::unique_ptr<SpillBlock> spillBlock; // made by the first file that writes a spill
};

// One counting thread's parameters; all threads of a file share readsFile and the run's state.
struct CountingThreadParams {
    CountingThreadParams(CommonCode::BufferedReader* readsFile, int32_t threadNumber, int32_t merSize,
                         MerCollections::MerTables* merTable, RunCounters* counters,
                         CommonCode::AbortState* abort)
        : readsFile(readsFile), threadNumber(threadNumber), merSize(merSize), merTable(merTable),
          counters(counters), abort(abort) {}

    CommonCode::BufferedReader* readsFile = nullptr;
    int32_t threadNumber = 0; // 0..noThreads-1, the thread number given to AddOrIncrement
    int32_t merSize = 0;
    MerCollections::MerTables* merTable = nullptr;
    RunCounters* counters = nullptr;
    CommonCode::AbortState* abort = nullptr;
    // Bases a thread takes from the reader at a time (at least merSize): whole reads while they fit, a read
    // longer than that in windows overlapping by merSize-1, which all threads count. k-mers and statistics
    // are exactly those of tiling every read whole.
    int32_t batchBases = CommonCode::ReadBatch::defaultMaxBases;
    // Only the k-mers whose stored form (with canonical counting the smaller of the k-mer and its reverse
    // complement) lies in range are counted: one pass of a run that counts the k-mer space in ranges.
    MerRange range;
    bool canonical = true;
    // Whether this pass adds its statistics to the run totals (one pass of a run does).
    bool countStatistics = true;
    // When set, the reads' fragments are also written to this spill as the file is read.
    ReadSpill* spillOut = nullptr;
    // When set, the k-mers come from this spill of the file (complete, rewound) instead of readsFile.
    ReadSpill* spillIn = nullptr;
    // This thread's buffers, kept from file to file; null to make fresh ones for this file.
    CountingBuffers* buffers = nullptr;
};

// A counting thread's own statistics, added into the run totals once when its file is exhausted.
// noOfTiledMers counts one for every read at least merSize long plus one for every k-mer position of it.
struct CountingStats {
    int64_t reads = 0;
    int64_t noOfTiledMers = 0;
    int64_t noOfValidMers = 0;
    int64_t noOfNMers = 0;
};

class CountingThread {
public:
    // Whether the low-repetition flush runs after file fileNo (from 1) of noOfFiles, once that file's
    // counting threads have ended: not after the first nor after the last, and only once the dictionaries and
    // overflow tables hold at least half as many entries as the dictionaries have slots. A flush walks every
    // table, takes an array the size of a partition and leaves a temporary run for the merge to open:
    // thousands of small files would pay that for tables with room to spare.
    static bool FlushAfterFile(int32_t fileNo, int32_t noOfFiles, int64_t dictionaryEntries,
                               int64_t dictionarySlots) {
        return fileNo < noOfFiles && fileNo != 1 && 2 * dictionaryEntries >= dictionarySlots;
    }

    // Thread body: counts every valid k-mer of the reads of params.readsFile (or of params.spillIn) into
    // params.merTable until the reader (or the spill) is exhausted or the run aborts. Never throws; a
    // failure is recorded in params.abort.
    static void Run(CountingThreadParams params) noexcept;
};

} // namespace Varnok

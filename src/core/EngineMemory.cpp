#include "core/EngineMemory.h"

#include <algorithm>
#include <bit>

#include "kmer/MerWord.h"
#include "seqio/ReadBatch.h"

namespace MerCollections {

namespace {

constexpr int64_t MiB = int64_t{1} << 20;

// A binning thread's read batch and the binner's codes, hashes and packed words of its bases.
int64_t BinningShare(int32_t batchBases) {
    return CommonCode::ReadBatch::BytesFor(batchBases) + int64_t{batchBases} * 9 + batchBases / 4;
}

// A counting thread's table (twice its largest size while it doubles), its read-back buffer of 32 chunks
// and its waiting entries (256 bytes a bucket), less the copy of a bin's groups.
int64_t CountingShare(int32_t maxTableBits, int32_t chunkBytes, int32_t noOfBuckets, double slotBytes) {
    return static_cast<int64_t>(2 * slotBytes) * (int64_t{1} << maxTableBits) + int64_t{32} * chunkBytes +
           int64_t{256} * noOfBuckets;
}

int32_t PowerOfTwoAtLeast(double value) {
    return static_cast<int32_t>(std::bit_ceil(static_cast<uint64_t>(std::max(1.0, std::min(value, 1e9)))));
}

// The smallest pool a run of this many threads plans: 4 MiB and room for every thread's open chunk of
// each of the 64 bins the least plan has, within a third of the pool.
int64_t LeastPool(int32_t threads, int32_t chunkBytes) {
    return 4 * MiB + int64_t{3} * threads * 64 * chunkBytes;
}

constexpr int64_t leastWriterBytes = 2 * MiB;
constexpr int64_t leastScatterBytes = 1 * MiB;
constexpr int32_t mostBuckets = 2048;

} // namespace

int64_t EngineMemory::MinimumBudget(int32_t noThreads) {
    // The smallest plan (4 KiB chunks, tables of 2^14 slots, of k >= 32 the larger) at the most buckets.
    const int32_t threads = std::max(1, noThreads);
    const int64_t perThread =
        std::max(BinningShare(CommonCode::ReadBatch::defaultMaxBases),
                 CountingShare(14, 4096, mostBuckets, longTableSlotBytes) + leastScatterBytes);
    return fixedBytes + threads * perThread + leastWriterBytes + LeastPool(threads, 4096);
}

EngineMemory EngineMemory::Plan(const Varnok::CountOptions& options, const EngineKnobs& s,
                                double estimatedDistinct, int32_t noOfFiles, int64_t codecWindowBytes) {
    EngineMemory plan;
    const int64_t budget = options.memoryBudget;
    const int32_t threads = std::max(1, options.noThreads);
    const int32_t batchBases =
        std::max(s.batchBases > 0 ? s.batchBases : CommonCode::ReadBatch::defaultMaxBases, options.merSize);
    plan.chunkBytes = s.chunkBytes > 0                 ? s.chunkBytes
                      : budget >= (int64_t{2} << 30)   ? 16384
                      : budget >= (int64_t{512} << 20) ? 8192
                                                       : 4096;
    // 2^17 slots (2 MiB) keep a table within a core's share of the caches; small budgets take smaller.
    plan.maxTableBits = s.maxTableBits > 0               ? s.maxTableBits
                        : budget >= (int64_t{1} << 30)   ? 17
                        : budget >= (int64_t{256} << 20) ? 16
                                                         : 14;
    const bool longMers = CommonCode::IsLongMerSize(options.merSize);
    const double bytesPerEntry = longMers ? EngineMemory::longEntryBytes : EngineMemory::entryBytes;
    const double slotBytes = longMers ? EngineMemory::longTableSlotBytes : EngineMemory::tableSlotBytes;
    // A thread bins, then counts: its share is the larger of the two stages'. The copy of a bin's groups
    // takes an eighth of the budget over the threads, 64 MiB at most (a larger bin is copied a range of
    // groups at a time), and at least what binning leaves free.
    const int64_t counting = CountingShare(plan.maxTableBits, plan.chunkBytes, mostBuckets, slotBytes);
    const int64_t binning = BinningShare(batchBases);
    plan.scatterBytes = s.scatterBytes > 0
                            ? s.scatterBytes
                            : std::max(std::clamp<int64_t>((budget - fixedBytes) / (8 * threads),
                                                           leastScatterBytes, 64 * MiB),
                                       binning - counting);
    plan.perThreadBytes = std::max(binning, counting + plan.scatterBytes);
    // A file to a thread at most, and the readers beyond the first within a sixteenth of the budget: the
    // usual pair of compressed files is read side by side from 64 MiB up.
    plan.noOfReaders = static_cast<int32_t>(
        std::clamp<int64_t>(1 + budget / 16 / readerBytes, 1, std::max(1, std::min(threads, noOfFiles))));
    const int64_t rest = budget - fixedBytes - threads * plan.perThreadBytes -
                         (plan.noOfReaders - 1) * readerBytes - codecWindowBytes;
    // The distinct k-mers expected; without an estimate, as many as a third of what is left could hold.
    const double distinct =
        estimatedDistinct > 0 ? estimatedDistinct : std::max<double>(rest, 0) / 3 / bytesPerEntry;
    // Outside the pool: the writing threads' copies of a bucket (the entries and the sort's scratch); a
    // bucket larger than they hold is sorted a range of its k-mers at a time.
    const int64_t plannedWriterBytes =
        std::clamp<int64_t>(rest / 6, leastWriterBytes, int64_t{threads} * 2 * (8 * MiB));
    plan.writerBytes = s.writerBytes > 0 ? s.writerBytes : plannedWriterBytes;
    plan.recordRoomBytes =
        std::min(plannedWriterBytes + threads * (plan.perThreadBytes - binning), mostRecordRoomBytes);
    plan.writingBytes = s.writerBytes > 0
                            ? s.writerBytes
                            : plan.writerBytes +
                                  threads * (plan.perThreadBytes - int64_t{32} * plan.chunkBytes) +
                                  (plan.noOfReaders - 1) * readerBytes + codecWindowBytes;
    // A pool given is taken as it is (tests give tiny ones, so that everything spills); a planned one is
    // what is left, at least the least pool (which the minimum budget leaves).
    plan.poolBytes = s.poolBytes > 0
                         ? s.poolBytes
                         : std::max<int64_t>(rest - plan.writerBytes, LeastPool(threads, plan.chunkBytes));
    // Each thread keeps an open chunk of every bin while it bins and of every bucket while it counts: within
    // a third of the pool.
    const int64_t stagingRoom = plan.poolBytes / 3 / threads / plan.chunkBytes;
    // Bins whose k-mers fill about a third of the table. Buckets of about 4 MiB for the distinct k-mers
    // expected, and at least 512 where the staging room allows, so that an estimate far too low still leaves
    // buckets that several threads can sort at once within writerBytes.
    if (s.noOfBins > 0) {
        plan.noOfBins = s.noOfBins;
    } else {
        const int32_t wanted =
            PowerOfTwoAtLeast(distinct / (0.35 * static_cast<double>(int64_t{1} << plan.maxTableBits)));
        plan.noOfBins =
            static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(wanted, stagingRoom), 64, 4096));
    }
    if (s.noOfBuckets > 0) {
        plan.noOfBuckets = s.noOfBuckets;
    } else {
        const int64_t room = std::clamp<int64_t>(stagingRoom - plan.noOfBins / 2, 16, 4096);
        const int64_t wanted =
            std::clamp<int64_t>(PowerOfTwoAtLeast(distinct * bytesPerEntry / (4 << 20)), 512, mostBuckets);
        plan.noOfBuckets =
            static_cast<int32_t>(std::bit_floor(static_cast<uint64_t>(std::min(room, wanted))));
    }
    return plan;
}

int64_t EngineMemory::BudgetForRecordRoom(const Varnok::CountOptions& options, const EngineKnobs& knobs,
                                          double estimatedDistinct, int32_t noOfFiles,
                                          int64_t codecWindowBytes, int64_t recordBytes) {
    Varnok::CountOptions larger = options;
    for (larger.memoryBudget = options.memoryBudget / MiB * MiB + MiB;; larger.memoryBudget += MiB) {
        const int64_t room =
            Plan(larger, knobs, estimatedDistinct, noOfFiles, codecWindowBytes).recordRoomBytes;
        if (room >= recordBytes || room >= mostRecordRoomBytes) return larger.memoryBudget;
    }
}

} // namespace MerCollections

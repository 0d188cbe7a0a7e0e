#include "core/EngineMemory.h"

#include <algorithm>
#include <bit>

#include "kmer/MerWord.h"
#include "seqio/ReadBatch.h"

namespace MerCollections {

namespace {

int64_t PerThread(int32_t batchBases, int32_t maxTableBits, int32_t chunkBytes,
                  double slotBytes = EngineMemory::tableSlotBytes) {
    return CommonCode::ReadBatch::BytesFor(batchBases) + int64_t{batchBases} * 9 +
           static_cast<int64_t>(2 * slotBytes) * (int64_t{1} << maxTableBits) + int64_t{32} * chunkBytes;
}

int32_t PowerOfTwoAtLeast(double value) {
    return static_cast<int32_t>(std::bit_ceil(static_cast<uint64_t>(std::max(1.0, std::min(value, 1e9)))));
}

} // namespace

int64_t EngineMemory::MinimumBudget(int32_t noThreads) {
    const int64_t perThread = PerThread(CommonCode::ReadBatch::defaultMaxBases, 14, 4096) + 2 * 64 * 4096;
    return fixedBytes + noThreads * perThread + (int64_t{8} << 20);
}

EngineMemory EngineMemory::Plan(const Varnok::CountOptions& options, const EngineKnobs& s,
                                double estimatedDistinct, int32_t noOfFiles) {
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
    plan.perThreadBytes =
        PerThread(batchBases, plan.maxTableBits, plan.chunkBytes,
                  longMers ? EngineMemory::longTableSlotBytes : EngineMemory::tableSlotBytes);
    // A file to a thread at most, and the readers beyond the first within a sixteenth of the budget: the
    // usual pair of compressed files is read side by side from 64 MiB up.
    plan.noOfReaders = static_cast<int32_t>(
        std::clamp<int64_t>(1 + budget / 16 / readerBytes, 1, std::max(1, std::min(threads, noOfFiles))));
    const int64_t rest =
        budget - fixedBytes - threads * plan.perThreadBytes - (plan.noOfReaders - 1) * readerBytes;
    // The distinct k-mers expected; without an estimate, as many as a third of what is left could hold.
    const double distinct =
        estimatedDistinct > 0 ? estimatedDistinct : std::max<double>(rest, 0) / 3 / bytesPerEntry;
    // Outside the pool: the writing threads' copies of a bucket (the entries and the sort's scratch).
    plan.writerBytes =
        std::clamp<int64_t>(rest / 6, int64_t{2} << 20, int64_t{threads} * 2 * (int64_t{8} << 20));
    // A pool given is taken as it is (tests give tiny ones, so that everything spills); a planned one has
    // 4 MiB at least.
    plan.poolBytes =
        s.poolBytes > 0 ? s.poolBytes : std::max<int64_t>(rest - plan.writerBytes, int64_t{4} << 20);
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
            std::clamp<int64_t>(PowerOfTwoAtLeast(distinct * bytesPerEntry / (4 << 20)), 512, 2048);
        plan.noOfBuckets =
            static_cast<int32_t>(std::bit_floor(static_cast<uint64_t>(std::min(room, wanted))));
    }
    return plan;
}

} // namespace MerCollections

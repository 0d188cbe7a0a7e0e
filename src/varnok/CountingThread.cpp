#include "varnok/CountingThread.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kmer/kMers.h"
#include "varnok/SpillBlock.h"

namespace Varnok {

CountingBuffers::CountingBuffers(int32_t batchBases)
    : batch(batchBases), merSet(static_cast<size_t>(batch.MaxBases())),
      merValid(static_cast<size_t>(batch.MaxBases())) {}

int64_t CountingBuffers::BytesFor(int32_t batchBases) {
    return CommonCode::ReadBatch::BytesFor(batchBases) + int64_t{batchBases} * 9 +
           SpillBlock::capacityFragments * 2 + SpillBlock::WordsFor(SpillBlock::capacityBases) * 8;
}

namespace {

// Moves the valid k-mers of merSet[0..m) whose stored form lies in range to the front of merSet, in order,
// marks them valid and returns how many. Branch-free: which k-mers of a read fall in a range follows no
// pattern, and the tables would otherwise skip the others one mispredicted branch at a time.
int32_t KeepRange(const MerRange& range, bool canonical, int32_t merSize, std::vector<uint64_t>& merSet,
                  std::vector<uint8_t>& merValid, int32_t m) {
    const uint64_t span = range.highest - range.lowest;
    uint64_t* set = merSet.data();
    const uint8_t* valid = merValid.data();
    int32_t kept = 0;
    for (int32_t i = 0; i < m; ++i) {
        const uint64_t mer = set[i];
        const uint64_t stored =
            canonical ? std::min(mer, CommonCode::kMers::ReverseComplement(mer, merSize)) : mer;
        set[kept] = mer;
        kept += static_cast<int32_t>(valid[i] & static_cast<uint8_t>(stored - range.lowest <= span));
    }
    std::fill(merValid.begin(), merValid.begin() + kept, uint8_t{1});
    return kept;
}

// Tiles one piece of a batch (a read, or a window of one) and counts its valid k-mers (of the pass's range).
// The statistics are those of the whole read, whatever the range: the read and its one extra tiled count
// (a read at least merSize long) go with its first piece, which holds at least merSize bases when the read
// does.
void CountPiece(std::string_view piece, bool startsRecord, const CountingThreadParams& params,
                std::vector<uint64_t>& merSet, std::vector<uint8_t>& merValid, CountingStats& stats) {
    const int32_t merSize = params.merSize;
    const int32_t threadNo = params.threadNumber;
    MerCollections::MerTables& merTable = *params.merTable;
    if (startsRecord) {
        stats.reads++;
        if (static_cast<int64_t>(piece.size()) >= merSize) stats.noOfTiledMers++;
    }
    if (static_cast<int64_t>(piece.size()) < merSize) return;
    merTable.PassReadBoundary(threadNo);
    const int32_t m = CommonCode::kMers::GenerateMersFromRead(piece, merSize, merSet, merValid);
    int64_t validMers = 0;
    for (int32_t i = 0; i < m; ++i)
        validMers += merValid[i];
    const int32_t counted =
        params.range.Whole() ? m : KeepRange(params.range, params.canonical, merSize, merSet, merValid, m);
    merTable.AddOrIncrementRead(merSet.data(), merValid.data(), counted, merSize, threadNo);
    stats.noOfTiledMers += m;
    stats.noOfValidMers += validMers;
    stats.noOfNMers += m - validMers;
}

// Marks the thread idle however its body ends, so that the singleton hand-over never waits for it.
struct IdleOnExit {
    MerCollections::MerTables& tables;
    int32_t threadNo;
    ~IdleOnExit() { tables.SetThreadIdle(threadNo); }
};

// Counts the k-mers of the pass's range from the spill's blocks, one block taken at a time: the fragments
// hold only bases, so the tiler hands over just the k-mers of the range, every one valid.
void CountSpill(const CountingThreadParams& params) {
    CommonCode::AbortState& abort = *params.abort;
    MerCollections::MerTables& merTable = *params.merTable;
    ReadSpill& spill = *params.spillIn;
    const int32_t threadNo = params.threadNumber;
    const int32_t merSize = params.merSize;
    auto block = std::make_unique<SpillBlock>();
    std::vector<uint64_t> merSet(SpillBlock::maxFragment);
    const std::vector<uint8_t> allValid(SpillBlock::maxFragment, 1);
    IdleOnExit idleOnExit{merTable, threadNo};
    while (!abort.Aborting() && !merTable.OverBudget()) {
        merTable.SetThreadIdle(threadNo);
        if (!spill.TakeBlock(*block)) break;
        params.counters->progressReads.fetch_add(block->NoReads(), std::memory_order_relaxed);
        const uint16_t* lengths = block->Lengths();
        int64_t firstBase = 0;
        for (int32_t f = 0; f < block->NoFragments() && !abort.Aborting(); ++f) {
            const int32_t length = lengths[f];
            merTable.PassReadBoundary(threadNo);
            const int32_t m =
                block->Tile(firstBase, length, merSize, params.canonical, params.range, merSet.data());
            merTable.AddOrIncrementRead(merSet.data(), allValid.data(), m, merSize, threadNo);
            firstBase += length;
        }
        params.counters->progressBases.fetch_add(firstBase, std::memory_order_relaxed);
    }
}

} // namespace

void CountingThread::Run(CountingThreadParams params) noexcept {
    CommonCode::AbortState& abort = *params.abort;
    CommonCode::RunGuarded(abort, [&] {
        if (params.spillIn) {
            CountSpill(params);
            return;
        }
        MerCollections::MerTables& merTable = *params.merTable;
        RunCounters& counters = *params.counters;
        const int32_t threadNo = params.threadNumber;
        const int32_t merSize = params.merSize;
        const int32_t batchBases = std::max(params.batchBases, merSize);
        CountingStats stats;
        std::optional<CountingBuffers> ownBuffers;
        CountingBuffers& buffers = params.buffers && params.buffers->batch.MaxBases() == batchBases
                                       ? *params.buffers
                                       : ownBuffers.emplace(batchBases);
        CommonCode::ReadBatch& batch = buffers.batch;
        std::vector<uint64_t>& merSet = buffers.merSet;
        std::vector<uint8_t>& merValid = buffers.merValid;
        SpillBlock* spillBlock = nullptr;
        if (params.spillOut) {
            if (!buffers.spillBlock) buffers.spillBlock = std::make_unique<SpillBlock>();
            spillBlock = buffers.spillBlock.get();
            spillBlock->Clear();
        }
        IdleOnExit idleOnExit{merTable, threadNo};

        while (!abort.Aborting() && !merTable.OverBudget()) {
            merTable.SetThreadIdle(threadNo);
            {
                std::lock_guard<std::mutex> guard(params.readsFile->readerLock);
                if (params.readsFile->FillBatch(batch, merSize - 1) == 0) break;
                counters.progressReads.fetch_add(batch.NoRecordsStarted(), std::memory_order_relaxed);
            }
            int64_t bases = 0;
            for (int32_t p = 0; p < batch.NoPieces() && !abort.Aborting(); ++p) {
                const std::string_view piece = batch.Bases(p);
                const bool startsRecord = batch.PieceAt(p).startsRecord;
                // A window repeats the k - 1 bases before it; they are counted once, with the piece before.
                bases += static_cast<int64_t>(piece.size()) - (startsRecord ? 0 : merSize - 1);
                CountPiece(piece, startsRecord, params, merSet, merValid, stats);
                if (spillBlock && startsRecord) spillBlock->AddRead(piece, merSize, *params.spillOut);
                if (spillBlock && !startsRecord) spillBlock->AddWindow(piece, merSize, *params.spillOut);
            }
            counters.progressBases.fetch_add(bases, std::memory_order_relaxed);
        }
        if (spillBlock && !abort.Aborting() && !merTable.OverBudget()) spillBlock->Flush(*params.spillOut);

        if (!params.countStatistics) return;
        counters.totalReads.fetch_add(stats.reads, std::memory_order_relaxed);
        counters.totalTiledMers.fetch_add(stats.noOfTiledMers, std::memory_order_relaxed);
        counters.totalNMers.fetch_add(stats.noOfNMers, std::memory_order_relaxed);
        counters.totalValidMers.fetch_add(stats.noOfValidMers, std::memory_order_relaxed);
    });
}

} // namespace Varnok

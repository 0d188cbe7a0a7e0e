#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "kmer/CountPair.h"
#include "merge/CountTableFile.h"

namespace Varnok {

// One merge buffer: a run of (k-mer, count pair) entries gathered from the sources, sorted, then written
// through its own staging area. Positions 0..activeMers-1 of mers and counts are in use.
class MerBuffer {
public:
    // The staging area of the written entries: 65536 bytes, 4096 count table entries.
    static constexpr int32_t byteBufferSize = 65536;
    static constexpr size_t stagedEntries = byteBufferSize / countTableEntrySize;

    MerBuffer(int32_t bufferIdx, int32_t bufferSize);

    // Sorts mers[0..activeMers) ascending (unsigned), moving each count pair with its k-mer. The order of
    // equal k-mers is not kept. A fill records where each source's ascending run starts (runStarts); such a
    // buffer is sorted by merging its runs, any other by the in-place array sorter.
    void Sort();
    // Marks position activeMers-to-be as the start of an ascending run (called by the fill).
    void StartRun(int32_t position) { runStarts.push_back(position); }
    // Enlarges mers and counts by a quarter of their length (at least one entry), keeping their contents.
    void Grow();
    int32_t Capacity() const { return static_cast<int32_t>(mers.size()); }

    int32_t bufferIdx;
    bool finishSorter = false;
    bool finishWriter = false;
    int32_t bufferNo = 0;
    // Cleared by the merging thread when it claims the buffer, set by the writing thread once written;
    // release/acquire so that the next fill starts after the writer has finished reading the arrays.
    std::atomic<bool> free{true};
    int32_t activeMers = 0;
    std::vector<uint64_t> mers;
    std::vector<CommonCode::CountPair> counts;
    std::vector<CountTableEntry> byteBuffer; // stagedEntries entries
    // Starts of the ascending runs of mers[0..activeMers), ascending, the first 0; empty when unknown.
    std::vector<int32_t> runStarts;

private:
    bool RunsAscend() const;
    void MergeRuns();
    void EnsureScratch();
    void KeepResultIn(bool inScratch);
    // Second home of the entries during the merge passes; grows with the buffer.
    std::vector<uint64_t> scratchMers;
    std::vector<CommonCode::CountPair> scratchCounts;
};

} // namespace Varnok

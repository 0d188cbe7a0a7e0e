#pragma once
#include <cstdint>

#include "kmer/CountPair.h"

namespace MerCollections {

// Sorts the slots of one large table on several threads, for a sorting phase with fewer tables than
// threads, where the largest table would otherwise bound the phase. The key range is split in place by
// partition steps around sampled medians (one step per level, the two halves of a level split in parallel)
// and the pieces are sorted by the array sorter; nothing is allocated per entry. The tables' own Sort
// calls it, so a table sorted on several threads ends exactly as one sorted on one.
class ParallelTableSort {
public:
    // Below this many entries a table is sorted on one thread: the split would not pay.
    static constexpr int32_t minParallelEntries = 1 << 20;

    // Sorts keys[0..n) ascending (unsigned) on up to noThreads threads, carrying the parallel values along
    // when values is not null. With one thread, or fewer than minParallelEntries keys, this is the array
    // sorter on the calling thread.
    static void SortKeys(uint64_t* keys, CommonCode::CountPair* values, int32_t n, int32_t noThreads);
};

} // namespace MerCollections

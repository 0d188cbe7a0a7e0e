#pragma once
#include <cstdint>

#include "tables/MerDictionary.h"
#include "tables/SingletonCollection.h"

namespace MerCollections {

// Sorts one large table on several threads, for a sorting phase with fewer tables than threads, where the
// largest table would otherwise bound the phase. The key range is split in place by partition steps around
// sampled medians (one step per level, the two halves of a level split in parallel) and the pieces are
// sorted by the tables' own sorters; nothing is allocated per entry. The table ends exactly as its own
// Sort leaves it: ascending, hash buckets released, marked sorted.
class ParallelTableSort {
public:
    // Below this many entries a table is sorted on one thread: the split would not pay.
    static constexpr int32_t minParallelEntries = 1 << 20;

    static void Sort(MerDictionary& dictionary, int32_t noThreads);
    static void Sort(SingletonCollection& collection, int32_t noThreads);

    // The split and the sorts of the pieces over keys[0..n) and, when values is not null, the parallel
    // values. Exposed for tests.
    static void SortKeys(uint64_t* keys, int64_t* values, int32_t n, int32_t noThreads);
};

} // namespace MerCollections

#pragma once
#include <cstdint>

namespace MerCollections {

// What the engine otherwise chooses for itself from the budget and the sample, given by tests so that a
// small input spills every bin, counts bins in slices of small tables, cuts into many bins and buckets,
// reads long reads in windows or reaches the count cap. A zero knob is planned by the engine.
struct EngineKnobs {
    int32_t noOfBins = 0, noOfBuckets = 0, chunkBytes = 0, maxTableBits = 0;
    int64_t poolBytes = 0;
    // A counting thread's copy of a bin's records in their groups (larger bins are copied a range of groups
    // at a time), and the writing threads' copies of the buckets they sort (a larger bucket is sorted a
    // range of its k-mers at a time).
    int64_t scatterBytes = 0, writerBytes = 0;
    // Bases a binning thread takes from a file at a time: whole reads while they fit; a longer read goes
    // through in windows overlapping by k-1 bases. The counts and statistics are those of the whole reads.
    int32_t batchBases = 0;
    // Each half of a k-mer seen a second time starts this many occurrences high (0 to CommonCode::maxCount),
    // so that counts reach the cap from a small input.
    uint32_t startCount = 0;
};

} // namespace MerCollections

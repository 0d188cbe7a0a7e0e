#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tables/MerDictionary.h"
#include "tables/SingletonCollection.h"

namespace MerCollections {

// One sorted run of entries in a temporary file of the run, read and deleted by the merge.
//   flushedSingletons: int32 n, then n singleton key words ascending (one occurrence each);
//   lowRepetition:     int32 n, then n (uint64 stored k-mer, uint64 count pair) ascending by k-mer.
struct TemporaryRun {
    enum class Kind { flushedSingletons, lowRepetition };
    Kind kind = Kind::flushedSingletons;
    std::string path;
    // The singleton partition of a flushed-singleton file; -1 for a low-repetition file, which spans every
    // partition.
    int32_t partition = -1;
    uint64_t firstMer = 0; // stored k-mer of the first entry, flags cleared
    uint64_t lastMer = 0;  // stored k-mer of the last entry, flags cleared
    int64_t entries = 0;
};

// Everything the merge reads, handed over in one value once counting has ended and every table is sorted.
// The tables are borrowed from the counting state, which outlives the merge; the temporary files become
// the merge's, which deletes each once read.
struct MergeInputs {
    std::vector<MerDictionary*> dictionaries;                       // partition dictionaries, overflow tables
    std::vector<std::vector<SingletonCollection*>> singletonTables; // by singleton partition, still in memory
    std::vector<TemporaryRun> temporaryRuns;                        // low-repetition files first
};

} // namespace MerCollections

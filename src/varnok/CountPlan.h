#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "tables/MerTables.h"

namespace Varnok {

// A range of stored k-mers, both ends included; the whole k-mer space by default. A pass of a run counts
// only the k-mers of its range, and the ranges of the passes ascend and tile the space, so the tables of
// the passes, written one after the other, are the table of the whole input.
struct MerRange {
    uint64_t lowest = 0;
    uint64_t highest = ~uint64_t{0};
    bool Whole() const { return lowest == 0 && highest == ~uint64_t{0}; }
    bool Contains(uint64_t storedMer) const { return storedMer >= lowest && storedMer <= highest; }
    bool operator==(const MerRange&) const = default;
};

// What a run will do with its memory: the tables of each pass, how far the overflow tables of a pass may
// grow before the pass is split, and the ranges of the passes.
struct CountPlan {
    int64_t memoryBudget = 0;
    int64_t dictionarySize = 0;        // expected distinct k-mers of one pass, as MerTables takes it
    int64_t largestDictionarySize = 0; // the largest that fits the budget
    MerCollections::MerTablesSettings tableSettings;
    int64_t overflowSlotLimit = 0; // overflow slots of all threads together
    std::vector<MerRange> passes;
    double estimatedDistinct = 0;         // of the whole input
    int64_t estimatedTableBytes = 0;      // of one pass's tables at their fullest
    std::vector<uint64_t> distinctSample; // where a pass that overflows is split
    // The passes still to come may be joined once a pass has shown how many dictionary entries its range
    // takes (a planned run; a run whose passes were forced keeps them).
    bool adaptive = false;
};

// Plans a run from its memory budget and what a sample of the input says. Memory of a pass, from the
// tables' layouts: a dictionary slot costs dictionarySlotBytes (key, count pair, link and 4/3 bucket), a
// singleton slot singletonSlotBytes (key word, link and 4/3 bucket), an overflow slot overflowSlotBytes
// while its table grows (old and new arrays at once). Of the budget beyond the fixed costs, dictionaries
// get dictionaryShare, singleton tables singletonShare (each partition may have a table counting, one being
// flushed and one held back, plus a replacement in the pool: singletonTablesInFlight tables), overflow
// tables the rest.
class CountPlanner {
public:
    static constexpr double dictionarySlotBytes = 25.34;
    static constexpr double singletonSlotBytes = 17.34;
    static constexpr double overflowSlotBytes = 38.7;
    static constexpr double dictionaryShare = 0.65;
    static constexpr double singletonShare = 0.25;
    static constexpr double singletonTablesInFlight = 2.5;
    // Dictionary entries a pass needs, as a share of its distinct k-mers: most k-mers seen once (reading
    // errors) stay in the singleton tables and their files; the share leans high, and a pass whose
    // dictionaries overflow past their allowance is split rather than let grow.
    static constexpr double repeatedShare = 0.25;
    static constexpr int32_t smallestTable = 1 << 16;
    // Singleton slots per k-mer expected to repeat: the table holds them all with room for the slots that
    // block reservations leave unfilled (at most 1/16) and the spare slot of every thread.
    static constexpr double repeatingSlack = 1.25;

    // Memory a run needs beside its tables: read batches and buffers of each counting thread, the merge's
    // buffers, the program itself.
    static int64_t FixedBytes(int32_t noThreads);
    // The smallest budget a run with noThreads threads can count in.
    static int64_t MinimumBudget(int32_t noThreads);
    // Bytes of one pass's tables at their fullest, overflow tables excluded.
    static int64_t TableBytes(int64_t dictionarySize, bool canonical,
                              const MerCollections::MerTablesSettings& settings);

    // estimatedDistinct: distinct k-mers of the whole input (in the form counted); totalMers: its k-mer
    // positions; distinctSample: ascending, a uniform sample of its distinct k-mers by value (may be empty);
    // sizeHint: the user's expected distinct k-mers (0: none); minPasses: at least this many passes.
    // repeated: the share of the distinct k-mers expected to be seen more than once (repeatedShare when
    // the sample cannot tell). sampleRepeating: the distinct k-mers the sample itself saw more than once,
    // which the input repeats at the least (0: not known).
    static CountPlan Plan(int64_t memoryBudget, int32_t noThreads, bool canonical, double estimatedDistinct,
                          double repeated, int64_t totalMers, const std::vector<uint64_t>& distinctSample,
                          int64_t sizeHint, int32_t minPasses, double sampleRepeating = 0);
    // At most noPieces ascending ranges tiling span, each holding about as many values of the sample (an
    // even share of span's values where the sample has fewer than two a piece). A span of one k-mer is one
    // piece.
    static std::vector<MerRange> Cut(const MerRange& span, int32_t noPieces,
                                     const std::vector<uint64_t>& distinctSample);
    // noPasses ascending ranges tiling the k-mer space: Cut of the whole space.
    static std::vector<MerRange> Ranges(int32_t noPasses, const std::vector<uint64_t>& distinctSample);
    // The two halves of range (Cut into two). A range of one k-mer cannot be split (both halves would be
    // itself).
    static std::pair<MerRange, MerRange> Split(const MerRange& range,
                                               const std::vector<uint64_t>& distinctSample);
    // The sample values in range.
    static int64_t SampleMass(const MerRange& range, const std::vector<uint64_t>& distinctSample);
    // The rest of the run once a pass over a range of sample mass doneMass has taken doneEntries
    // dictionary entries at its fullest: the span the remaining ranges cover, cut into as few ranges of
    // equal sample mass as keep each pass's expected entries within fillTarget of dictionaries no larger
    // than largestSize allows, and the dictionary size for them.
    struct Rest {
        std::vector<MerRange> ranges;
        int64_t dictionarySize = 0;
    };
    static Rest Replan(const std::vector<MerRange>& remaining, const std::vector<uint64_t>& distinctSample,
                       int64_t doneMass, int64_t doneEntries, int64_t largestSize, bool canonical);
    static constexpr double fillTarget = 0.75;
};

} // namespace Varnok

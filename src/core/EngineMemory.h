#pragma once
#include <cstdint>

#include "core/EngineKnobs.h"
#include "varnok/CountTypes.h"

namespace MerCollections {

// The engine's memory, all in one place. A run holds: per thread, while binning a read batch (batchBases
// and 24 bytes a piece) and the binner's codes and hashes (9 bytes a batch base), and while counting
// (the larger of the two is planned) a counting table of 2^maxTableBits 16-byte slots (24 bytes for
// k >= 32; at most twice that while it doubles), a read-back buffer of 32 chunks, 256 bytes of waiting
// entries a bucket and the copy of a bin's groups (scatterBytes); and
// while writing one bucket's entries twice (16 bytes each, 24 for k >= 32: the bucket and the sort's
// scratch; writerBytes for all threads
// together, fewer threads writing when the largest bucket needs it); and the pool, shared by the bins
// (about 1.2-1.9 bytes a k-mer occurrence: a count byte, a tag byte and two bits a base of each
// super-k-mer) and the buckets (8 or 16 bytes a distinct k-mer written, BucketEntry; 12 or 16, and 24
// where the counts do not fit, for k >= 32, LongBucketEntry), of which each thread
// keeps one chunk per bin while it bins and one per bucket while it counts. What the pool cannot hold goes
// to the spill file.
struct EngineMemory {
    int32_t noOfBins = 0, noOfBuckets = 0, chunkBytes = 0, maxTableBits = 0;
    int64_t poolBytes = 0;
    int64_t perThreadBytes = 0;
    // For the writing threads' copies of the bucket each sorts (twice a bucket): the writing stage runs
    // on as many threads as the largest bucket leaves room for, and a bucket larger than this is sorted a
    // range of its k-mers at a time.
    int64_t writerBytes = 0;
    // All the writing threads hold: writerBytes and what the binning and counting threads' shares, the
    // readers beyond the first and the decoders' windows held before (all let go of once the bins are
    // counted), less each writer's read-back buffer of 32 chunks; writerBytes alone where a knob gives it.
    int64_t writingBytes = 0;
    // Per counting thread, for the copy of a bin's records in their groups (a larger bin is copied a
    // range of groups at a time); within perThreadBytes.
    int64_t scatterBytes = 0;
    // Files read at once while binning, each through a reader of its own (readerBytes: its text buffers,
    // the compressed input and the codec's state); the first is within fixedBytes, each further one comes
    // out of the pool's share.
    int32_t noOfReaders = 1;
    // While binning, for the FASTQ buffers of records longer than a reader's own (one reader at a time,
    // RecordRoom): the writers' share and what the threads' shares hold beyond binning's, idle until the
    // bins are counted, up to what the longest record that a reader takes needs.
    int64_t recordRoomBytes = 0;
    static constexpr int64_t mostRecordRoomBytes = int64_t{96} << 20;

    static constexpr double tableSlotBytes = 16;
    static constexpr double entryBytes = 16;
    static constexpr double longTableSlotBytes = 24, longEntryBytes = 24; // k >= 32
    static constexpr int64_t fixedBytes = int64_t{24} << 20; // the program, the sample's leftovers, stacks
    static constexpr int64_t readerBytes = int64_t{4} << 20;

    // The smallest budget a run of noThreads threads counts in.
    static int64_t MinimumBudget(int32_t noThreads);
    // The plan of a run: the knobs where given, the rest from the budget and the estimated distinct k-mers
    // (0: not known). noOfFiles: the files to read, for the readers open at once. codecWindowBytes: the
    // decoders' windows (InputSample), outside the pool.
    static EngineMemory Plan(const Varnok::CountOptions& options, const EngineKnobs& knobs,
                             double estimatedDistinct, int32_t noOfFiles = 1, int64_t codecWindowBytes = 0);
    // The smallest budget above the one given whose plan (the rest as for Plan) leaves recordBytes of room
    // for long records, or the most room there is.
    static int64_t BudgetForRecordRoom(const Varnok::CountOptions& options, const EngineKnobs& knobs,
                                       double estimatedDistinct, int32_t noOfFiles, int64_t codecWindowBytes,
                                       int64_t recordBytes);
};

} // namespace MerCollections

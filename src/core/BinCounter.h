#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/BucketEntry.h"
#include "core/BucketLayout.h"
#include "core/ChunkStore.h"
#include "core/CountTotals.h"
#include "core/MerCountTable.h"
#include "core/StreamAppender.h"
#include "table/CountTableFile.h"
#include "table/TableTotals.h"

namespace MerCollections {

// What a counting thread needs to know of the run.
struct BinCountSettings {
    int32_t merSize = 0;
    bool canonical = true;
    int32_t minCount = 1;
    int32_t maxTableBits = 20; // a table of 2^bits 16-byte slots at most; a bin with more k-mers is sliced
    // A bin expected to hold more distinct k-mers than this is counted in groups of its records by tag,
    // each in a table within a core's share of the caches. Each group costs a walk of the bin, its table
    // cleared and every slot visited: 24000 a group (2^17 slots at most) cost less than groups of half
    // as many in tables of the core's own cache (8 threads on big, paired runs: k = 17 counts 0.7 s faster).
    int32_t groupMers = 24000;
    uint32_t startCount = 0; // tests: MerCountTable::startCount
    // A bin with more chunks in memory than this goes to the spill file before it is counted: the chunks of
    // a bin being counted cannot be spilled, and those left must do for every thread's bucket chunks.
    int64_t maxBinChunksInMemory = INT64_MAX;
    // A bin's records are copied into their groups, each then walked on its own, as many groups at a time
    // as fit in this many bytes (the thread's share of the budget for it); a group larger than that is
    // walked in place, skipping the records of the others.
    int64_t scatterBytes = int64_t{64} << 20;
};

// One counting thread's worker: takes a bin, expands its super-k-mers into k-mers with rolling forward and
// reverse-complement words, counts them in its private table and sends every counted k-mer of at least
// the minimum count, packed as it is written, to its range bucket. A bin whose k-mers do not fit the
// table is counted in slices by a hash of the k-mer (a slice that overflows is cut into finer ones), so
// memory stays bounded whatever a bin holds. The statistics of every counted k-mer (also those below the
// minimum) go into the thread's CountTotals. Word: the k-mer word of the run's width (MerWord), uint64_t
// for k <= 31 and CommonCode::LongMer for k >= 32, its bucket entries BucketCoding's.
template <class Word> class BinCounterOf {
public:
    // entriesPerBucket: the run's count of the entries in each bucket, added to by Flush.
    BinCounterOf(const BinCountSettings& settings, ChunkStore& bins, ChunkStore& buckets,
                 const BucketLayout& layout, Varnok::TableTotals& counters, std::mutex& countersLock,
                 std::vector<std::atomic<int64_t>>& entriesPerBucket);
    BinCounterOf(const BinCounterOf&) = delete;
    BinCounterOf& operator=(const BinCounterOf&) = delete;

    void CountBin(int32_t bin);
    // Hands every bucket chunk still open to its bucket.
    void Flush();

private:
    // The k-mers of the records whose tag has tagBits low bits equal to tagValue, and of those the k-mers
    // whose hash has hashBits bits equal to hashValue; 0 bits: all.
    struct Slice {
        uint32_t tagValue = 0;
        int32_t tagBits = 0;
        uint64_t hashValue = 0;
        int32_t hashBits = 0;
    };
    // Counts one slice of the bin; false when the table overflowed (nothing emitted then). bytesSeen: of
    // the bin's records walked before that.
    bool CountSlice(const ChunkStore::Contents& contents, const Slice& slice, int64_t& bytesSeen);
    // The k-mers of the records in data[0..used) of slice; false when the table overflowed, bytesSeen then
    // the bytes of the records counted before.
    bool CountRecords(const uint8_t* data, uint32_t used, const Slice& slice, int64_t& bytesSeen);
    // Counts the k-mers of slice and emits them; a slice that overflows the table is counted again in
    // finer slices by a hash of the k-mer. scattered: the slice's records lie at groupData[begin..end),
    // else the bin of binBytes is walked. Returns the distinct k-mers counted.
    int64_t CountInSlices(const ChunkStore::Contents& contents, int64_t binBytes, const Slice& slice,
                          int32_t tableBits, bool scattered, int64_t begin, int64_t end);
    // The bytes of the bin's records in each group of the low tagBits of their tags, into groupBegin[g + 1].
    void MeasureGroups(const ChunkStore::Contents& contents, int32_t tagBits);
    // Copies the records of groups first..last - 1 into groupData, group after group, group g at
    // groupBegin[g]..groupBegin[g + 1] less groupBegin[first].
    void Scatter(const ChunkStore::Contents& contents, int32_t tagBits, uint32_t first, uint32_t last);
    void Emit();
    void EmitEntry(Word packedMer, uint32_t forward, uint32_t reverse);
    // Encoded entries (BucketEntry) to the bucket's chunk: at once where they fit a chunk, else one entry at
    // a time (tests give chunks smaller than a buffer of waiting entries).
    void Append(int32_t bucket, const uint8_t* data, uint32_t bytes);

    const BinCountSettings settings;
    ChunkStore& bins;
    ChunkPool& pool;
    const BucketLayout& layout;
    Varnok::TableTotals& counters;
    std::mutex& countersLock;
    MerCountTableOf<Word> table;
    std::vector<uint8_t> readBuffer;
    std::vector<uint8_t> groupData;
    std::vector<int64_t> groupBegin, groupNext;
    StreamAppender bucketAppender;
    static constexpr uint32_t waitingBytes = 256;
    std::vector<uint8_t> waiting;    // waitingBytes a bucket, of encoded entries
    std::vector<uint16_t> noWaiting; // bytes waiting, per bucket
    std::vector<int64_t> noEntries;  // entries emitted, per bucket, added to entriesPerBucket by Flush
    std::vector<std::atomic<int64_t>>& entriesPerBucket;
    const typename BucketCoding<Word>::Type::Form form; // of the run's bucket entries
    CountTotals totals;
    double distinctPerByte = 0.25; // learnt from the bins counted, to size the next bin's groups and table
};

using BinCounter = BinCounterOf<uint64_t>;
using LongBinCounter = BinCounterOf<CommonCode::LongMer>;

} // namespace MerCollections

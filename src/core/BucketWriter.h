#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/BucketEntry.h"
#include "core/BucketLayout.h"
#include "core/ChunkStore.h"
#include "platform/AbortState.h"
#include "table/CountTableFile.h"

namespace MerCollections {

// The last stage: the buckets in ascending order, each sorted by one thread while the others sort the
// next ones. A sink that takes blocks at their places gets each bucket as soon as it is sorted, at the
// offset the buckets before it add up to (so the threads write the table file side by side); another gets
// the buckets in order. At most one bucket a thread is held at once. Word: the run's k-mer word
// (CommonCode::MerWord); the table's entries are CountTableEntryOf<Word>, the buckets' BucketCoding<Word>'s.
template <class Word> class BucketWriterOf {
public:
    using Entry = Varnok::CountTableEntryOf<Word>;
    // bucketsWritten (when given) counts the buckets handed to the sink, for progress reports.
    // entriesPerBucket: how many entries (BucketEntry, of k-mers of merSize) each bucket holds.
    // entriesHeld: the most entries a thread holds at once; a larger bucket is read once to find ranges of
    // its k-mers of at most that many entries, then once a range, each range sorted and written in turn.
    // layout: the one the buckets were filled by.
    BucketWriterOf(ChunkStore& buckets, const std::vector<int64_t>& entriesPerBucket, int32_t merSize,
                   const BucketLayout& layout, Varnok::CountSink& sink, CommonCode::AbortState& abort,
                   std::atomic<int32_t>* bucketsWritten = nullptr, int64_t entriesHeld = INT64_MAX);

    // A writing thread's buffers, kept from bucket to bucket.
    struct Buffers {
        std::vector<Entry> entries, scratch;
        std::vector<uint8_t> readBuffer;
    };
    // Thread body for one bucket, with the thread's own buffers: the threads take the buckets in
    // ascending order (WorkerThreads::ForEach over NoOfBuckets), which the wait for a bucket's turn to be
    // written in order relies on. Returns at once when the run aborts.
    void Write(int32_t bucket, Buffers& own);
    int32_t NoOfBuckets() const { return buckets.NoStreams(); }
    // After every bucket's Write: checks that the buckets' blocks ascend one after another (VarnokError if
    // not, never a table out of order) and ends the sink's blocks.
    void Finish();
    // Sorts entries by k-mer (the k-mers are distinct).
    static void Sort(std::vector<Entry>& entries, std::vector<Entry>& scratch);

private:
    // A range of k-mers of a bucket, lowest..highest, and the entries it holds.
    struct Range {
        Word lowest = 0, highest = 0;
        int64_t entries = 0;
    };
    // Reads the bucket's entries from lowest to highest into entries (all of them without a range).
    void Read(int32_t bucket, const ChunkStore::Contents& contents, std::vector<Entry>& entries,
              std::vector<uint8_t>& readBuffer, const Range* range);
    // Cuts range into ranges of at most entriesHeld entries each, in ascending order, into parts.
    void Cut(int32_t bucket, const ChunkStore::Contents& contents, std::vector<uint8_t>& readBuffer,
             const Range& range, std::vector<Range>& parts);
    // Sorted entries of the bucket, starting at entry `at` of it, to the sink.
    void Hand(int32_t bucket, std::vector<Entry>& entries, int64_t at);

    ChunkStore& buckets;
    const std::vector<int64_t>& entriesPerBucket;
    const BucketLayout& layout;
    const typename BucketCoding<Word>::Type::Form form; // of the run's bucket entries
    Varnok::CountSink& sink;
    CommonCode::AbortState& abort;
    std::atomic<int32_t>* bucketsWritten;
    std::mutex lock;
    std::condition_variable turn;
    int32_t nextToWrite = 0;
    const bool inBlocks;
    const int64_t entriesHeld;
    std::vector<uint64_t> firstEntry;        // of each bucket in the table
    std::vector<Word> lowestMer, highestMer; // of each bucket written in blocks
    std::vector<uint8_t> written;
};

using BucketWriter = BucketWriterOf<uint64_t>;
using LongBucketWriter = BucketWriterOf<CommonCode::LongMer>;

} // namespace MerCollections

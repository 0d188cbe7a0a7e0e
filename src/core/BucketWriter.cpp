#include "core/BucketWriter.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>

#include "core/BucketEntry.h"
#include "core/ChunkWalk.h"
#include "kmer/MerWord.h"
#include "kmer/RadixSort.h"
#include "platform/VarnokError.h"

namespace MerCollections {

namespace {

template <class Word> using CodingOf = typename BucketCoding<Word>::Type;

} // namespace

template <class Word>
BucketWriterOf<Word>::BucketWriterOf(ChunkStore& buckets, const std::vector<int64_t>& entriesPerBucket,
                                     int32_t merSize, Varnok::CountSink& sink, CommonCode::AbortState& abort,
                                     std::atomic<int32_t>* bucketsWritten)
    : buckets(buckets), entriesPerBucket(entriesPerBucket), form(CodingOf<Word>::FormFor(merSize)),
      sink(sink), abort(abort), bucketsWritten(bucketsWritten), inBlocks(sink.TakesBlocks()) {
    if (!inBlocks) return;
    const auto noBuckets = static_cast<size_t>(buckets.NoStreams());
    firstEntry.assign(noBuckets + 1, 0);
    for (size_t b = 0; b < noBuckets; ++b)
        firstEntry[b + 1] = firstEntry[b] + static_cast<uint64_t>(entriesPerBucket[b]);
    lowestMer.assign(noBuckets, 0);
    highestMer.assign(noBuckets, 0);
    written.assign(noBuckets, 0);
    sink.BeginBlocks(firstEntry[noBuckets]);
}

template <class Word> void BucketWriterOf<Word>::Finish() {
    if (!inBlocks) return;
    bool any = false;
    Word highest = 0;
    for (size_t b = 0; b < written.size(); ++b) {
        if (firstEntry[b + 1] == firstEntry[b]) continue;
        if (!written[b] || (any && lowestMer[b] <= highest))
            throw CommonCode::VarnokError("count table entries out of order at entry " +
                                          std::to_string(firstEntry[b]));
        any = true;
        highest = highestMer[b];
    }
    sink.EndBlocks();
}

// A bucket's common leading bits and a k-mer's free low bits cost nothing (RadixSort). Short k-mers' 16-byte
// entries go LSD, 11 bits a digit. Long k-mers' 24-byte entries and their scratch are more than a core's
// cache holds, and their LSD passes would each stream the bucket through memory: one pass cuts the bucket
// into parts of about 2048 entries (48 KiB), which the passes below then sort within the cache.
template <class Word>
void BucketWriterOf<Word>::Sort(std::vector<Entry>& entries, std::vector<Entry>& scratch) {
    constexpr CommonCode::RadixSortShape shape = CommonCode::MerWord<Word>::bits == 128
                                                     ? CommonCode::RadixSortShape{11, 2048}
                                                     : CommonCode::RadixSortShape{11, 0};
    CommonCode::RadixSort(
        entries, scratch, [](const Entry& entry) { return entry.Mer(); }, shape);
}

template <class Word> void BucketWriterOf<Word>::Write(int32_t bucket, Buffers& own) {
    if (abort.Aborting()) return;
    std::vector<Entry>& entries = own.entries;
    constexpr size_t block = 4096;
    entries.clear();
    entries.resize(static_cast<size_t>(entriesPerBucket[static_cast<size_t>(bucket)]));
    size_t filled = 0;
    const ChunkStore::Contents contents = buckets.Take(bucket);
    WalkChunks(buckets, contents, own.readBuffer, true, [&](const uint8_t* data, uint32_t used) {
        for (uint32_t at = 0; at < used;) {
            if (filled == entries.size())
                throw CommonCode::VarnokError("count table bucket " + std::to_string(bucket) +
                                              " holds more entries than counted");
            at += CodingOf<Word>::Decode(data + at, form, entries[filled++]);
        }
    });
    if (filled != entries.size())
        throw CommonCode::VarnokError("count table bucket " + std::to_string(bucket) +
                                      " holds fewer entries than counted");
    Sort(entries, own.scratch);
    std::unique_lock<std::mutex> guard(lock);
    if (inBlocks) {
        // The bucket's place is known (entries was sized from it): no turn to wait for.
        guard.unlock();
        const auto b = static_cast<size_t>(bucket);
        sink.WriteEntryBlock(firstEntry[b], entries.data(), entries.size());
        if (!entries.empty()) {
            lowestMer[b] = entries.front().Mer();
            highestMer[b] = entries.back().Mer();
        }
        written[b] = 1;
    } else {
        // The buckets are taken in ascending order, so the one whose turn it is has been taken by a thread
        // that is not waiting: the wait ends.
        while (nextToWrite != bucket) {
            if (abort.Aborting()) return;
            turn.wait_for(guard, std::chrono::milliseconds(50));
        }
        guard.unlock();
        for (size_t at = 0; at < entries.size() && !abort.Aborting(); at += block)
            sink.WriteEntries(entries.data() + at, std::min(block, entries.size() - at));
    }
    guard.lock();
    // In blocks, the buckets done; in order, also the next one's turn.
    ++nextToWrite;
    if (bucketsWritten) bucketsWritten->store(nextToWrite, std::memory_order_relaxed);
    turn.notify_all();
}

template class BucketWriterOf<uint64_t>;
template class BucketWriterOf<CommonCode::LongMer>;

} // namespace MerCollections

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

// The bits of value up to its highest set bit (0 for 0).
int32_t Width(uint64_t value) {
    return static_cast<int32_t>(std::bit_width(value));
}
int32_t Width(CommonCode::LongMer value) {
    const auto high = static_cast<uint64_t>(value >> 64);
    return high != 0 ? 64 + Width(high) : Width(static_cast<uint64_t>(value));
}

// A range too large to hold is cut into 2^cutBits cells by the bits below the ones its k-mers share.
constexpr int32_t cutBits = 12;

} // namespace

template <class Word>
BucketWriterOf<Word>::BucketWriterOf(ChunkStore& buckets, const std::vector<int64_t>& entriesPerBucket,
                                     int32_t merSize, const BucketLayout& layout, Varnok::CountSink& sink,
                                     CommonCode::AbortState& abort, std::atomic<int32_t>* bucketsWritten,
                                     int64_t entriesHeld)
    : buckets(buckets), entriesPerBucket(entriesPerBucket), layout(layout),
      form(CodingOf<Word>::FormFor(merSize, layout.ElidedBits())), sink(sink), abort(abort),
      bucketsWritten(bucketsWritten), inBlocks(sink.TakesBlocks()),
      entriesHeld(std::max<int64_t>(entriesHeld, 1)) {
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

template <class Word>
void BucketWriterOf<Word>::Read(int32_t bucket, const ChunkStore::Contents& contents,
                                std::vector<Entry>& entries, std::vector<uint8_t>& readBuffer,
                                const Range* range) {
    size_t filled = 0;
    Entry entry;
    const uint64_t lowest = layout.Lowest(bucket);
    WalkChunks(buckets, contents, readBuffer, false, [&](const uint8_t* data, uint32_t used) {
        for (uint32_t at = 0; at < used;) {
            at += CodingOf<Word>::Decode(data + at, form, lowest, entry);
            if (range && (entry.Mer() < range->lowest || entry.Mer() > range->highest)) continue;
            if (filled == entries.size())
                throw CommonCode::VarnokError("count table bucket " + std::to_string(bucket) +
                                              " holds more entries than counted");
            entries[filled++] = entry;
        }
    });
    if (filled != entries.size())
        throw CommonCode::VarnokError("count table bucket " + std::to_string(bucket) +
                                      " holds fewer entries than counted");
}

// Two walks of the bucket: the lowest and highest k-mer of the range, then the entries in each of 2^cutBits
// cells of the bits below those they share; runs of cells go together up to entriesHeld, and a cell that
// holds more is cut again. The k-mers are distinct, so a cell of one k-mer holds one entry at most.
template <class Word>
void BucketWriterOf<Word>::Cut(int32_t bucket, const ChunkStore::Contents& contents,
                               std::vector<uint8_t>& readBuffer, const Range& range,
                               std::vector<Range>& parts) {
    Word lowest = range.highest, highest = range.lowest;
    Entry entry;
    const uint64_t bucketLowest = layout.Lowest(bucket);
    auto walk = [&](auto&& visit) {
        WalkChunks(buckets, contents, readBuffer, false, [&](const uint8_t* data, uint32_t used) {
            for (uint32_t at = 0; at < used;) {
                at += CodingOf<Word>::Decode(data + at, form, bucketLowest, entry);
                const Word mer = entry.Mer();
                if (mer >= range.lowest && mer <= range.highest) visit(mer);
            }
        });
    };
    walk([&](Word mer) {
        lowest = std::min(lowest, mer);
        highest = std::max(highest, mer);
    });
    const int32_t shift = std::max(Width(highest - lowest) - cutBits, 0);
    std::vector<int64_t> cells((size_t{1} << cutBits) + 1, 0);
    walk([&](Word mer) { ++cells[static_cast<size_t>((mer - lowest) >> shift)]; });
    // Only the cells up to (highest - lowest) >> shift hold entries; their bounds stay within the word.
    const Word cellSpan = static_cast<Word>((Word{1} << shift) - 1);
    const auto cellLowest = [&](size_t c) {
        return static_cast<Word>(lowest + (static_cast<Word>(c) << shift));
    };
    const auto cellHighest = [&](size_t c) {
        const Word first = cellLowest(c);
        return highest - first < cellSpan ? highest : static_cast<Word>(first + cellSpan);
    };
    for (size_t c = 0; c < cells.size();) {
        if (cells[c] == 0) {
            ++c;
            continue;
        }
        if (cells[c] > entriesHeld) {
            Cut(bucket, contents, readBuffer, Range{cellLowest(c), cellHighest(c), cells[c]}, parts);
            ++c;
            continue;
        }
        Range part{cellLowest(c), 0, 0};
        size_t next = c, lastHolding = c;
        for (; next < cells.size() && cells[next] <= entriesHeld - part.entries; ++next) {
            part.entries += cells[next];
            if (cells[next] > 0) lastHolding = next;
        }
        part.highest = cellHighest(lastHolding);
        parts.push_back(part);
        c = next;
    }
}

template <class Word>
void BucketWriterOf<Word>::Hand(int32_t bucket, std::vector<Entry>& entries, int64_t at) {
    if (entries.empty()) return;
    if (inBlocks) {
        const auto b = static_cast<size_t>(bucket);
        sink.WriteEntryBlock(firstEntry[b] + static_cast<uint64_t>(at), entries.data(), entries.size());
        if (at == 0) lowestMer[b] = entries.front().Mer();
        highestMer[b] = entries.back().Mer();
        return;
    }
    constexpr size_t block = 4096;
    for (size_t from = 0; from < entries.size() && !abort.Aborting(); from += block)
        sink.WriteEntries(entries.data() + from, std::min(block, entries.size() - from));
}

template <class Word> void BucketWriterOf<Word>::Write(int32_t bucket, Buffers& own) {
    if (abort.Aborting()) return;
    std::vector<Entry>& entries = own.entries;
    const int64_t count = entriesPerBucket[static_cast<size_t>(bucket)];
    const ChunkStore::Contents contents = buckets.Take(bucket);
    // The buckets are taken in ascending order, so the one whose turn it is has been taken by a thread that
    // is not waiting: the wait ends. In blocks the bucket's place is known (its entries were counted): no
    // turn to wait for.
    const auto awaitTurn = [&] {
        if (inBlocks) return true;
        std::unique_lock<std::mutex> guard(lock);
        while (nextToWrite != bucket) {
            if (abort.Aborting()) return false;
            turn.wait_for(guard, std::chrono::milliseconds(50));
        }
        return true;
    };
    std::vector<Range> parts;
    if (count > entriesHeld) {
        Cut(bucket, contents, own.readBuffer, Range{0, static_cast<Word>(~Word{0}), count}, parts);
    } else {
        parts.push_back(Range{0, static_cast<Word>(~Word{0}), count});
    }
    int64_t at = 0;
    for (size_t p = 0; p < parts.size(); ++p) {
        entries.clear();
        entries.resize(static_cast<size_t>(parts[p].entries));
        Read(bucket, contents, entries, own.readBuffer, parts.size() > 1 ? &parts[p] : nullptr);
        Sort(entries, own.scratch);
        if (p == 0 && !awaitTurn()) return;
        Hand(bucket, entries, at);
        at += parts[p].entries;
    }
    if (at != count)
        throw CommonCode::VarnokError("count table bucket " + std::to_string(bucket) +
                                      " holds fewer entries than counted");
    buckets.Pool().Release(contents.chunks);
    for (const ChunkStore::Extent& extent : contents.extents)
        buckets.DiscardExtent(extent);
    if (inBlocks) written[static_cast<size_t>(bucket)] = 1;
    std::lock_guard<std::mutex> guard(lock);
    // In blocks, the buckets done; in order, also the next one's turn.
    ++nextToWrite;
    if (bucketsWritten) bucketsWritten->store(nextToWrite, std::memory_order_relaxed);
    turn.notify_all();
}

template class BucketWriterOf<uint64_t>;
template class BucketWriterOf<CommonCode::LongMer>;

} // namespace MerCollections

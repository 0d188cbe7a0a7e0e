#include "core/BucketWriter.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>

#include "core/BucketEntry.h"
#include "core/ChunkWalk.h"
#include "platform/VarnokError.h"

namespace MerCollections {

namespace {

template <class Word> using CodingOf = typename BucketCoding<Word>::Type;

// Byte shift / 8 of an entry's k-mer (0: the lowest byte).
inline uint64_t KeyByte(const Varnok::CountTableEntry& entry, int32_t shift) {
    return (entry.mer >> shift) & 0xFF;
}

// LSD radix sort of from[0..n) on the k-mer bits lowest..end - 1 (of a right-to-left count), as few passes
// of digits of up to maxDigitBits bits as cover them, each digit as narrow as that many passes allow;
// ping-pongs between from and to and returns the one that holds the sorted entries. offsets: room for
// 2^maxDigitBits counts.
template <class Word, class Entry>
Entry* RadixPasses(Entry* from, Entry* to, size_t n, int32_t lowest, int32_t end, int32_t maxDigitBits,
                   size_t* offsets) {
    const int32_t span = end - lowest;
    if (span <= 0 || n < 2) return from;
    const int32_t noPasses = (span + maxDigitBits - 1) / maxDigitBits;
    const int32_t digitBits = (span + noPasses - 1) / noPasses;
    const size_t noDigits = size_t{1} << digitBits;
    for (int32_t shift = lowest; shift < end; shift += digitBits) {
        std::fill(offsets, offsets + noDigits, size_t{0});
        for (size_t i = 0; i < n; ++i)
            ++offsets[static_cast<size_t>(MerWord<Word>::MerOf(from[i]) >> shift) & (noDigits - 1)];
        size_t sum = 0;
        for (size_t d = 0; d < noDigits; ++d) {
            const size_t c = offsets[d];
            offsets[d] = sum;
            sum += c;
        }
        for (size_t i = 0; i < n; ++i)
            to[offsets[static_cast<size_t>(MerWord<Word>::MerOf(from[i]) >> shift) & (noDigits - 1)]++] =
                from[i];
        std::swap(from, to);
    }
    return from;
}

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

// Radix sort on the bits of the k-mer that differ within the bucket (found from the OR and AND of every
// key): LSD, 8 bits a pass, for 64-bit words; for long k-mers one MSD pass into parts that fit a core's
// cache, then LSD within each. The bucket's common leading bits cost nothing.
template <class Word>
void BucketWriterOf<Word>::Sort(std::vector<Entry>& entries, std::vector<Entry>& scratch) {
    const size_t n = entries.size();
    if (n < 256) {
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return MerWord<Word>::MerOf(a) < MerWord<Word>::MerOf(b);
        });
        return;
    }
    Word anyBits = 0, allBits = ~Word{0};
    for (const Entry& e : entries) {
        const Word mer = MerWord<Word>::MerOf(e);
        anyBits |= mer;
        allBits &= mer;
    }
    const Word varying = anyBits & ~allBits;
    scratch.resize(n);
    Entry* from = entries.data();
    Entry* to = scratch.data();
    if constexpr (MerWord<Word>::bits == 128) {
        // Long k-mers: a bucket's 24-byte entries and their scratch are more than a core's cache holds,
        // so one pass on the top digit of the varying bits (a k-mer's free low bits and the bucket's prefix
        // fall outside them) cuts the bucket into parts of about partEntries each, and each part is then
        // sorted on the bits below that digit in passes that stay within the cache.
        if (varying == 0) return;
        constexpr size_t partEntries = 512;
        constexpr int32_t maxTopBits = 12, maxInnerBits = 11;
        const uint64_t varyingHigh = CommonCode::LongMers::High(varying),
                       varyingLow = CommonCode::LongMers::Low(varying);
        const int32_t lowest =
            varyingLow != 0 ? std::countr_zero(varyingLow) : 64 + std::countr_zero(varyingHigh);
        const int32_t highest =
            varyingHigh != 0 ? 127 - std::countl_zero(varyingHigh) : 63 - std::countl_zero(varyingLow);
        const int32_t span = highest - lowest + 1;
        const int32_t topBits =
            std::clamp(static_cast<int32_t>(std::bit_width(n / partEntries)), 1, std::min(maxTopBits, span));
        const int32_t topShift = highest + 1 - topBits;
        const size_t noParts = size_t{1} << topBits;
        size_t partBegin[(size_t{1} << maxTopBits) + 1];
        std::fill(partBegin, partBegin + noParts + 1, size_t{0});
        for (size_t i = 0; i < n; ++i)
            ++partBegin[(static_cast<size_t>(MerWord<Word>::MerOf(from[i]) >> topShift) & (noParts - 1)) + 1];
        for (size_t p = 0; p < noParts; ++p)
            partBegin[p + 1] += partBegin[p];
        size_t next[size_t{1} << maxTopBits];
        std::copy(partBegin, partBegin + noParts, next);
        for (size_t i = 0; i < n; ++i)
            to[next[static_cast<size_t>(MerWord<Word>::MerOf(from[i]) >> topShift) & (noParts - 1)]++] =
                from[i];
        // Each part from to (scratch) back to from (the entries), sorted.
        size_t offsets[size_t{1} << maxInnerBits];
        for (size_t p = 0; p < noParts; ++p) {
            const size_t begin = partBegin[p], m = partBegin[p + 1] - begin;
            if (m == 0) continue;
            const int32_t innerBits =
                std::clamp(static_cast<int32_t>(std::bit_width(m)) - 1, 4, maxInnerBits);
            const Entry* sorted =
                RadixPasses<Word>(to + begin, from + begin, m, lowest, topShift, innerBits, offsets);
            if (sorted != from + begin) std::memcpy(from + begin, sorted, m * sizeof(Entry));
        }
        return;
    } else {
        for (int32_t shift = 0; shift < MerWord<Word>::bits; shift += 8) {
            if (((varying >> shift) & 0xFF) == 0) continue;
            size_t offsets[256] = {};
            for (size_t i = 0; i < n; ++i)
                ++offsets[KeyByte(from[i], shift)];
            size_t sum = 0;
            for (size_t& o : offsets) {
                const size_t c = o;
                o = sum;
                sum += c;
            }
            for (size_t i = 0; i < n; ++i)
                to[offsets[KeyByte(from[i], shift)]++] = from[i];
            std::swap(from, to);
        }
    }
    if (from != entries.data()) std::memcpy(entries.data(), from, n * sizeof(Entry));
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
        MerWord<Word>::WriteBlock(sink, firstEntry[b], entries.data(), entries.size());
        if (!entries.empty()) {
            lowestMer[b] = MerWord<Word>::MerOf(entries.front());
            highestMer[b] = MerWord<Word>::MerOf(entries.back());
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
            MerWord<Word>::Write(sink, entries.data() + at, std::min(block, entries.size() - at));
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

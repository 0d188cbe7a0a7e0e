#include "core/BinCounter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>

#include "core/BucketEntry.h"
#include "core/ChunkWalk.h"
#include "core/SuperMerRecord.h"
#include "kmer/kMers.h"
#include "table/CountTableFile.h"

namespace MerCollections {

namespace {

template <class Word> using CodingOf = typename BucketCoding<Word>::Type;

// 32 bases from one load, base i at bits 2i.
inline uint64_t LoadWord(const uint8_t* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}
// The first k-mer of a record from one load: base i of the record at bits 2i (a record of k >= 32 has at
// least 8 bytes of bases, and chunks and groups have 8 bytes of room past their last record).
inline uint64_t LoadBases(const uint8_t* packed, uint64_t*) {
    uint64_t word;
    std::memcpy(&word, packed, sizeof word);
    return word;
}
inline CommonCode::LongMer LoadBases(const uint8_t* packed, CommonCode::LongMer*) {
    uint64_t halves[2];
    std::memcpy(halves, packed, sizeof halves);
    return CommonCode::LongMers::FromHalves(halves[1], halves[0]);
}

} // namespace

template <class Word>
BinCounterOf<Word>::BinCounterOf(const BinCountSettings& settings, ChunkStore& bins, ChunkStore& buckets,
                                 const BucketLayout& layout, Varnok::TableTotals& counters,
                                 std::mutex& countersLock,
                                 std::vector<std::atomic<int64_t>>& entriesPerBucket)
    : settings(settings), bins(bins), pool(buckets.Pool()), layout(layout), counters(counters),
      countersLock(countersLock), table(12, settings.maxTableBits), bucketAppender(buckets),
      waiting(static_cast<size_t>(layout.NoOfBuckets()) * waitingBytes),
      noWaiting(static_cast<size_t>(layout.NoOfBuckets())),
      noEntries(static_cast<size_t>(layout.NoOfBuckets())), entriesPerBucket(entriesPerBucket),
      form(CodingOf<Word>::FormFor(settings.merSize, layout.ElidedBits())) {
    table.startCount = settings.startCount;
    table.startReverse = settings.canonical;
}

namespace {

int32_t BitsFor(double entries) {
    return static_cast<int32_t>(std::bit_width(static_cast<uint64_t>(std::max(1.0, entries)) - 1));
}

} // namespace

template <class Word> void BinCounterOf<Word>::CountBin(int32_t bin) {
    const int64_t binBytes = bins.StreamBytes(bin);
    if (bins.ChunksInMemory(bin) > settings.maxBinChunksInMemory) bins.Spill(bin);
    const ChunkStore::Contents contents = bins.Take(bin);
    // Groups of records by tag, as many as keep the distinct k-mers the bins so far had per byte within a
    // cache-sized table each; a table that they fill to about a third, so that most k-mers are found in
    // their first slot (a probe run is a branch that mispredicts where it goes on).
    const double expected = std::max(1.0, distinctPerByte * static_cast<double>(binBytes) * 1.15);
    const int32_t tagBits = std::clamp(BitsFor(expected / settings.groupMers), 0, 8);
    const double perGroup = expected / static_cast<double>(1 << tagBits);
    const int32_t bits = std::clamp(BitsFor(perGroup / 0.35), 8, settings.maxTableBits);
    int64_t distinct = 0;
    if (tagBits == 0) {
        distinct = CountInSlices(contents, binBytes, Slice{}, bits, false, 0, 0);
    } else {
        // The groups are copied out a range at a time, each range within scatterBytes: the bin is walked
        // once to measure them and once a range, and the copy stays within the thread's share.
        MeasureGroups(contents, tagBits);
        const uint32_t noGroups = 1u << tagBits;
        for (uint32_t first = 0; first < noGroups;) {
            const int64_t firstBytes = groupBegin[first + 1] - groupBegin[first];
            if (firstBytes > settings.scatterBytes) {
                distinct += CountInSlices(contents, binBytes, Slice{first, tagBits, 0, 0}, bits, false, 0, 0);
                ++first;
                continue;
            }
            uint32_t last = first + 1;
            while (last < noGroups && groupBegin[last + 1] - groupBegin[first] <= settings.scatterBytes)
                ++last;
            Scatter(contents, tagBits, first, last);
            for (uint32_t g = first; g < last; ++g)
                distinct +=
                    CountInSlices(contents, binBytes, Slice{g, tagBits, 0, 0}, bits, true,
                                  groupBegin[g] - groupBegin[first], groupBegin[g + 1] - groupBegin[first]);
            first = last;
        }
    }
    pool.Release(contents.chunks);
    for (const ChunkStore::Extent& extent : contents.extents)
        bins.DiscardExtent(extent);
    if (binBytes > 0) distinctPerByte = static_cast<double>(distinct) / static_cast<double>(binBytes);
    std::lock_guard<std::mutex> guard(countersLock);
    totals.AddTo(counters);
}

template <class Word>
int64_t BinCounterOf<Word>::CountInSlices(const ChunkStore::Contents& contents, int64_t binBytes,
                                          const Slice& whole, int32_t tableBits, bool scattered,
                                          int64_t begin, int64_t end) {
    std::deque<Slice> slices{whole};
    int64_t distinct = 0;
    while (!slices.empty()) {
        const Slice slice = slices.front();
        slices.pop_front();
        table.Reset(tableBits);
        int64_t bytesSeen = 0;
        int64_t sliceBytes = 0;
        bool counted = false;
        if (scattered) {
            // The group's records lie together and all have its tag.
            sliceBytes = end - begin;
            Slice untagged = slice;
            untagged.tagBits = 0;
            untagged.tagValue = 0;
            counted = CountRecords(groupData.data() + begin, static_cast<uint32_t>(sliceBytes), untagged,
                                   bytesSeen);
        } else {
            sliceBytes = binBytes; // walked whole, the other groups' records passed over
            counted = CountSlice(contents, slice, bytesSeen);
        }
        if (counted) {
            distinct += table.Size();
            Emit();
            continue;
        }
        // Its k-mers over the table's limit, extrapolated from the share of the slice walked (distinct
        // k-mers grow more slowly than that, so it errs towards more slices): that many slices of this one
        // by a hash of the k-mer (a hot minimizer's records share one tag).
        const double share = std::max(1e-6, static_cast<double>(bytesSeen) /
                                                static_cast<double>(std::max<int64_t>(sliceBytes, 1)));
        const double wanted = static_cast<double>(table.Size()) / share /
                              (0.6 * static_cast<double>(uint64_t{1} << settings.maxTableBits));
        const int32_t extraBits = std::clamp(BitsFor(wanted), 1, 8);
        for (uint64_t j = (uint64_t{1} << extraBits); j-- > 0;)
            slices.push_front(Slice{slice.tagValue, slice.tagBits, slice.hashValue | (j << slice.hashBits),
                                    slice.hashBits + extraBits});
    }
    return distinct;
}

template <class Word>
void BinCounterOf<Word>::MeasureGroups(const ChunkStore::Contents& contents, int32_t tagBits) {
    const int32_t k = settings.merSize;
    const uint32_t tagMask = (1u << tagBits) - 1;
    groupBegin.assign((size_t{1} << tagBits) + 1, 0);
    WalkChunks(bins, contents, readBuffer, false, [&](const uint8_t* data, uint32_t used) {
        for (uint32_t at = 0; at < used;) {
            const auto bytes = static_cast<uint32_t>(SuperMerRecord::Bytes(data[at], k));
            groupBegin[(data[at + 1] & tagMask) + 1] += bytes;
            at += bytes;
        }
    });
    for (size_t g = 0; g + 1 < groupBegin.size(); ++g)
        groupBegin[g + 1] += groupBegin[g];
}

template <class Word>
void BinCounterOf<Word>::Scatter(const ChunkStore::Contents& contents, int32_t tagBits, uint32_t first,
                                 uint32_t last) {
    const int32_t k = settings.merSize;
    const uint32_t tagMask = (1u << tagBits) - 1;
    const int64_t base = groupBegin[first];
    // Room for a word's load past the last record.
    groupData.resize(static_cast<size_t>(groupBegin[last] - base) + 8);
    groupNext.assign(groupBegin.begin() + first, groupBegin.begin() + last);
    WalkChunks(bins, contents, readBuffer, false, [&](const uint8_t* data, uint32_t used) {
        for (uint32_t at = 0; at < used;) {
            const auto bytes = static_cast<uint32_t>(SuperMerRecord::Bytes(data[at], k));
            const uint32_t group = data[at + 1] & tagMask;
            if (group >= first && group < last) {
                int64_t& to = groupNext[group - first];
                std::memcpy(groupData.data() + (to - base), data + at, bytes);
                to += bytes;
            }
            at += bytes;
        }
    });
}

template <class Word>
bool BinCounterOf<Word>::CountSlice(const ChunkStore::Contents& contents, const Slice& slice,
                                    int64_t& bytesSeen) {
    bool overflow = false;
    WalkChunks(bins, contents, readBuffer, false, [&](const uint8_t* data, uint32_t used) {
        if (overflow) return;
        int64_t seen = 0;
        overflow = !CountRecords(data, used, slice, seen);
        bytesSeen += seen;
    });
    return !overflow;
}

template <class Word>
bool BinCounterOf<Word>::CountRecords(const uint8_t* data, uint32_t used, const Slice& slice,
                                      int64_t& bytesSeen) {
    const int32_t k = settings.merSize;
    const bool canonical = settings.canonical;
    const bool hashed = slice.hashBits > 0;
    const Word maskK = (Word{1} << (2 * k)) - 1;
    const int32_t topShift = 2 * (k - 1);
    const int32_t firstShift = CommonCode::MerWord<Word>::bits - 2 * k;
    const uint32_t tagMask = (1u << slice.tagBits) - 1;
    const uint64_t hashMask = (uint64_t{1} << slice.hashBits) - 1;
    // Each k-mer's slot is prefetched when the k-mer is formed and the k-mer added `ahead` k-mers later,
    // across the ends of records, so that the table's cache misses overlap however short the records
    // are. The k-mers waiting carry their strand in bit 0 (k <= 31 in 64 bits, k <= 63 in 128 leave the
    // room), so that no byte store makes the compiler reload the table's fields.
    constexpr uint32_t ahead = 16, aheadMask = ahead - 1;
    Word waitingMers[ahead];
    uint64_t waitingSpots[ahead];
    uint32_t formed = 0, added = 0;
    int32_t spotBits = table.Bits();
    // Adds the oldest waiting k-mer; false when the table overflowed. A table that grows moves every
    // k-mer: the spots of those still waiting are then taken again.
    const auto addOldest = [&]() {
        const uint32_t i = added & aheadMask;
        const Word mer = waitingMers[i] >> 1;
        if (!table.AddAt(mer, waitingSpots[i], (waitingMers[i] & 1) != 0)) [[unlikely]]
            return false;
        ++added;
        if (table.Bits() != spotBits) [[unlikely]] {
            spotBits = table.Bits();
            for (uint32_t w = added; w != formed; ++w)
                waitingSpots[w & aheadMask] = table.Spot(waitingMers[w & aheadMask] >> 1);
        }
        return true;
    };
    // A long k-mer's reverse strand takes its next base (the complement of base code c) from
    // complementAtTop[c]: a variable shift of a 128-bit word a base costs a branchless pair of shifts and
    // two conditional moves, a load from this costs one.
    Word complementAtTop[4] = {};
    if constexpr (CommonCode::MerWord<Word>::bits == 128)
        for (uint32_t c = 0; c < 4; ++c)
            complementAtTop[c] = static_cast<Word>(3 - c) << topShift;
    uint32_t at = 0;
    while (at < used) {
        const int32_t noMers = data[at];
        const auto bytes = static_cast<uint32_t>(SuperMerRecord::Bytes(noMers, k));
        if ((data[at + 1] & tagMask) != slice.tagValue) {
            at += bytes;
            continue;
        }
        const uint8_t* packed = data + at + SuperMerRecord::headerBytes;
        const Word word = LoadBases(packed, static_cast<Word*>(nullptr));
        Word reverse = ~word & maskK;
        // The forward k-mer is the reverse complement of that one, taken as a whole word.
        Word forward = CommonCode::MerWord<Word>::ReverseComplementAll(reverse) >> firstShift;
        // The bases after the first k-mer, base j at bits 2j of the record's bases, taken from a word of
        // up to 32 of them at a time (a load reads at most 8 bytes past the record, which the room past
        // the last record allows).
        const int32_t end = noMers + k - 1;
        uint64_t next = LoadWord(packed + (k >> 2)) >> ((k & 3) * 2);
        int32_t inNext = 32 - (k & 3);
        for (int32_t j = k - 1;;) {
            // Chosen by a mask, not a branch: which strand is smaller is a coin toss a branch would
            // mispredict at every other k-mer, and for 128-bit words the compiler keeps the branch.
            const bool isReverse = canonical && reverse < forward;
            const Word mer = forward ^ ((forward ^ reverse) & (Word{0} - static_cast<Word>(isReverse)));
            if (!hashed || ((MerCountTable::Mix(mer) >> 20) & hashMask) == slice.hashValue) {
                if (formed - added == ahead && !addOldest()) [[unlikely]] {
                    bytesSeen = at;
                    return false;
                }
                const uint64_t spot = table.Spot(mer);
                table.PrefetchSpot(spot);
                waitingSpots[formed & aheadMask] = spot;
                waitingMers[formed & aheadMask] = (mer << 1) | static_cast<Word>(isReverse);
                ++formed;
            }
            if (++j == end) break;
            if (inNext == 0) [[unlikely]] {
                next = LoadWord(packed + (j >> 2));
                inNext = 32;
            }
            const auto c = static_cast<uint32_t>(next & 3);
            next >>= 2;
            --inNext;
            forward = ((forward << 2) | c) & maskK;
            if constexpr (CommonCode::MerWord<Word>::bits == 128)
                reverse = (reverse >> 2) | complementAtTop[c];
            else
                reverse = (reverse >> 2) | (Word{3 - c} << topShift);
        }
        at += bytes;
    }
    while (added != formed)
        if (!addOldest()) [[unlikely]] {
            bytesSeen = at;
            return false;
        }
    bytesSeen = used;
    return true;
}

template <class Word> void BinCounterOf<Word>::Emit() {
    const int32_t k = settings.merSize;
    const int32_t leftShift = CommonCode::MerWord<Word>::bits - 2 * k;
    const int64_t minCount = settings.minCount;
    table.ForEach([&](const MerSlot<Word>& slot) {
        const int64_t total = int64_t{slot.forward} + slot.reverse;
        if (total < CountTotals::smallTotals)
            ++totals.small[static_cast<size_t>(total)];
        else
            ++totals.large[total];
        if (total < minCount) {
            totals.totalDropped += total;
            return;
        }
        ++totals.written;
        totals.totalWritten += total;
        totals.capped += slot.forward == CommonCode::maxCount || slot.reverse == CommonCode::maxCount;
        EmitEntry(SlotMer(slot) << leftShift, slot.forward, slot.reverse);
    });
    // Occurrences past the cap belong to k-mers at the cap, which are always written.
    totals.totalWritten += table.BeyondCap();
}

// Entries wait in a small buffer per bucket (all of them together fit in a core's cache) and go to the
// bucket's chunk a buffer at a time, so that emitting does not touch a different chunk for every entry.
template <class Word> void BinCounterOf<Word>::EmitEntry(Word packedMer, uint32_t forward, uint32_t reverse) {
    const auto bucket = static_cast<size_t>(layout.BucketOf(CommonCode::MerWord<Word>::High(packedMer)));
    uint16_t& used = noWaiting[bucket];
    uint8_t* buffer = &waiting[bucket * waitingBytes];
    if (used + CodingOf<Word>::maxBytes > waitingBytes) {
        Append(static_cast<int32_t>(bucket), buffer, used);
        used = 0;
    }
    used =
        static_cast<uint16_t>(used + CodingOf<Word>::Encode(buffer + used, packedMer, forward, reverse, form,
                                                            layout.Lowest(static_cast<int32_t>(bucket))));
    ++noEntries[bucket];
}

template <class Word> void BinCounterOf<Word>::Append(int32_t bucket, const uint8_t* data, uint32_t bytes) {
    if (bytes <= pool.DataBytes()) {
        std::memcpy(bucketAppender.Reserve(bucket, bytes), data, bytes);
        return;
    }
    for (uint32_t at = 0; at < bytes;) {
        const uint32_t length = CodingOf<Word>::BytesAt(data + at, form);
        std::memcpy(bucketAppender.Reserve(bucket, length), data + at, length);
        at += length;
    }
}

template <class Word> void BinCounterOf<Word>::Flush() {
    for (size_t bucket = 0; bucket < noWaiting.size(); ++bucket) {
        if (noWaiting[bucket] > 0)
            Append(static_cast<int32_t>(bucket), &waiting[bucket * waitingBytes], noWaiting[bucket]);
        noWaiting[bucket] = 0;
        entriesPerBucket[bucket].fetch_add(noEntries[bucket], std::memory_order_relaxed);
        noEntries[bucket] = 0;
    }
    bucketAppender.Flush();
}

template class BinCounterOf<uint64_t>;
template class BinCounterOf<CommonCode::LongMer>;

} // namespace MerCollections

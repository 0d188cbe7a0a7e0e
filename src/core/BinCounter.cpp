#include "core/BinCounter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>

#include "core/BucketEntry.h"
#include "core/ChunkWalk.h"
#include "core/SuperMerRecord.h"
#include "kmer/kMers.h"
#include "merge/CountTableFile.h"

namespace MerCollections {

BinCounter::BinCounter(const BinCountSettings& settings, ChunkStore& bins, ChunkStore& buckets,
                       const BucketLayout& layout, Varnok::MergeCounters& counters, std::mutex& countersLock,
                       std::vector<std::atomic<int64_t>>& entriesPerBucket)
    : settings(settings), bins(bins), buckets(buckets), pool(buckets.Pool()), layout(layout),
      counters(counters), countersLock(countersLock), table(12, settings.maxTableBits),
      bucketAppender(buckets),
      waiting(static_cast<size_t>(layout.NoOfBuckets()) * waitingBytes),
      noWaiting(static_cast<size_t>(layout.NoOfBuckets())), noEntries(static_cast<size_t>(layout.NoOfBuckets())),
      entriesPerBucket(entriesPerBucket), countBits(BucketEntry::CountBits(settings.merSize)) {
    table.startCount = settings.startCount;
    table.startReverse = settings.canonical;
}

namespace {

int32_t BitsFor(double entries) {
    return static_cast<int32_t>(std::bit_width(static_cast<uint64_t>(std::max(1.0, entries)) - 1));
}

} // namespace

void BinCounter::CountBin(int32_t bin) {
    const int64_t binBytes = bins.StreamBytes(bin);
    if (bins.ChunksInMemory(bin) > settings.maxBinChunksInMemory) bins.Spill(bin);
    const ChunkStore::Contents contents = bins.Take(bin);
    // Groups of records by tag, as many as keep the distinct k-mers the bins so far had per byte within a
    // cache-sized table each; a table with room to spare for them.
    const double expected = std::max(1.0, distinctPerByte * static_cast<double>(binBytes) * 1.15);
    const int32_t tagBits = std::clamp(BitsFor(expected / settings.groupMers), 0, 8);
    const double perGroup = expected / static_cast<double>(1 << tagBits);
    const int32_t bits = std::clamp(BitsFor(perGroup / 0.55), 8, settings.maxTableBits);
    const bool scattered = tagBits > 0 && binBytes <= settings.scatterBytes;
    if (scattered) Scatter(contents, tagBits);
    std::deque<Slice> slices;
    for (uint32_t tag = 0; tag < (1u << tagBits); ++tag)
        slices.push_back(Slice{tag, tagBits, 0, 0});
    int64_t distinct = 0;
    while (!slices.empty()) {
        const Slice slice = slices.front();
        slices.pop_front();
        table.Reset(bits);
        int64_t bytesSeen = 0;
        int64_t sliceBytes = binBytes;
        bool counted = false;
        if (scattered) {
            // The group's records lie together and all have its tag.
            const int64_t begin = groupBegin[slice.tagValue], end = groupBegin[slice.tagValue + 1];
            sliceBytes = end - begin;
            Slice untagged = slice;
            untagged.tagBits = 0;
            untagged.tagValue = 0;
            counted = CountRecords(groupData.data() + begin, static_cast<uint32_t>(sliceBytes), untagged, bytesSeen);
        } else {
            counted = CountSlice(contents, slice, bytesSeen);
        }
        if (counted) {
            distinct += table.Size();
            Emit();
            continue;
        }
        // Its k-mers over the table's limit, extrapolated from the share of the bin walked (distinct k-mers
        // grow more slowly than that, so it errs towards more slices): that many slices of this one by a
        // hash of the k-mer (a hot minimizer's records share one tag).
        const double share =
            std::max(1e-6, static_cast<double>(bytesSeen) / static_cast<double>(std::max<int64_t>(sliceBytes, 1)));
        const double wanted = static_cast<double>(table.Size()) / share /
                              (0.6 * static_cast<double>(uint64_t{1} << settings.maxTableBits));
        const int32_t extraBits = std::clamp(BitsFor(wanted), 1, 8);
        for (uint64_t j = (uint64_t{1} << extraBits); j-- > 0;)
            slices.push_front(
                Slice{slice.tagValue, slice.tagBits, slice.hashValue | (j << slice.hashBits), slice.hashBits + extraBits});
    }
    pool.Release(contents.chunks);
    for (const ChunkStore::Extent& extent : contents.extents)
        bins.DiscardExtent(extent);
    if (binBytes > 0) distinctPerByte = static_cast<double>(distinct) / static_cast<double>(binBytes);
    std::lock_guard<std::mutex> guard(countersLock);
    totals.AddTo(counters);
}

void BinCounter::Scatter(const ChunkStore::Contents& contents, int32_t tagBits) {
    const int32_t k = settings.merSize;
    const uint32_t tagMask = (1u << tagBits) - 1;
    const size_t noGroups = size_t{1} << tagBits;
    groupBegin.assign(noGroups + 1, 0);
    WalkChunks(bins, contents, readBuffer, false, [&](const uint8_t* data, uint32_t used) {
        for (uint32_t at = 0; at < used;) {
            const auto bytes = static_cast<uint32_t>(SuperMerRecord::Bytes(data[at], k));
            groupBegin[(data[at + 1] & tagMask) + 1] += bytes;
            at += bytes;
        }
    });
    for (size_t g = 0; g < noGroups; ++g)
        groupBegin[g + 1] += groupBegin[g];
    // Room for a word's load past the last record.
    groupData.resize(static_cast<size_t>(groupBegin[noGroups]) + 8);
    groupNext.assign(groupBegin.begin(), groupBegin.end() - 1);
    WalkChunks(bins, contents, readBuffer, false, [&](const uint8_t* data, uint32_t used) {
        for (uint32_t at = 0; at < used;) {
            const auto bytes = static_cast<uint32_t>(SuperMerRecord::Bytes(data[at], k));
            int64_t& to = groupNext[data[at + 1] & tagMask];
            std::memcpy(groupData.data() + to, data + at, bytes);
            to += bytes;
            at += bytes;
        }
    });
}

bool BinCounter::CountSlice(const ChunkStore::Contents& contents, const Slice& slice, int64_t& bytesSeen) {
    bool overflow = false;
    WalkChunks(bins, contents, readBuffer, false, [&](const uint8_t* data, uint32_t used) {
        if (overflow) return;
        int64_t seen = 0;
        overflow = !CountRecords(data, used, slice, seen);
        bytesSeen += seen;
    });
    return !overflow;
}

bool BinCounter::CountRecords(const uint8_t* data, uint32_t used, const Slice& slice, int64_t& bytesSeen) {
    const int32_t k = settings.merSize;
    const bool canonical = settings.canonical;
    const uint64_t maskK = k == 32 ? ~uint64_t{0} : (uint64_t{1} << (2 * k)) - 1;
    const int32_t topShift = 2 * (k - 1);
    const int32_t firstShift = 64 - 2 * k;
    const uint32_t tagMask = (1u << slice.tagBits) - 1;
    const uint64_t hashMask = (uint64_t{1} << slice.hashBits) - 1;
    const bool hashed = slice.hashBits > 0;
    // A record's k-mers are formed first and their slots prefetched, so that the table's cache misses of
    // one record overlap instead of following one another.
    // Each k-mer with its strand in bit 0 (k <= 31 leaves the room), so that no byte store makes the
    // compiler reload the table's fields.
    uint64_t mers[SuperMerRecord::maxMers], spots[SuperMerRecord::maxMers];
    uint32_t at = 0;
    while (at < used) {
        const int32_t noMers = data[at];
        const auto bytes = static_cast<uint32_t>(SuperMerRecord::Bytes(noMers, k));
        if ((data[at + 1] & tagMask) != slice.tagValue) {
            at += bytes;
            continue;
        }
        const uint8_t* packed = data + at + SuperMerRecord::headerBytes;
        // The first k-mer from one word: base i of the record at bits 2i.
        uint64_t word;
        std::memcpy(&word, packed, sizeof word);
        uint64_t reverse = ~word & maskK;
        // The forward k-mer is the reverse complement of that one, taken as a whole 32-base word.
        uint64_t forward = CommonCode::kMers::ReverseComplement(reverse, 32) >> firstShift;
        int32_t n = 0;
        for (int32_t j = k - 1;;) {
            const bool isReverse = canonical && reverse < forward;
            const uint64_t mer = isReverse ? reverse : forward;
            if (!hashed || ((MerCountTable::Mix(mer) >> 20) & hashMask) == slice.hashValue) {
                const uint64_t spot = table.Spot(mer);
                table.PrefetchSpot(spot);
                spots[n] = spot;
                mers[n] = (mer << 1) | static_cast<uint64_t>(isReverse);
                ++n;
            }
            if (++j == noMers + k - 1) break;
            const uint64_t c = (packed[j >> 2] >> ((j & 3) * 2)) & 3;
            forward = ((forward << 2) | c) & maskK;
            reverse = (reverse >> 2) | ((3 - c) << topShift);
        }
        // A table that grows on the way moves every k-mer: the spots taken before are then stale.
        const int32_t spotBits = table.Bits();
        for (int32_t i = 0; i < n; ++i) {
            const uint64_t mer = mers[i] >> 1;
            const uint64_t spot = table.Bits() == spotBits ? spots[i] : table.Spot(mer);
            if (!table.AddAt(mer, spot, (mers[i] & 1) != 0)) [[unlikely]] {
                bytesSeen = at;
                return false;
            }
        }
        at += bytes;
    }
    bytesSeen = used;
    return true;
}

void BinCounter::Emit() {
    const int32_t k = settings.merSize;
    const int32_t leftShift = 64 - 2 * k;
    const int64_t minCount = settings.minCount;
    table.ForEach([&](const MerCountTable::Slot& slot) {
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
        totals.capped += slot.forward == Varnok::maxCountField || slot.reverse == Varnok::maxCountField;
        EmitEntry(slot.mer << leftShift, slot.forward, slot.reverse);
    });
    // Occurrences past the cap belong to k-mers at the cap, which are always written.
    totals.totalWritten += table.BeyondCap();
}

// Entries wait in a small buffer per bucket (all of them together fit in a core's cache) and go to the
// bucket's chunk a buffer at a time, so that emitting does not touch a different chunk for every entry.
void BinCounter::EmitEntry(uint64_t packedMer, uint32_t forward, uint32_t reverse) {
    const auto bucket = static_cast<size_t>(layout.BucketOf(packedMer));
    uint16_t& used = noWaiting[bucket];
    uint8_t* buffer = &waiting[bucket * waitingBytes];
    if (used + BucketEntry::maxBytes > waitingBytes) {
        Append(static_cast<int32_t>(bucket), buffer, used);
        used = 0;
    }
    used = static_cast<uint16_t>(used + BucketEntry::Encode(buffer + used, packedMer, forward, reverse, countBits));
    ++noEntries[bucket];
}

void BinCounter::Append(int32_t bucket, const uint8_t* data, uint32_t bytes) {
    if (bytes <= pool.DataBytes()) {
        std::memcpy(bucketAppender.Reserve(bucket, bytes), data, bytes);
        return;
    }
    for (uint32_t at = 0; at < bytes;) {
        const uint32_t length = BucketEntry::BytesAt(data + at);
        std::memcpy(bucketAppender.Reserve(bucket, length), data + at, length);
        at += length;
    }
}

void BinCounter::Flush() {
    for (size_t bucket = 0; bucket < noWaiting.size(); ++bucket) {
        if (noWaiting[bucket] > 0) Append(static_cast<int32_t>(bucket), &waiting[bucket * waitingBytes], noWaiting[bucket]);
        noWaiting[bucket] = 0;
        entriesPerBucket[bucket].fetch_add(noEntries[bucket], std::memory_order_relaxed);
        noEntries[bucket] = 0;
    }
    bucketAppender.Flush();
}

} // namespace MerCollections

#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <utility>

#include "kmer/CountPair.h"
#include "platform/BigArray.h"
#include "tables/HashHelpers.h"

namespace MerCollections {

using CommonCode::CountPair;

class CulledBuffers;

// Hash table from stored k-mer to its CountPair. Many counting threads update and add at once without a lock.
// Slots 0..Count()-1 hold the entries in order of addition; Reduce, Sort, enumeration and the merge work on
// that slot range. The merge reads keys, values and Count() of a sorted table directly.
class MerDictionary {
public:
    enum class AddResult {
        Added,        // stored; the table still has room
        AddedNowFull, // stored, and the table is now full
        NoRoom        // not stored: every slot was already taken; count the occurrence elsewhere
    };

    MerDictionary(int32_t capacity, int32_t merSize);
    void Initialize(int32_t capacity, int32_t merSize);

    // Stores a new entry. True when the table is full after this addition, and also when it had no room
    // and nothing was stored: a caller that may race for the last slots uses TryAdd to tell the two apart.
    bool Add(uint64_t key, CountPair value);
    AddResult TryAdd(uint64_t key, CountPair value);

    // A run of slots reserved by one counting thread with one atomic add on count, filled by that thread
    // alone: the counting threads of a partition then meet on count once a block instead of once a new
    // entry. A block is tied to the generation of the table (Initialize, Resize, Reduce and Sort each start
    // a new one), so a block reserved before count was reset is never used after it.
    // A reserved slot that is never filled keeps key 0 and value 0: Reduce skips it, and the merge adds it
    // as no occurrence (a zero total is no k-mer).
    struct alignas(64) SlotBlock {
        uint32_t generation = 0;
        int32_t next = 0;
        int32_t end = 0;
    };
    // As TryAdd, with the slot taken from block, which reserves blockSize slots (clipped at the capacity)
    // when it has none left. AddedNowFull once the last slot of the table is filled; slots still held by
    // other threads' blocks may then stay empty.
    AddResult TryAdd(SlotBlock& block, int32_t blockSize, uint64_t key, CountPair value);
    // A block size for noThreads threads adding to a table of this capacity: at most 1/16 of the table
    // stays unfilled when it fills, and a table too small for blocks gets one slot at a time.
    int32_t BlockSizeFor(int32_t noThreads) const;
    // Adds value to the key's count pair, each half saturating at CountPairs::maxHalf; false when the key
    // is not in the table.
    bool UpdateIfPresent(uint64_t key, CountPair value);
    // The occurrences UpdateIfPresent did not add because a half was at the cap: the totals count them, the
    // entries cannot. A table that replaces this one takes them over with AddOccurrencesOverCap.
    int64_t OccurrencesOverCap() const { return occurrencesOverCap.load(std::memory_order_relaxed); }
    void AddOccurrencesOverCap(int64_t n) { occurrencesOverCap.fetch_add(n, std::memory_order_relaxed); }
    void Resize();
    // Culls every entry whose total is at most minReps into the culled buffers; keeps the rest in order.
    // Reserved slots never filled (value 0) are dropped, neither kept nor culled.
    int32_t Reduce(int64_t minReps, CulledBuffers& buffers);
    // Sorts slots 0..Count()-1 by ascending key in place, values moving with their keys, on up to noThreads
    // threads; frees the buckets and links first (a sorted table is only read in order) and marks the
    // table sorted. A sorted table is left as it is. Returns Count().
    int32_t Sort(int32_t noThreads = 1);
    int32_t Count() const;       // slots in use or reserved, never above the capacity
    int32_t Capacity() const;    // number of slots (Count() once Sort has released the links)
    int64_t MemoryBytes() const; // bytes held by the slot, link and bucket arrays
    std::map<int32_t, int32_t> CheckHashTable() const;

    // Bucket of a key: HashMer(key) modulo lengthBuckets.
    int32_t BucketOf(uint64_t key) const {
        return static_cast<int32_t>(bucketDivisor.Mod(HashHelpers::HashMer(key, hashShift)));
    }
    // Hints for a caller that knows its next keys in advance (the k-mers of a read): fetch the bucket of a
    // key some keys ahead, and the newest slot of its chain a few keys later. Neither changes anything.
    void PrefetchBucket(uint64_t key) const { __builtin_prefetch(buckets.data() + BucketOf(key)); }
    void PrefetchSlot(uint64_t key) const;

    // Enumeration of the entries (key, count pair) in slots 0..Count()-1, passing over reserved slots
    // that were never filled (value 0: every entry counts at least one occurrence).
    class Iterator {
    public:
        Iterator(const MerDictionary* d, int32_t i, int32_t n) : d(d), i(i), n(n) { SkipUnfilled(); }
        std::pair<uint64_t, CountPair> operator*() const { return {d->keys[i], d->values[i]}; }
        Iterator& operator++() {
            ++i;
            SkipUnfilled();
            return *this;
        }
        bool operator!=(const Iterator& o) const { return i != o.i; }

    private:
        void SkipUnfilled() {
            while (i < n && d->values[i] == 0)
                ++i;
        }
        const MerDictionary* d;
        int32_t i;
        int32_t n;
    };
    Iterator begin() const { return {this, 0, Count()}; }
    Iterator end() const { return {this, Count(), Count()}; }

    // Chains are made of links: a link is 1 + a slot, and 0 ends a chain, so that the all-zero pages of a new
    // table are an empty table (none of them is touched before it is used).
    CommonCode::BigArray<int32_t> buckets; // link to the newest slot of each chain; released by Sort
    CommonCode::BigArray<int32_t> entries; // of each slot, the link to the next (older) one; released by Sort
    CommonCode::BigArray<uint64_t> keys;
    CommonCode::BigArray<CountPair> values;
    int32_t lengthBuckets = 0;
    int32_t lengthEntries = 0;
    // On a cache line of its own: every insertion writes it, every lookup reads the fields around it.
    // Slots reserved; may pass lengthEntries while threads race (see Count()).
    alignas(64) std::atomic<int32_t> count{0};
    alignas(64) int32_t fullTrigger = 0;
    bool sorted = false;

private:
    static constexpr int32_t maxBlock = 32;
    void Publish(int32_t slot, uint64_t key, CountPair value);
    void NewGeneration() { generation.fetch_add(1, std::memory_order_relaxed); }
    void LinkUnshared(int32_t slot, int32_t bucket);
    void AllocateBuckets(int64_t length);
    FastDivisor bucketDivisor;
    int32_t hashShift = 0;
    // Read by every block insertion, written only while no thread adds (next to fields read as often).
    std::atomic<uint32_t> generation{1};
    // Written only by increments of a k-mer at the cap, so almost never.
    alignas(64) std::atomic<int64_t> occurrencesOverCap{0};
};

} // namespace MerCollections

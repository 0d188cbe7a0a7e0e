#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/BigArray.h"
#include "tables/HashHelpers.h"

namespace MerCollections {

// Key word: bits 63..2 the stored packed k-mer, bit 1 singleton flag, bit 0 strand flag (reverse complement).
// Flags 1x: singleton (one occurrence, in the high half when bit 0 is clear, the low half when set);
// 00: being promoted; 01: promoted (only a marker; the k-mer is counted in the dictionaries).
// Compact hash set of k-mers seen once so far; one 64-bit word an entry. Hashing and equality use key & mask.
class SingletonCollection {
public:
    static constexpr uint64_t merMask = 0xFFFFFFFFFFFFFFFCull;
    static constexpr uint64_t singletonFlag = 2;
    static constexpr uint64_t strandFlag = 1;
    static constexpr int32_t byteBufferSize = 65536;

    SingletonCollection(int32_t capacity, int32_t merSize, uint64_t mask);
    void Initialize(int32_t capacity, int32_t merSize, uint64_t mask);

    // True when key was inserted (currentIdx its slot). False with currentIdx >= 0 when an entry with the
    // same masked key exists at currentIdx. False with currentIdx == -1 when the table had no free slot:
    // nothing was stored and the caller must treat the table as full.
    bool TryInsertKey(uint64_t key, int32_t& currentIdx);
    void Clear();
    // Sorts the key words of slots 0..Count()-1 ascending in place on up to noThreads threads and marks the
    // table sorted; with returnBucket the buckets and links are freed first (the table will not be searched
    // again). A sorted table is left as it is. Returns Count().
    int32_t Sort(bool returnBucket, int32_t noThreads = 1);
    int32_t Count() const;       // slots in use, never above length
    int32_t Capacity() const;    // number of slots
    int64_t MemoryBytes() const; // bytes held by the key word, link, bucket and staging arrays
    void ReleaseArrays();        // frees keys, entries and buckets once the merge has read the table

    const uint64_t* begin() const { return keys.data(); }
    const uint64_t* end() const { return keys.data() + Count(); }

    int32_t BucketOf(uint64_t maskedKey) const {
        return static_cast<int32_t>(bucketDivisor.Mod(HashHelpers::HashMer(maskedKey, hashShift)));
    }
    // The slot of the chain starting at link `first` whose key word masks to maskedKey, or -1.
    int32_t FindInChain(uint64_t maskedKey, int32_t first) const {
        for (int32_t link = first; link != 0; link = entries[link - 1])
            if ((std::atomic_ref<uint64_t>(const_cast<uint64_t&>(keys[link - 1]))
                     .load(std::memory_order_relaxed) &
                 mask) == maskedKey)
                return link - 1;
        return -1;
    }
    // Links `slot`, whose key word is already stored, at the head of its bucket; `first` is the head (a
    // link) the caller's chain walk started from. Returns -1 once linked; if an entry of the same k-mer was
    // linked since the walk, returns its slot instead and leaves `slot` unlinked (the caller decides what the
    // reserved slot then holds).
    int32_t LinkOrFindRival(std::atomic_ref<int32_t> head, int32_t first, int32_t slot, uint64_t maskedKey) {
        int32_t seen = first;
        entries[slot] = first;
        while (!head.compare_exchange_weak(first, slot + 1, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
            for (int32_t link = first; link != seen; link = entries[link - 1])
                if ((std::atomic_ref<uint64_t>(keys[link - 1]).load(std::memory_order_relaxed) & mask) ==
                    maskedKey)
                    return link - 1;
            seen = first;
            entries[slot] = first;
        }
        return -1;
    }
    // Hints for a caller that knows its next keys in advance: fetch the bucket of a key word some keys ahead,
    // and the newest slot of its chain a few keys later. Neither changes anything.
    void PrefetchBucket(uint64_t key) const { __builtin_prefetch(buckets.data() + BucketOf(key & mask)); }
    void PrefetchSlot(uint64_t key) const {
        const int32_t link = std::atomic_ref<int32_t>(const_cast<int32_t&>(buckets[BucketOf(key & mask)]))
                                 .load(std::memory_order_relaxed);
        if (link != 0) {
            __builtin_prefetch(keys.data() + link - 1);
            __builtin_prefetch(entries.data() + link - 1);
        }
    }

    // Chains are made of links as in MerDictionary: 1 + a slot, 0 ending a chain, so that a new table's
    // zeroed pages are an empty table.
    CommonCode::BigArray<int32_t> buckets; // link to the newest slot of each chain
    CommonCode::BigArray<int32_t> entries; // of each slot, the link to the next (older) one
    CommonCode::BigArray<uint64_t>
        keys; // key words; changed in place by promotion (compare-and-swap via atomic_ref)
    bool sorted = false;
    int32_t length = 0;
    // On a cache line of its own: every insertion writes it, every lookup reads the fields around it.
    // Slots reserved; may pass length while threads race (see Count()).
    alignas(64) std::atomic<int32_t> count{0};
    alignas(64) uint64_t mask = merMask;
    std::vector<uint8_t> byteBuffer; // 64 KiB staging buffer for writing this table's keys to a file
    bool flushed = false;
    int32_t partitionNo = 0;
    int32_t flushNo = 0;
    bool lastBuffer = false;

private:
    FastDivisor bucketDivisor;
    int32_t hashShift = 0;
};

} // namespace MerCollections

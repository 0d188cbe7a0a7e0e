#include "tables/MerDictionary.h"

#include <algorithm>
#include <limits>
#include <string>

#include "platform/VarnokError.h"
#include "tables/LowRepMerBuffer.h"
#include "tables/ParallelTableSort.h"

namespace MerCollections {

// Publication of an entry: the slot's link, key and value are written first, then the link to the slot is
// installed as the bucket head with a release compare-and-swap; readers load heads with acquire. A lost
// compare-and-swap re-links the slot to the new head and tries again, so no entry ever falls out of its
// chain. Links (entries) never change once published until Reduce or Resize, which run alone.

namespace {
constexpr int64_t maxSlots = std::numeric_limits<int32_t>::max();

int64_t BucketsFor(int64_t capacity) {
    return std::min(capacity + capacity / 3, maxSlots);
}
} // namespace

MerDictionary::MerDictionary(int32_t capacity, int32_t merSize) {
    if (capacity < 1)
        throw CommonCode::VarnokError("invalid argument: a k-mer table needs a capacity of at least 1, not " +
                                      std::to_string(capacity));
    Initialize(capacity, merSize);
}

void MerDictionary::AllocateBuckets(int64_t length) {
    buckets.Release();
    buckets = CommonCode::BigArray<int32_t>(static_cast<size_t>(length));
    lengthBuckets = static_cast<int32_t>(length);
    bucketDivisor = FastDivisor(static_cast<uint32_t>(lengthBuckets));
}

void MerDictionary::Initialize(int32_t capacity, int32_t merSize) {
    AllocateBuckets(BucketsFor(capacity));
    entries.Release();
    keys.Release();
    values.Release();
    entries = CommonCode::BigArray<int32_t>(static_cast<size_t>(capacity));
    keys = CommonCode::BigArray<uint64_t>(static_cast<size_t>(capacity));
    values = CommonCode::BigArray<CountPair>(static_cast<size_t>(capacity));
    lengthEntries = capacity;
    fullTrigger = capacity;
    count.store(0, std::memory_order_relaxed);
    occurrencesOverCap.store(0, std::memory_order_relaxed);
    NewGeneration();
    sorted = false;
    hashShift = HashHelpers::HashShiftFor(merSize);
}

void MerDictionary::Publish(int32_t i, uint64_t key, CountPair value) {
    std::atomic_ref<int32_t> head(buckets[BucketOf(key)]);
    int32_t next = head.load(std::memory_order_relaxed);
    keys[i] = key;
    values[i] = value;
    do {
        entries[i] = next;
    } while (!head.compare_exchange_weak(next, i + 1, std::memory_order_release, std::memory_order_relaxed));
}

MerDictionary::AddResult MerDictionary::TryAdd(uint64_t key, CountPair value) {
    // The first test keeps count from creeping towards overflow when callers keep trying a full table.
    if (count.load(std::memory_order_relaxed) >= lengthEntries) return AddResult::NoRoom;
    const int32_t i = count.fetch_add(1, std::memory_order_relaxed);
    if (i >= lengthEntries) return AddResult::NoRoom;
    Publish(i, key, value);
    return count.load(std::memory_order_relaxed) >= fullTrigger ? AddResult::AddedNowFull : AddResult::Added;
}

MerDictionary::AddResult MerDictionary::TryAdd(SlotBlock& block, int32_t blockSize, uint64_t key,
                                               CountPair value) {
    const uint32_t g = generation.load(std::memory_order_relaxed);
    if (block.generation != g || block.next >= block.end) {
        // As in TryAdd: count passes lengthEntries by at most one block per thread.
        if (count.load(std::memory_order_relaxed) >= lengthEntries) return AddResult::NoRoom;
        const int32_t start = count.fetch_add(blockSize, std::memory_order_relaxed);
        if (start >= lengthEntries) return AddResult::NoRoom;
        block = {g, start, std::min(start + blockSize, lengthEntries)};
    }
    const int32_t i = block.next++;
    Publish(i, key, value);
    return i + 1 >= fullTrigger ? AddResult::AddedNowFull : AddResult::Added;
}

int32_t MerDictionary::BlockSizeFor(int32_t noThreads) const {
    return std::clamp(lengthEntries / (16 * std::max(noThreads, 1)), 1, maxBlock);
}

bool MerDictionary::Add(uint64_t key, CountPair value) {
    return TryAdd(key, value) != AddResult::Added;
}

bool MerDictionary::UpdateIfPresent(uint64_t key, CountPair value) {
    int32_t link = std::atomic_ref<int32_t>(buckets[BucketOf(key)]).load(std::memory_order_acquire);
    while (link != 0) {
        const int32_t i = link - 1;
        // The value is fetched while the key is compared: on a hit the two misses overlap.
        __builtin_prefetch(values.data() + i, 1);
        if (keys[i] == key) {
            if (const uint64_t over = CommonCode::CountPairs::AddSaturating(values[i], value); over != 0)
                [[unlikely]]
                AddOccurrencesOverCap(static_cast<int64_t>(over));
            return true;
        }
        link = entries[i];
    }
    return false;
}

void MerDictionary::PrefetchSlot(uint64_t key) const {
    const int32_t link = std::atomic_ref<int32_t>(const_cast<int32_t&>(buckets[BucketOf(key)]))
                             .load(std::memory_order_relaxed);
    if (link != 0) {
        const int32_t i = link - 1;
        __builtin_prefetch(keys.data() + i);
        __builtin_prefetch(entries.data() + i);
        __builtin_prefetch(values.data() + i, 1);
    }
}

// Single-threaded link of a slot already written (Resize, Reduce).
void MerDictionary::LinkUnshared(int32_t slot, int32_t bucket) {
    entries[slot] = buckets[bucket];
    buckets[bucket] = slot + 1;
}

void MerDictionary::Resize() {
    const int64_t newEntries = static_cast<int64_t>(lengthEntries) * 5 / 4;
    if (newEntries > maxSlots)
        throw CommonCode::VarnokError("overflow k-mer table cannot grow beyond " + std::to_string(maxSlots) +
                                      " slots; use a larger dictionary size");
    const int64_t newBuckets = std::min(static_cast<int64_t>(lengthBuckets) * 5 / 4, maxSlots);
    const int32_t n = Count();

    AllocateBuckets(newBuckets); // the old buckets are freed before the larger arrays are made
    CommonCode::BigArray<uint64_t> newKeys(static_cast<size_t>(newEntries));
    std::copy_n(keys.begin(), n, newKeys.begin());
    keys = std::move(newKeys);
    CommonCode::BigArray<CountPair> newValues(static_cast<size_t>(newEntries));
    std::copy_n(values.begin(), n, newValues.begin());
    values = std::move(newValues);
    entries.Release();
    entries = CommonCode::BigArray<int32_t>(static_cast<size_t>(newEntries));

    for (int32_t i = 0; i < n; ++i)
        LinkUnshared(i, BucketOf(keys[i]));
    lengthEntries = static_cast<int32_t>(newEntries);
    fullTrigger = lengthEntries;
    count.store(n, std::memory_order_relaxed);
    NewGeneration();
}

int32_t MerDictionary::Reduce(int64_t minReps, CulledBuffers& buffers) {
    std::fill(buckets.begin(), buckets.end(), 0);
    const int32_t n = Count();
    int32_t kept = 0, culled = 0;
    LowRepMerBuffer* buf = buffers.culledBuffer.load(std::memory_order_acquire);
    // Culled entries are handed to the shared buffers a batch at a time.
    constexpr int32_t batch = 256;
    uint64_t batchKeys[batch];
    CountPair batchValues[batch];
    int32_t batched = 0;
    // Survivors are linked into buckets at random places: fetch the bucket a few entries ahead.
    constexpr int32_t ahead = 16;
    for (int32_t i = 0; i < n; ++i) {
        if (i + ahead < n) __builtin_prefetch(buckets.data() + BucketOf(keys[i + ahead]), 1);
        const uint64_t k = keys[i];
        const CountPair v = values[i];
        if (v == 0) continue; // a reserved slot that was never filled
        if (CommonCode::CountPairs::Total(v) > static_cast<uint64_t>(minReps)) {
            // kept <= i, so survivors move to the front in their old order.
            keys[kept] = k;
            values[kept] = v;
            LinkUnshared(kept, BucketOf(k));
            ++kept;
        } else {
            batchKeys[batched] = k;
            batchValues[batched] = v;
            if (++batched == batch) {
                buffers.Cull(buf, batchKeys, batchValues, batched);
                culled += batched;
                batched = 0;
            }
        }
    }
    buffers.Cull(buf, batchKeys, batchValues, batched);
    culled += batched;
    // Slots beyond the survivors read as nothing again: a block reserved over them may leave some unfilled.
    std::fill(keys.begin() + kept, keys.begin() + n, uint64_t{0});
    std::fill(values.begin() + kept, values.begin() + n, CountPair{0});
    count.store(kept, std::memory_order_relaxed);
    NewGeneration();
    return culled;
}

int32_t MerDictionary::Sort(int32_t noThreads) {
    const int32_t n = Count();
    if (sorted) return n;
    // The chains are of no use to a sorted table: buckets and links are freed before the merge needs memory.
    buckets.Release();
    entries.Release();
    count.store(n, std::memory_order_relaxed);
    NewGeneration();
    ParallelTableSort::SortKeys(keys.data(), values.data(), n, noThreads);
    sorted = true;
    return n;
}

int32_t MerDictionary::Count() const {
    return std::min(count.load(std::memory_order_relaxed), lengthEntries);
}

int32_t MerDictionary::Capacity() const {
    return entries.empty() ? Count() : static_cast<int32_t>(entries.size());
}

int64_t MerDictionary::MemoryBytes() const {
    return static_cast<int64_t>(keys.size() * sizeof(uint64_t) + values.size() * sizeof(int64_t) +
                                entries.size() * sizeof(int32_t) + buckets.size() * sizeof(int32_t));
}

std::map<int32_t, int32_t> MerDictionary::CheckHashTable() const {
    std::map<int32_t, int32_t> shape;
    int32_t nonEmpty = 0;
    for (int32_t head : buckets) {
        if (head == 0) continue;
        ++nonEmpty;
        int32_t length = 0;
        for (int32_t link = head; link != 0; link = entries[link - 1])
            ++length;
        ++shape[length];
    }
    shape[-1] = nonEmpty;
    shape[-2] = lengthBuckets;
    shape[-3] = lengthEntries;
    return shape;
}

} // namespace MerCollections

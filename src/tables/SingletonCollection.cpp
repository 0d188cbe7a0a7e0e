#include "tables/SingletonCollection.h"

#include <algorithm>
#include <string>

#include "platform/VarnokError.h"
#include "tables/ParallelTableSort.h"

namespace MerCollections {

// Publication as in MerDictionary: slot link and key word first, then the bucket head by a release
// compare-and-swap, heads read with acquire. Key words are read and written through atomic_ref because
// promotion changes them in place while other threads walk the chains.

SingletonCollection::SingletonCollection(int32_t capacity, int32_t merSize, uint64_t mask) {
    if (capacity < 1)
        throw CommonCode::VarnokError(
            "invalid argument: a singleton table needs a capacity of at least 1, not " +
            std::to_string(capacity));
    Initialize(capacity, merSize, mask);
}

void SingletonCollection::Initialize(int32_t capacity, int32_t merSize, uint64_t mask) {
    const int64_t noBuckets = std::min<int64_t>(int64_t{capacity} + capacity / 3, INT32_MAX);
    buckets.Release();
    entries.Release();
    keys.Release();
    buckets = CommonCode::BigArray<int32_t>(static_cast<size_t>(noBuckets));
    bucketDivisor = FastDivisor(static_cast<uint32_t>(noBuckets));
    entries = CommonCode::BigArray<int32_t>(static_cast<size_t>(capacity));
    keys = CommonCode::BigArray<uint64_t>(static_cast<size_t>(capacity));
    length = capacity;
    count.store(0, std::memory_order_relaxed);
    sorted = false;
    flushed = false;
    this->mask = mask;
    byteBuffer.assign(byteBufferSize, 0);
    hashShift = HashHelpers::HashShiftFor(merSize);
}

bool SingletonCollection::TryInsertKey(uint64_t key, int32_t& currentIdx) {
    const uint64_t m = key & mask;
    std::atomic_ref<int32_t> head(buckets[BucketOf(m)]);
    const int32_t first = head.load(std::memory_order_acquire);
    currentIdx = FindInChain(m, first);
    if (currentIdx >= 0) return false;
    if (count.load(std::memory_order_relaxed) >= length) return false;
    const int32_t slot = count.fetch_add(1, std::memory_order_relaxed);
    if (slot >= length) return false;
    std::atomic_ref<uint64_t>(keys[slot]).store(key, std::memory_order_relaxed);
    const int32_t rival = LinkOrFindRival(head, first, slot, m);
    if (rival >= 0) {
        // The present occurrence is the rival's second. The reserved slot becomes a promoted marker
        // (flags 01), which every reader skips, and stays out of the chain.
        std::atomic_ref<uint64_t>(keys[slot]).store(m | strandFlag, std::memory_order_relaxed);
        currentIdx = rival;
        return false;
    }
    currentIdx = slot;
    return true;
}

void SingletonCollection::Clear() {
    const int32_t n = Count();
    if (buckets.empty())
        buckets = CommonCode::BigArray<int32_t>(
            static_cast<size_t>(std::min<int64_t>(int64_t{length} + length / 3, INT32_MAX)));
    else
        std::fill(buckets.begin(), buckets.end(), 0);
    if (entries.size() != static_cast<size_t>(length))
        entries = CommonCode::BigArray<int32_t>(static_cast<size_t>(length));
    else
        std::fill_n(entries.begin(), n, 0);
    std::fill_n(keys.begin(), n, 0);
    count.store(0, std::memory_order_relaxed);
    sorted = false;
    flushed = false;
}

int32_t SingletonCollection::Sort(bool returnBucket, int32_t noThreads) {
    const int32_t n = Count();
    if (sorted) return n;
    sorted = true;
    if (returnBucket) { // the table will not be searched again: free its chains
        buckets.Release();
        entries.Release();
    }
    count.store(n, std::memory_order_relaxed);
    ParallelTableSort::SortKeys(keys.data(), nullptr, n, noThreads);
    return n;
}

int32_t SingletonCollection::Count() const {
    return std::min(count.load(std::memory_order_relaxed), length);
}

int32_t SingletonCollection::Capacity() const {
    return length;
}

int64_t SingletonCollection::MemoryBytes() const {
    return static_cast<int64_t>(keys.size() * sizeof(uint64_t) + entries.size() * sizeof(int32_t) +
                                buckets.size() * sizeof(int32_t) + byteBuffer.capacity());
}

void SingletonCollection::ReleaseArrays() {
    keys.Release();
    entries.Release();
    buckets.Release();
    count.store(0, std::memory_order_relaxed);
}

} // namespace MerCollections

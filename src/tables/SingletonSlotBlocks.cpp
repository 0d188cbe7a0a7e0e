/*
 * Inserts k-mers into a shared singleton table while each thread fills slots from a block it
 * reserved earlier. An insertion first searches the key's chain, then makes sure the thread's
 * block for the partition is usable, and last stores the key word and links its slot. The table's
 * count is written only when a new block is needed.
 */
#include "tables/SingletonSlotBlocks.h"

#include <algorithm>

namespace MerCollections {

SingletonSlotBlocks::SingletonSlotBlocks(int32_t noThreads, int32_t noSingletonPartitions)
    : noThreads(noThreads), noSingletonPartitions(noSingletonPartitions),
      blocks(std::make_unique<Block[]>(static_cast<size_t>(noThreads) *
                                       static_cast<size_t>(noSingletonPartitions))),
      installNos(std::make_unique<InstallCounter[]>(static_cast<size_t>(noSingletonPartitions))) {}

bool SingletonSlotBlocks::TryInsertKey(SingletonCollection& sf, int32_t s, uint64_t installNo, uint64_t key,
                                       int32_t threadNo, int32_t& currentIdx, bool& atLimit) {
    const uint64_t m = key & sf.mask;
    std::atomic_ref<int32_t> head(sf.buckets[sf.BucketOf(m)]);
    const int32_t first = head.load(std::memory_order_acquire);
    currentIdx = sf.FindInChain(m, first);
    if (currentIdx >= 0) return false;

    Block& block = blocks[static_cast<size_t>(threadNo) * static_cast<size_t>(noSingletonPartitions) +
                          static_cast<size_t>(s)];
    // A block of another table or an earlier install, or one used up, is replaced.
    if (block.table != &sf || block.installNo != installNo || block.next >= block.end) {
        const int32_t length = sf.length;
        // Without this check every attempt on a full table would push count further up.
        if (sf.count.load(std::memory_order_relaxed) >= length) {
            currentIdx = -1;
            return false;
        }
        // With length 1000 and 8 threads a block is 1000 / 128 = 7 slots; a start of 995 then
        // yields slots 995 to 999, cut off at length.
        const int32_t size = std::clamp(length / (16 * noThreads), 1, maxBlock);
        const int32_t start = sf.count.fetch_add(size, std::memory_order_relaxed);
        if (start >= length) {
            currentIdx = -1;
            return false;
        }
        block = {&sf, installNo, start, std::min(start + size, length)};
    }

    const int32_t slot = block.next;
    std::atomic_ref<uint64_t>(sf.keys[slot]).store(key, std::memory_order_relaxed);
    const int32_t rival = sf.LinkOrFindRival(head, first, slot, m);
    if (rival >= 0) {
        // The present occurrence is the rival's second. The slot was never linked: it goes back to 0 and
        // stays this thread's for its next insertion.
        std::atomic_ref<uint64_t>(sf.keys[slot]).store(0, std::memory_order_relaxed);
        currentIdx = rival;
        return false;
    }
    ++block.next;
    currentIdx = slot;
    // Set on success only: a caller that gets false finds atLimit unchanged.
    atLimit = block.end >= sf.length - noThreads;
    return true;
}

} // namespace MerCollections

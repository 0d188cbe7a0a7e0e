#include "core/ChunkPool.h"

#include <algorithm>
#include <sys/mman.h>

#include "platform/VarnokError.h"

namespace MerCollections {

ChunkPool::ChunkPool(int64_t limitBytes, int32_t chunkBytes)
    : chunkBytes(chunkBytes),
      noChunks(static_cast<uint32_t>(std::clamp<int64_t>(limitBytes / chunkBytes, 16, UINT32_MAX - 1))) {
    reserved = static_cast<size_t>(noChunks) * static_cast<size_t>(chunkBytes);
    void* mapped = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                          -1, 0);
    if (mapped == MAP_FAILED)
        throw CommonCode::VarnokError("cannot reserve " + std::to_string(reserved >> 20) +
                                      " MiB of memory for the counting bins");
    base = static_cast<uint8_t*>(mapped);
    freeChunks.reserve(1024);
}

ChunkPool::~ChunkPool() {
    if (base) ::munmap(base, reserved);
}

bool ChunkPool::TryTake(uint32_t& chunk, uint64_t& releasesSeen) {
    std::lock_guard<std::mutex> guard(lock);
    if (!freeChunks.empty()) {
        chunk = freeChunks.back();
        freeChunks.pop_back();
    } else if (neverUsed < noChunks) {
        chunk = neverUsed++;
    } else {
        releasesSeen = releases;
        return false;
    }
    inUse.fetch_add(1, std::memory_order_relaxed);
    return true;
}

uint32_t ChunkPool::Acquire() {
    uint32_t chunk = 0;
    uint64_t releasesBefore = 0, releasesAfter = 0;
    while (!TryTake(chunk, releasesBefore)) {
        std::lock_guard<std::mutex> guard(spillLock);
        // Another thread may have spilled while this one waited for the lock.
        if (TryTake(chunk, releasesBefore)) break;
        if (spill && spill()) continue;
        // Nothing left to spill may mean that another thread has just spilled it: its chunks are free then.
        if (TryTake(chunk, releasesAfter)) break;
        // Or taken again already: the spiller looks at one stream after another, not at a snapshot, and
        // while it looked another thread (the background spiller, a counter done with its bin) may have
        // released chunks that others then filled and handed to streams it had passed. A look that found
        // nothing proves the pool full of chunks that cannot be spilled only when no chunk was released from
        // before it to after it; else it is made again.
        if (releasesAfter != releasesBefore) continue;
        // The pool is what the budget leaves after the threads' own buffers, so with many threads it can be a
        // small share of -mem: name it as such, rounded up so that a small pool is not called 0 MiB.
        throw CommonCode::VarnokError("the counting bins need more than the " +
                                      std::to_string((LimitBytes() + (int64_t{1} << 20) - 1) >> 20) +
                                      " MiB the memory budget leaves for them beside the threads' own buffers: "
                                      "give a larger -mem or fewer threads");
    }
    Used(Chunk(chunk)) = 0;
    return chunk;
}

void ChunkPool::Release(uint32_t chunk) {
    std::lock_guard<std::mutex> guard(lock);
    freeChunks.push_back(chunk);
    ++releases;
    inUse.fetch_sub(1, std::memory_order_relaxed);
}

void ChunkPool::Release(const std::vector<uint32_t>& chunks) {
    if (chunks.empty()) return;
    std::lock_guard<std::mutex> guard(lock);
    freeChunks.insert(freeChunks.end(), chunks.begin(), chunks.end());
    ++releases;
    inUse.fetch_sub(static_cast<int64_t>(chunks.size()), std::memory_order_relaxed);
}

} // namespace MerCollections

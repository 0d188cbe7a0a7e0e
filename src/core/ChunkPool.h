#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace MerCollections {

// Fixed-size chunks of memory shared by the stores of one run (bins of super-k-mers, buckets of counted
// entries), never more than the limit at once. The chunks lie in one reservation made at construction and
// committed by the kernel as they are first touched, so resident memory follows the high-water mark of the
// chunks in use, not the limit. A chunk starts with its used byte count (uint32), data after it.
// When every chunk is in use, Acquire asks the spill callback to free some (it writes a store's chunks to
// disk and releases them); one thread spills at a time, the others wait for it. The pool is full for good
// only when the callback found nothing and no chunk was released from before its look to after it.
class ChunkPool {
public:
    static constexpr uint32_t headerBytes = 8;
    static constexpr uint32_t tailBytes = 8;

    ChunkPool(int64_t limitBytes, int32_t chunkBytes);
    ~ChunkPool();
    ChunkPool(const ChunkPool&) = delete;
    ChunkPool& operator=(const ChunkPool&) = delete;

    // Frees chunks for Acquire when the pool is full: returns whether it released any. It may throw (a run
    // that may not spill says how much memory it needs).
    void SetSpiller(std::function<bool()> spiller) { spill = std::move(spiller); }

    // A free chunk, its used count 0. Throws VarnokError when the pool is full and nothing can be spilled.
    uint32_t Acquire();
    void Release(uint32_t chunk);
    void Release(const std::vector<uint32_t>& chunks);

    uint8_t* Chunk(uint32_t chunk) const { return base + static_cast<size_t>(chunk) * chunkBytes; }
    static uint32_t& Used(uint8_t* chunk) { return *reinterpret_cast<uint32_t*>(chunk); }
    int32_t ChunkBytes() const { return chunkBytes; }
    // The bytes a chunk's data may fill: its last 8 bytes stay spare, so that a reader may load a whole
    // 64-bit word at any byte of the data.
    uint32_t DataBytes() const { return static_cast<uint32_t>(chunkBytes) - headerBytes - tailBytes; }
    int64_t LimitBytes() const { return static_cast<int64_t>(noChunks) * chunkBytes; }
    int64_t InUseBytes() const { return inUse.load(std::memory_order_relaxed) * int64_t{chunkBytes}; }

private:
    // Takes a free chunk; when there is none, false with the count of releases so far in releasesSeen.
    bool TryTake(uint32_t& chunk, uint64_t& releasesSeen);

    const int32_t chunkBytes;
    const uint32_t noChunks;
    uint8_t* base = nullptr;
    size_t reserved = 0;
    std::mutex lock; // guards freeChunks, neverUsed and releases
    std::vector<uint32_t> freeChunks;
    uint32_t neverUsed = 0;
    uint64_t releases = 0; // calls of Release that gave back chunks
    std::atomic<int64_t> inUse{0};
    std::mutex spillLock; // one spiller at a time
    std::function<bool()> spill;
};

} // namespace MerCollections

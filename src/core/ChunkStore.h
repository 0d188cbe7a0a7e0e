#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/ChunkPool.h"
#include "core/SpillFile.h"

namespace MerCollections {

// Streams of full chunks (the bins of super-k-mers, or the buckets of counted entries): writers append
// whole chunks, one lock a chunk; when the pool is full, the stream with the most chunks in memory goes to
// the spill file in one sequential write. A stream is read once, after its last append: its chunks in
// memory and its spilled extents, in no particular order (a bin and a bucket are sets).
class ChunkStore {
public:
    struct Extent {
        int64_t offset = 0;
        int32_t noChunks = 0;
    };
    struct Contents {
        std::vector<uint32_t> chunks; // in the pool, to be released by the reader
        std::vector<Extent> extents;  // in the spill file, whole chunks one after another
    };

    // spillFile may be null: the store then never spills.
    ChunkStore(ChunkPool& pool, SpillFile* spillFile, int32_t noStreams);

    int32_t NoStreams() const { return static_cast<int32_t>(streams.size()); }
    // Hands a chunk (its used count set) to the stream; empty chunks go back to the pool. filled: handed
    // over because the writer's next record did not fit (not as its last chunk).
    void Append(int32_t stream, uint32_t chunk, bool filled = false);
    // Data bytes the stream has received, in memory and spilled.
    int64_t StreamBytes(int32_t stream) const;
    // Of the chunks handed over because the next record did not fit, the mean of their data bytes left
    // unused (0 when there were none): what records cut at chunk ends cost.
    double UnusedBytesPerFilledChunk() const;

    // The stream with the most chunks in memory that is not being read, and that number (0: none).
    std::pair<int32_t, int64_t> LargestInMemory() const;
    int64_t ChunksInMemory(int32_t stream) const;
    // Writes the stream's chunks in memory to the spill file and releases them; false when there were none.
    bool Spill(int32_t stream);
    // For a run without disk that measures what its input needs: releases the stream's chunks in memory
    // (their data lost) and the chunks of every later append at once, while its bytes go on adding up.
    // Returns the chunks released now; a stream being read is left as it is (0).
    int64_t Drop(int32_t stream);
    bool Dropped(int32_t stream) const;

    // Takes what the stream holds, for its one reading; it takes no appends after this.
    Contents Take(int32_t stream);
    // Reads chunks first..first+count of an extent into out (count chunks' bytes).
    void ReadChunks(const Extent& extent, int32_t first, int32_t count, uint8_t* out) const;
    void DiscardExtent(const Extent& extent) const;
    ChunkPool& Pool() const { return pool; }

private:
    struct alignas(64) Stream {
        mutable std::mutex lock;
        std::vector<uint32_t> chunks;
        std::vector<Extent> extents;
        int64_t bytes = 0;
        int64_t filledChunks = 0, filledBytes = 0; // of the chunks appended filled
        bool taken = false;
        bool dropped = false; // appends counted, not kept
    };

    ChunkPool& pool;
    SpillFile* spillFile;
    std::vector<std::unique_ptr<Stream>> streams;
};

} // namespace MerCollections

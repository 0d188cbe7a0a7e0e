/*
 * Holds the chunks of each stream, partly in memory and partly in the spill file, with a lock per
 * stream. Append adds chunks to a stream, and Spill moves those in memory to disk as one extent
 * and gives them back to the pool. Take then hands both lists to a reader, who reads the extents
 * through ReadChunks and must release the chunks and discard the extents itself.
 */
#include "core/ChunkStore.h"

#include <sys/uio.h>

namespace MerCollections {

ChunkStore::ChunkStore(ChunkPool& pool, SpillFile* spillFile, int32_t noStreams)
    : pool(pool), spillFile(spillFile) {
    streams.reserve(static_cast<size_t>(noStreams));
    for (int32_t s = 0; s < noStreams; ++s)
        streams.push_back(std::make_unique<Stream>());
}

void ChunkStore::Append(int32_t stream, uint32_t chunk, bool filled) {
    const uint32_t used = ChunkPool::Used(pool.Chunk(chunk));
    if (used == 0) {
        pool.Release(chunk);
        return;
    }
    Stream& s = *streams[static_cast<size_t>(stream)];
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Counted for a dropped stream too, and not lowered by Spill, Drop or Take: the sum is
        // what was ever appended, not what is held.
        s.bytes += used;
        if (filled) {
            ++s.filledChunks;
            s.filledBytes += used;
        }
        if (!s.dropped) {
            s.chunks.push_back(chunk);
            return;
        }
    }
    pool.Release(chunk);
}

int64_t ChunkStore::StreamBytes(int32_t stream) const {
    const Stream& s = *streams[static_cast<size_t>(stream)];
    std::lock_guard<std::mutex> guard(s.lock);
    return s.bytes;
}

// The mean over chunks appended as filled: with 65520 data bytes a chunk and two filled to 65500
// and 65480, the result is 30.
double ChunkStore::UnusedBytesPerFilledChunk() const {
    int64_t chunks = 0, bytes = 0;
    for (const auto& s : streams) {
        std::lock_guard<std::mutex> guard(s->lock);
        chunks += s->filledChunks;
        bytes += s->filledBytes;
    }
    return chunks > 0 ? static_cast<double>(pool.DataBytes()) -
                            static_cast<double>(bytes) / static_cast<double>(chunks)
                      : 0.0;
}

// Stream -1 when no untaken stream has chunks in memory; the lowest index wins a tie. The locks
// are taken one by one, so the answer may be stale by the time of a Spill, which checks again.
std::pair<int32_t, int64_t> ChunkStore::LargestInMemory() const {
    std::pair<int32_t, int64_t> largest{-1, 0};
    for (int32_t i = 0; i < NoStreams(); ++i) {
        const Stream& s = *streams[static_cast<size_t>(i)];
        std::lock_guard<std::mutex> guard(s.lock);
        const auto n = static_cast<int64_t>(s.chunks.size());
        if (!s.taken && n > largest.second) largest = {i, n};
    }
    return largest;
}

int64_t ChunkStore::ChunksInMemory(int32_t stream) const {
    const Stream& s = *streams[static_cast<size_t>(stream)];
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int64_t>(s.chunks.size());
}

bool ChunkStore::Spill(int32_t stream) {
    if (!spillFile) return false;
    Stream& s = *streams[static_cast<size_t>(stream)];
    // Held through the write, so that a reader taking the stream meanwhile finds the extent.
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.taken || s.chunks.empty()) return false;
    std::vector<::iovec> parts(s.chunks.size());
    // Whole chunks are written, used counts included, so chunk c of the extent starts at c *
    // ChunkBytes().
    for (size_t c = 0; c < s.chunks.size(); ++c)
        parts[c] = {pool.Chunk(s.chunks[c]), static_cast<size_t>(pool.ChunkBytes())};
    const int64_t bytes = static_cast<int64_t>(s.chunks.size()) * pool.ChunkBytes();
    Extent extent;
    extent.offset = spillFile->Append(parts.data(), static_cast<int32_t>(parts.size()), bytes);
    extent.noChunks = static_cast<int32_t>(s.chunks.size());
    s.extents.push_back(extent);
    // Only after the write, since another thread may refill a chunk as soon as it is released.
    pool.Release(s.chunks);
    s.chunks.clear();
    return true;
}

// Extents already on disk stay with the stream; chunks appended later go straight back to the
// pool.
int64_t ChunkStore::Drop(int32_t stream) {
    Stream& s = *streams[static_cast<size_t>(stream)];
    std::vector<uint32_t> released;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.taken) return 0;
        s.dropped = true;
        released.swap(s.chunks);
    }
    pool.Release(released);
    return static_cast<int64_t>(released.size());
}

bool ChunkStore::Dropped(int32_t stream) const {
    const Stream& s = *streams[static_cast<size_t>(stream)];
    std::lock_guard<std::mutex> guard(s.lock);
    return s.dropped;
}

ChunkStore::Contents ChunkStore::Take(int32_t stream) {
    Stream& s = *streams[static_cast<size_t>(stream)];
    std::lock_guard<std::mutex> guard(s.lock);
    s.taken = true;
    Contents contents;
    contents.chunks.swap(s.chunks);
    contents.extents.swap(s.extents);
    return contents;
}

// Needs room for count whole chunks at out. With 65536-byte chunks, first = 3 reads from 196608
// bytes into the extent.
void ChunkStore::ReadChunks(const Extent& extent, int32_t first, int32_t count, uint8_t* out) const {
    spillFile->Read(extent.offset + int64_t{first} * pool.ChunkBytes(), out, int64_t{count} * pool.ChunkBytes());
}

void ChunkStore::DiscardExtent(const Extent& extent) const {
    spillFile->Discard(extent.offset, int64_t{extent.noChunks} * pool.ChunkBytes());
}

} // namespace MerCollections

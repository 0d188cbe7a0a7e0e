#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/ChunkStore.h"

namespace MerCollections {

// Calls visit(data, usedBytes) for every chunk of a stream's contents: those in memory where they are,
// spilled ones read into buffer (grown to a few chunks at most) a few at a time. With release, memory
// chunks go back to the pool and spilled disk is discarded as they are passed.
template <class Visit>
void WalkChunks(const ChunkStore& store, const ChunkStore::Contents& contents, std::vector<uint8_t>& buffer,
                bool release, Visit&& visit) {
    ChunkPool& pool = store.Pool();
    for (const uint32_t chunk : contents.chunks) {
        uint8_t* data = pool.Chunk(chunk);
        visit(data + ChunkPool::headerBytes, ChunkPool::Used(data));
    }
    if (release) pool.Release(contents.chunks);
    constexpr int32_t chunksAtATime = 32;
    const auto chunkBytes = static_cast<size_t>(pool.ChunkBytes());
    for (const ChunkStore::Extent& extent : contents.extents) {
        for (int32_t first = 0; first < extent.noChunks; first += chunksAtATime) {
            const int32_t count = std::min(chunksAtATime, extent.noChunks - first);
            if (buffer.size() < static_cast<size_t>(count) * chunkBytes)
                buffer.resize(static_cast<size_t>(count) * chunkBytes);
            store.ReadChunks(extent, first, count, buffer.data());
            for (int32_t c = 0; c < count; ++c) {
                uint8_t* data = buffer.data() + static_cast<size_t>(c) * chunkBytes;
                visit(data + ChunkPool::headerBytes, ChunkPool::Used(data));
            }
        }
        if (release) store.DiscardExtent(extent);
    }
}

} // namespace MerCollections

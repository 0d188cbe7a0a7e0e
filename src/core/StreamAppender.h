#pragma once
#include <cstdint>
#include <vector>

#include "core/ChunkStore.h"

namespace MerCollections {

// One thread's open chunk of every stream of a store: Reserve hands out room for the next record of a
// stream in its open chunk, handing the chunk to the store when the record does not fit and taking a
// fresh one from the pool. A record never crosses a chunk's end. Nothing is locked but once a chunk.
class StreamAppender {
public:
    explicit StreamAppender(ChunkStore& store);
    ~StreamAppender(); // chunks still open go back to the pool (a run that failed)
    StreamAppender(const StreamAppender&) = delete;
    StreamAppender& operator=(const StreamAppender&) = delete;

    // Room for bytes (at most the pool's DataBytes) at the end of the stream's open chunk.
    uint8_t* Reserve(int32_t stream, uint32_t bytes) {
        Open& o = open[static_cast<size_t>(stream)];
        if (o.chunk == noChunk || o.used + bytes > dataBytes) [[unlikely]]
            Renew(stream, bytes);
        uint8_t* at = pool.Chunk(o.chunk) + ChunkPool::headerBytes + o.used;
        o.used += bytes;
        return at;
    }
    // Hands every open chunk to its stream.
    void Flush();

private:
    void Renew(int32_t stream, uint32_t bytes);
    // filled: the next record did not fit (else the writer's last chunk of the stream).
    void HandOver(int32_t stream, bool filled);

    static constexpr uint32_t noChunk = UINT32_MAX;
    struct Open {
        uint32_t chunk = noChunk;
        uint32_t used = 0;
    };
    ChunkStore& store;
    ChunkPool& pool;
    const uint32_t dataBytes;
    std::vector<Open> open;
};

} // namespace MerCollections

/*
 * Keeps each stream's fill count outside its chunk while records are added, storing it through
 * ChunkPool::Used only when the chunk goes to the store.
 */
#include "core/StreamAppender.h"

#include <stdexcept>
#include <string>

namespace MerCollections {

StreamAppender::StreamAppender(ChunkStore& store)
    : store(store), pool(store.Pool()), dataBytes(store.Pool().DataBytes()),
      open(static_cast<size_t>(store.NoStreams())) {}

StreamAppender::~StreamAppender() {
    for (Open& o : open)
        if (o.chunk != noChunk) pool.Release(o.chunk);
}

void StreamAppender::HandOver(int32_t stream, bool filled) {
    Open& o = open[static_cast<size_t>(stream)];
    if (o.chunk == noChunk) return;
    ChunkPool::Used(pool.Chunk(o.chunk)) = o.used;
    const uint32_t full = o.chunk;
    // Forgotten before Append, so that if Append throws, the destructor does not release the chunk
    // as well.
    o.chunk = noChunk;
    store.Append(stream, full, filled);
}

void StreamAppender::Renew(int32_t stream, uint32_t bytes) {
    if (bytes > dataBytes)
        throw std::logic_error("a record of " + std::to_string(bytes) + " bytes does not fit a chunk of " +
                               std::to_string(dataBytes));
    // Handing over before Acquire keeps a stream from holding two chunks at once.
    HandOver(stream, true);
    Open& o = open[static_cast<size_t>(stream)];
    o.chunk = pool.Acquire();
    o.used = 0;
}

// Streams with no open chunk are skipped, so a second call in a row appends nothing.
void StreamAppender::Flush() {
    for (size_t stream = 0; stream < open.size(); ++stream)
        HandOver(static_cast<int32_t>(stream), false);
}

} // namespace MerCollections

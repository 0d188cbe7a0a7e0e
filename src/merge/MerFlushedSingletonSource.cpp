/*
 * Streams 8-byte singleton keys from a temporary file, splitting each into a k-mer and a count
 * pair of one occurrence. Open loads the first key and MoveToNextMer each later one, finishing the
 * file at the end.
 */
#include "merge/MerFlushedSingletonSource.h"

#include <cstring>

#include "tables/SingletonCollection.h"

namespace Varnok {

MerFlushedSingletonSource::MerFlushedSingletonSource(const std::string& flushedFN, int32_t partition,
                                                     uint64_t firstMer, uint64_t lastMer, int32_t)
    : MerSource("flushed singletons", partition, true), flushedSingletons(flushedFN, 8),
      flushedFN(flushedFN) {
    this->firstMer = firstMer;
    this->lastMer = lastMer;
}

void MerFlushedSingletonSource::Open() {
    if (opened || closed) return;
    length = flushedSingletons.Open();
    // An empty file is finished here, since MoveToNextMer does nothing on a source that never
    // opened.
    if (length == 0) {
        flushedSingletons.Finish();
        MarkExhausted();
        return;
    }
    ReadKey();
    opened = true;
}

bool MerFlushedSingletonSource::MoveToNextMer() {
    if (!opened) return false;
    if (mersRead == length) {
        flushedSingletons.Finish();
        MarkExhausted();
        return false;
    }
    ReadKey();
    return true;
}

void MerFlushedSingletonSource::ReadKey() {
    uint64_t key;
    std::memcpy(&key, flushedSingletons.NextEntry(mersRead, length), 8);
    lowestMer = key & MerCollections::SingletonCollection::merMask;
    // Bit 0 set gives 1, bit 0 clear gives 1 << 32, so the strand decides which half of the pair
    // holds the single occurrence.
    countPair = SingletonCountPair(key);
    ++mersRead;
}

} // namespace Varnok

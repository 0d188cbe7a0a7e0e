#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "merge/MerTemporaryFileSource.h"
#include "tables/SingletonCollection.h"

namespace Varnok {

// Source over a flushed-singleton file: int32 count n, then n singleton key words (k-mer in bits 63..2,
// strand flag in bit 0; the singleton flag is not examined), ascending. The file is deleted once read.
class MerFlushedSingletonSource : public MerTemporaryFileSource<MerFlushedSingletonSource> {
public:
    MerFlushedSingletonSource(const std::string& flushedFN, int32_t partition, uint64_t firstMer,
                              uint64_t lastMer)
        : MerTemporaryFileSource("flushed singletons", partition, true, flushedFN, 8, firstMer, lastMer) {}

    void DecodeEntry(const uint8_t* entry) {
        uint64_t key;
        std::memcpy(&key, entry, 8);
        lowestMer = key & MerCollections::SingletonCollection::merMask;
        countPair = SingletonCountPair(key);
    }
};

} // namespace Varnok

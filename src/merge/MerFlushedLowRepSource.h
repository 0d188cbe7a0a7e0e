#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "merge/MerTemporaryFileSource.h"

namespace Varnok {

// Source over a low-repetition file: int32 count n, then n entries of (uint64 k-mer, uint64 count pair),
// ascending by k-mer. Unreached slots (k-mer 0, count pair 0) are passed on like any other entry; the merge
// drops groups whose summed count is 0. The file is deleted once read.
class MerFlushedLowRepSource : public MerTemporaryFileSource<MerFlushedLowRepSource> {
public:
    MerFlushedLowRepSource(const std::string& flushedFN, uint64_t firstMer, uint64_t lastMer)
        : MerTemporaryFileSource("low repetition", -1, false, flushedFN, 16, firstMer, lastMer) {}

    void DecodeEntry(const uint8_t* entry) {
        std::memcpy(&lowestMer, entry, 8);
        std::memcpy(&countPair, entry + 8, 8);
    }
};

} // namespace Varnok

#pragma once
#include <cstdint>

#include "kmer/MerWord.h"

namespace MerCollections {

// A super-k-mer as a bin holds it: byte 0 the number n of its k-mers (1..maxMers), byte 1 its tag (8 bits
// of its minimizer's hash that the bin does not depend on: a bin's records split into groups by tag, each a
// function of the k-mers' sequence too), then its n + k - 1 bases two bits each (A=0 C=1 G=2 T=3), base j
// in bits 2(j%4)..2(j%4)+1 of byte 2 + j/4, unused bits 0. So a little-endian word loaded at byte 2 holds
// bases 0..31 with base i at bits 2i: the complement of the first k-mer's reverse complement.
// Records follow one another in a chunk; none crosses a chunk's end.
struct SuperMerRecord {
    static constexpr int32_t maxMers = 255;
    static constexpr int32_t headerBytes = 2;
    static constexpr int32_t Bytes(int32_t noMers, int32_t merSize) {
        return headerBytes + (noMers + merSize + 2) / 4;
    }
    static constexpr int32_t maxBytes = headerBytes + (maxMers + CommonCode::maxMerSize + 2) / 4;
    static constexpr uint8_t TagOf(uint64_t minimizerHash) {
        return static_cast<uint8_t>(minimizerHash >> 3);
    }
};

} // namespace MerCollections

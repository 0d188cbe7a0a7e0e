#pragma once
#include <cstdint>

namespace MerCollections {

// A super-k-mer as a bin holds it: byte 0 the number n of its k-mers (1..maxMers), then its n + k - 1
// bases two bits each (A=0 C=1 G=2 T=3), base j in bits 2(j%4)..2(j%4)+1 of byte 1 + j/4, unused bits 0.
// Records follow one another in a chunk; none crosses a chunk's end.
struct SuperMerRecord {
    static constexpr int32_t maxMers = 255;
    static constexpr int32_t Bytes(int32_t noMers, int32_t merSize) { return 1 + (noMers + merSize + 2) / 4; }
    static constexpr int32_t maxBytes = 1 + (maxMers + 31 + 2) / 4;
};

} // namespace MerCollections

#pragma once
#include <cstdint>

namespace MerCollections {

// How k-mers are sent to bins. The minimizer of a k-mer is the least hash, over its k - m + 1 m-mers, of
// the canonical m-mer (the smaller of the m-mer and its reverse complement, two bits a base right-aligned):
// a k-mer and its reverse complement have the same m-mers up to strand, so the same minimizer, and so
// does every k-mer of one super-k-mer (consecutive k-mers of a read with the same least hash). The hash is
// a bijection of 64-bit words with no fixed point at poly-A, so no sequence is favoured and equal hashes
// are equal m-mers. The bin is a function of the least hash alone: every occurrence of a k-mer, on either
// strand, in any read, lands in the same bin.
struct MinimizerScheme {
    int32_t merSize = 0;       // k
    int32_t minimizerSize = 0; // m, 1..k
    int32_t noOfBins = 1;

    static MinimizerScheme For(int32_t merSize, int32_t noOfBins);

    // One multiply and one shift: an m-mer of at most 22 bits spreads over the top bits, which decide the
    // minimum, and the shift brings them down to the bits the tag is taken from.
    static uint64_t Hash(uint64_t canonicalMmer) {
        uint64_t h = (canonicalMmer + 0x9E3779B97F4A7C15u) * 0xFF51AFD7ED558CCDu;
        return h ^ (h >> 32);
    }
    // A window's least hash is skewed towards small values: the bin comes from a second mix of it.
    int32_t BinOf(uint64_t minimizerHash) const {
        const uint64_t mixed = (minimizerHash ^ (minimizerHash >> 31)) * 0xBF58476D1CE4E5B9u;
        return static_cast<int32_t>(((mixed >> 32) * static_cast<uint64_t>(noOfBins)) >> 32);
    }
};

} // namespace MerCollections

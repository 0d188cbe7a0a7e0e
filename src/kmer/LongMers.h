#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace CommonCode {

// A long packed k-mer: k bases (1..64; runs use 32..63, MerWord) left-aligned in 128 bits, two bits a base
// (A=0 C=1 G=2 T=3), first base in bits 127..126, the low 128-2k bits zero: kMers' encoding, twice as wide.
// Ascending k-mer order is ascending unsigned value. Its high 64 bits hold bases 1..32, its low 64 bits
// bases 33..k left-aligned, as a long count table entry stores them (high, low).
__extension__ typedef unsigned __int128 LongMer;

class LongMers {
public:
    static constexpr int32_t maxBases = 64; // what the word holds, one more than a run counts (MerWord)

    static constexpr uint64_t High(LongMer mer) { return static_cast<uint64_t>(mer >> 64); }
    static constexpr uint64_t Low(LongMer mer) { return static_cast<uint64_t>(mer); }
    static constexpr LongMer FromHalves(uint64_t high, uint64_t low) {
        return (static_cast<LongMer>(high) << 64) | low;
    }

    // Packs the merSize (1..64) characters of seq from start; false with packedMer 0 when one of them is
    // not a base (kMers::baseCodes) or seq is too short.
    static bool CondenseMer(std::string_view seq, int32_t start, int32_t merSize, LongMer& packedMer);
    // The whole of mer (1..64 bases); false with packedMer 0 when a character is not a base or the length
    // is outside 1..64.
    static bool CondenseMer(std::string_view mer, LongMer& packedMer);
    // The whole of mer; 0 when it is not a k-mer (validity travels separately).
    static LongMer CondenseMer(std::string_view mer);
    // The next k-mer of a read: previousMer shifted by one base with nextBase appended; false (nextMer 0)
    // when nextBase is not a base.
    static bool CondenseMerIncremental(int32_t merSize, LongMer previousMer, char nextBase, LongMer& nextMer);

    static std::string ExpandMer(LongMer packedMer, int32_t merSize);
    // Writes the merSize letters of packedMer to out (no terminator); the allocation-free form.
    static void ExpandMer(LongMer packedMer, int32_t merSize, char* out);

    static LongMer ReverseComplement(LongMer mer, int32_t merSize) {
        // Each half reversed and complemented, the halves swapped: the zero tail became ones in the top
        // 128 - 2k bits, which the shift pushes out.
        const LongMer x = FromHalves(ReverseComplement64(Low(mer)), ReverseComplement64(High(mer)));
        return merSize >= 64 ? x : x << (128 - 2 * merSize);
    }
    // The smaller (as unsigned value) of mer and its reverse complement: the stored form of a canonical run.
    static LongMer Canonical(LongMer mer, int32_t merSize) {
        const LongMer rc = ReverseComplement(mer, merSize);
        return rc < mer ? rc : mer;
    }
    // The low 128 - 2k bits that must be zero: a mask of the k bases' bits.
    static constexpr LongMer BasesMask(int32_t merSize) {
        return merSize >= 64 ? ~LongMer{0} : ~(~LongMer{0} >> (2 * merSize));
    }

private:
    // The 32 bases of a word in reverse order, complemented.
    static constexpr uint64_t ReverseComplement64(uint64_t x) {
        x = ((x >> 2) & 0x3333333333333333ULL) | ((x & 0x3333333333333333ULL) << 2);
        x = ((x >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((x & 0x0F0F0F0F0F0F0F0FULL) << 4);
        return ~__builtin_bswap64(x);
    }
};

} // namespace CommonCode

#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace CommonCode {

// Packed k-mer: k bases (1..32) left-aligned in 64 bits, two bits a base (A=0 C=1 G=2 T=3), first base in
// bits 63..62, the low 64-2k bits zero. Ascending k-mer order is ascending unsigned value. An invalid k-mer
// is reported as 0, so validity always travels separately.
class kMers {
public:
    // Letter-to-code table indexed by the character's 8-bit value: A/a 0, C/c 1, G/g 2, T/t 3, every other
    // byte -1 (N, IUPAC codes, punctuation, digits and bytes above 0x7F are never bases).
    static constexpr std::array<int8_t, 256> baseCodes = [] {
        std::array<int8_t, 256> codes{};
        codes.fill(-1);
        codes['A'] = codes['a'] = 0;
        codes['C'] = codes['c'] = 1;
        codes['G'] = codes['g'] = 2;
        codes['T'] = codes['t'] = 3;
        return codes;
    }();
    // Code-to-letter table: index is the 2-bit base code.
    static constexpr std::array<char, 4> baseLetters = {'A', 'C', 'G', 'T'};

    static uint64_t CondenseMer(std::string_view mer);
    static uint64_t CondenseMer(std::string_view mer, int32_t merSize);
    static bool CondenseMer(std::string_view seq, int32_t merSize, uint64_t& packedMer);
    static bool CondenseMer(std::string_view seq, int32_t start, int32_t merSize, uint64_t& packedMer);
    static bool CondenseMerIncremental(int32_t merSize, uint64_t previousMer, std::string_view line,
                                       int32_t m, uint64_t& nextMer);
    static bool CondenseMerIncremental(int32_t merSize, uint64_t previousMer, char nextBase,
                                       uint64_t& nextMer);
    static std::string ExpandMer(uint64_t packedMer, int32_t merSize);
    // Writes the merSize letters of packedMer to out (no terminator); the allocation-free form.
    static void ExpandMer(uint64_t packedMer, int32_t merSize, char* out);
    static uint64_t ReverseComplement(uint64_t mer, int32_t merSize);
    static std::string ReverseComplement(std::string_view s);
    // Tiling: entry i of merSet is the k-mer starting at base i (0 when invalid), merValid[i] is 1 when it
    // held only bases. Returns the number of positions (length - merSize + 1), 0 (arrays untouched) when the
    // read is shorter than merSize. The arrays grow to count + 100 when too short.
    static int32_t GenerateMersFromRead(std::string_view read, int32_t merSize, std::vector<uint64_t>& merSet,
                                        std::vector<uint8_t>& merValid);
};

} // namespace CommonCode

#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kmer/LongMers.h"
#include "kmer/kMers.h"

namespace CommonCode {

// The two widths of a k-mer word and what every layer needs of them, so that hot loops are written once as a
// template on the word and compiled for each width, with no branch per k-mer:
//   uint64_t (kMers) for k 1..31, LongMer (LongMers, unsigned 128 bits) for k 32..63.
// A packed k-mer is left-aligned as kMers and LongMers pack it (two bits a base, A=0 C=1 G=2 T=3, first base
// highest, the bits below the k bases zero); ascending k-mer order is the word's unsigned order. Each width
// stops one base short of filling its word: the counting core shifts a k-mer right-aligned and keeps the top
// bit free, and the count table's entry width follows from the word (16 bytes up to 31, 24 above).
template <class Word> struct MerWord;

template <> struct MerWord<uint64_t> {
    static constexpr int32_t bits = 64;
    static constexpr int32_t minMerSize = 1, maxMerSize = 31;

    // The top 64 bits of a k-mer word (for ranges and buckets cut by the leading bases).
    static constexpr uint64_t High(uint64_t word) { return word; }
    static uint64_t ReverseComplement(uint64_t mer, int32_t merSize) {
        return kMers::ReverseComplement(mer, merSize);
    }
    // The reverse complement of a whole word of 32 bases.
    static uint64_t ReverseComplementAll(uint64_t word) { return kMers::ReverseComplement(word, 32); }
    static std::string Expand(uint64_t mer, int32_t merSize) { return kMers::ExpandMer(mer, merSize); }
    static void Expand(uint64_t mer, int32_t merSize, char* out) { kMers::ExpandMer(mer, merSize, out); }
    // text holds merSize bases (checked by the caller); 0 when one is not a base.
    static uint64_t Condense(std::string_view text, int32_t merSize) {
        return kMers::CondenseMer(text, merSize);
    }
    // The bits below the merSize bases, all zero in a well-formed k-mer.
    static constexpr uint64_t UnusedBits(int32_t merSize) { return ~uint64_t{0} >> (2 * merSize); }
};

template <> struct MerWord<LongMer> {
    static constexpr int32_t bits = 128;
    static constexpr int32_t minMerSize = MerWord<uint64_t>::maxMerSize + 1, maxMerSize = 63;

    static constexpr uint64_t High(LongMer word) { return LongMers::High(word); }
    static LongMer ReverseComplement(LongMer mer, int32_t merSize) {
        return LongMers::ReverseComplement(mer, merSize);
    }
    static LongMer ReverseComplementAll(LongMer word) { return LongMers::ReverseComplement(word, 64); }
    static std::string Expand(LongMer mer, int32_t merSize) { return LongMers::ExpandMer(mer, merSize); }
    static void Expand(LongMer mer, int32_t merSize, char* out) { LongMers::ExpandMer(mer, merSize, out); }
    static LongMer Condense(std::string_view text, int32_t /*merSize*/) {
        return LongMers::CondenseMer(text);
    }
    static constexpr LongMer UnusedBits(int32_t merSize) { return ~LongMers::BasesMask(merSize); }
};

// The k-mer lengths a run counts, from the narrow word's smallest to the wide word's largest.
constexpr int32_t minMerSize = MerWord<uint64_t>::minMerSize;
constexpr int32_t maxMerSize = MerWord<LongMer>::maxMerSize;
// The cap of each strand's count, the largest int32: counts stop there (the table's uint32 count fields
// keep their top bit clear), the totals go on.
constexpr uint32_t maxCount = 2147483647;

// Whether k-mers of merSize (1..63) take the wide word.
constexpr bool IsLongMerSize(int32_t merSize) {
    return merSize > MerWord<uint64_t>::maxMerSize;
}
// "1 to 63", for messages about a k outside the range.
inline std::string MerSizeRangeText() {
    return std::to_string(minMerSize) + " to " + std::to_string(maxMerSize);
}

// Calls body(std::type_identity<Word>{}) with the word of k-mers of merSize (1..63): the one branch on the
// width, taken once per run, table or verb; body is a generic lambda, [&]<class
// Word>(std::type_identity<Word>).
template <class Body> decltype(auto) WithMerWord(int32_t merSize, Body&& body) {
    if (IsLongMerSize(merSize)) return std::forward<Body>(body)(std::type_identity<LongMer>{});
    return std::forward<Body>(body)(std::type_identity<uint64_t>{});
}

} // namespace CommonCode

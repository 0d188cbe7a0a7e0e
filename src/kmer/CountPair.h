#pragma once
#include <cstdint>

namespace CommonCode {

// The count pair of a stored k-mer: high 32 bits its occurrences as stored, low 32 bits its occurrences as
// reverse complement (always 0 without canonical counting); its total is the sum of the halves. Pairs are
// summed with plain 64-bit additions, which add each half on its own while neither passes 2^32 - 1. The
// tables, the temporary files and the merge all carry it in this form; the count table stores each half
// saturated at 2,147,483,647.
using CountPair = uint64_t;

struct CountPairs {
    static constexpr CountPair forwardOne = CountPair{1} << 32; // one occurrence as stored
    static constexpr CountPair reverseOne = 1;                  // one occurrence as reverse complement
    static constexpr uint64_t Forward(CountPair pair) { return pair >> 32; }
    static constexpr uint64_t Reverse(CountPair pair) { return pair & 0xFFFFFFFFu; }
    static constexpr uint64_t Total(CountPair pair) { return Forward(pair) + Reverse(pair); }
};

} // namespace CommonCode

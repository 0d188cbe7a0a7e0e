#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "kmer/LongMers.h"
#include "kmer/MerWord.h"
#include "platform/VarnokError.h"
#include "varnok/CountTypes.h"

namespace Varnok {

// The count table file (the cbt file), all integers little-endian, no entry count and no trailer:
//   offset 0:       int32  k, the k-mer length of the run (CommonCode::minMerSize..maxMerSize, 1..63)
//   k <= 31, offset 4 + 16i: entry i, a CountTableEntry: uint64 packed k-mer (as kMers packs it), uint32
//                   occurrences as stored, uint32 occurrences as reverse complement (0 in non-canonical
//                   runs), each count saturated at CommonCode::maxCount.
//   k >= 32, offset 4 + 24i: entry i, a LongCountTableEntry: the k-mer packed in 128 bits (as LongMers
//                   packs it) as uint64 high (bases 1..32) and uint64 low (bases 33..k, left-aligned, 0 at
//                   k = 32), then the two counts as above.
// Entries ascend strictly by packed k-mer (unsigned; (high, low) for long entries), so each k-mer occurs
// once; the file size is 4 + 16n or 4 + 24n (CountTableEntrySize). The entry width is the k-mer word's
// (CommonCode::MerWord): the 64-bit word's k-mers have 16-byte entries, the 128-bit word's 24-byte ones.
constexpr size_t countTableHeaderSize = 4;
constexpr size_t countTableEntrySize = 16;
constexpr size_t longCountTableEntrySize = 24;

// Whether a table of k-mer length merSize (1..63) holds long (24-byte) entries.
constexpr bool HoldsLongEntries(int32_t merSize) {
    return CommonCode::IsLongMerSize(merSize);
}
// The size of one entry of a table of k-mer length merSize (1..63): 16 or 24 bytes.
constexpr size_t CountTableEntrySize(int32_t merSize) {
    return HoldsLongEntries(merSize) ? longCountTableEntrySize : countTableEntrySize;
}

// The entries (CountTableEntry, LongCountTableEntry) and the sink are the counting library's public
// types; the file holds the entries' bytes exactly, so that arrays of entries are written and read whole.
static_assert(sizeof(CountTableEntry) == countTableEntrySize && alignof(CountTableEntry) == 8);
static_assert(offsetof(CountTableEntry, mer) == 0 && offsetof(CountTableEntry, forward) == 8 &&
              offsetof(CountTableEntry, reverse) == 12);
static_assert(std::endian::native == std::endian::little, "entries are stored and loaded by memcpy");
static_assert(sizeof(LongCountTableEntry) == longCountTableEntrySize && alignof(LongCountTableEntry) == 8);
static_assert(offsetof(LongCountTableEntry, high) == 0 && offsetof(LongCountTableEntry, low) == 8 &&
              offsetof(LongCountTableEntry, forward) == 16 && offsetof(LongCountTableEntry, reverse) == 20);
static_assert(std::is_same_v<LongCountTableEntry::Word, CommonCode::LongMer>);

// The entry of a table whose k-mers are of the given word (CommonCode::MerWord).
template <class Word>
using CountTableEntryOf =
    std::conditional_t<std::is_same_v<Word, uint64_t>, CountTableEntry, LongCountTableEntry>;

// The index of the first of entries[0..noEntries) that is not strictly above the entry before it, or
// noEntries when they ascend; the entry before the first is previousMer, or none when that is null. One
// comparison per entry.
size_t FirstOutOfOrder(const CountTableEntry* entries, size_t noEntries, const uint64_t* previousMer);
size_t FirstOutOfOrder(const LongCountTableEntry* entries, size_t noEntries,
                       const CommonCode::LongMer* previousMer);
// "fileName: count table entries out of order at entry N", N counted from 0 over the table.
CommonCode::VarnokError OutOfOrderError(const std::string& fileName, uint64_t entryNo);

} // namespace Varnok

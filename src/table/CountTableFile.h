#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kmer/LongMers.h"
#include "platform/VarnokError.h"

namespace Varnok {

// The count table file (the cbt file), all integers little-endian, no entry count and no trailer:
//   offset 0:       int32  k, the k-mer length of the run (1..63)
//   k <= 31, offset 4 + 16i: entry i, a CountTableEntry: uint64 packed k-mer (as kMers packs it), uint32
//                   occurrences as stored, uint32 occurrences as reverse complement (0 in non-canonical
//                   runs), each count saturated at maxCountField.
//   k >= 32, offset 4 + 24i: entry i, a LongCountTableEntry: the k-mer packed in 128 bits (as LongMers
//                   packs it) as uint64 high (bases 1..32) and uint64 low (bases 33..k, left-aligned, 0 at
//                   k = 32), then the two counts as above.
// Entries ascend strictly by packed k-mer (unsigned; (high, low) for long entries), so each k-mer occurs
// once; the file size is 4 + 16n or 4 + 24n (CountTableEntrySize).
constexpr size_t countTableHeaderSize = 4;
constexpr size_t countTableEntrySize = 16;
constexpr size_t longCountTableEntrySize = 24;
constexpr uint32_t maxCountField = 2147483647;
constexpr int32_t countTableMinMerSize = 1;
constexpr int32_t countTableMaxShortMerSize = 31; // the largest k of 16-byte entries
constexpr int32_t countTableMaxMerSize = 63;

// Whether a table of k-mer length merSize (1..63) holds long (24-byte) entries.
constexpr bool HoldsLongEntries(int32_t merSize) {
    return merSize > countTableMaxShortMerSize;
}
// The size of one entry of a table of k-mer length merSize (1..63): 16 or 24 bytes.
constexpr size_t CountTableEntrySize(int32_t merSize) {
    return HoldsLongEntries(merSize) ? longCountTableEntrySize : countTableEntrySize;
}
// "1 to 63", for messages about a k outside the range.
inline std::string MerSizeRangeText() {
    return std::to_string(countTableMinMerSize) + " to " + std::to_string(countTableMaxMerSize);
}

// One entry exactly as the file holds it, so that arrays of entries are written and read whole.
struct CountTableEntry {
    uint64_t mer;
    uint32_t forward;
    uint32_t reverse;
    bool operator==(const CountTableEntry&) const = default;
};
static_assert(sizeof(CountTableEntry) == countTableEntrySize && alignof(CountTableEntry) == 8);
static_assert(offsetof(CountTableEntry, mer) == 0 && offsetof(CountTableEntry, forward) == 8 &&
              offsetof(CountTableEntry, reverse) == 12);
static_assert(std::endian::native == std::endian::little, "entries are stored and loaded by memcpy");

// One long entry (k 32..63) exactly as the file holds it.
struct LongCountTableEntry {
    uint64_t high;
    uint64_t low;
    uint32_t forward;
    uint32_t reverse;
    bool operator==(const LongCountTableEntry&) const = default;
    CommonCode::LongMer Mer() const { return CommonCode::LongMers::FromHalves(high, low); }
    void SetMer(CommonCode::LongMer mer) {
        high = CommonCode::LongMers::High(mer);
        low = CommonCode::LongMers::Low(mer);
    }
};
static_assert(sizeof(LongCountTableEntry) == longCountTableEntrySize && alignof(LongCountTableEntry) == 8);
static_assert(offsetof(LongCountTableEntry, high) == 0 && offsetof(LongCountTableEntry, low) == 8 &&
              offsetof(LongCountTableEntry, forward) == 16 && offsetof(LongCountTableEntry, reverse) == 20);

// The receiver of a count table's entries: the table file is one, tests and table tools have others.
class CountSink {
public:
    virtual ~CountSink() = default;
    // entries[0..noEntries) continue the table: over all calls together they ascend strictly by k-mer. The
    // merge hands them over in blocks of at most 4096.
    virtual void Write(const CountTableEntry* entries, size_t noEntries) = 0;

    // A sink that can also take the table in blocks at their places, from several threads at once: the
    // table's size first (BeginBlocks), then every entry once in WriteBlock (firstEntry: the index of
    // entries[0] in the table; each block ascending; together the blocks ascend), then EndBlocks. Write is
    // not called then. By default a sink takes the entries in order only.
    virtual bool TakesBlocks() const { return false; }
    virtual void BeginBlocks(uint64_t /*noEntries*/) {}
    virtual void WriteBlock(uint64_t /*firstEntry*/, const CountTableEntry* /*entries*/,
                            size_t /*noEntries*/) {}
    virtual void EndBlocks() {}

    // The same for a table of long entries (k >= 32): a run calls these instead of Write and WriteBlock,
    // with the same rules. A sink that does not take long entries throws (the default).
    virtual void WriteLong(const LongCountTableEntry* entries, size_t noEntries);
    virtual void WriteLongBlock(uint64_t firstEntry, const LongCountTableEntry* entries, size_t noEntries);
};

// The index of the first of entries[0..noEntries) that is not strictly above the entry before it, or
// noEntries when they ascend; the entry before the first is previousMer, or none when that is null. One
// comparison per entry.
size_t FirstOutOfOrder(const CountTableEntry* entries, size_t noEntries, const uint64_t* previousMer);
size_t FirstOutOfOrder(const LongCountTableEntry* entries, size_t noEntries,
                       const CommonCode::LongMer* previousMer);
// "fileName: count table entries out of order at entry N", N counted from 0 over the table.
CommonCode::VarnokError OutOfOrderError(const std::string& fileName, uint64_t entryNo);

} // namespace Varnok

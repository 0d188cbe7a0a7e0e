#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/VarnokError.h"

namespace Varnok {

// The count table file (the cbt file), all integers little-endian, no entry count and no trailer:
//   offset 0:       int32  k, the k-mer length of the run (1..31)
//   offset 4 + 16i: entry i, a CountTableEntry: uint64 packed k-mer (as kMers packs it), uint32 occurrences
//                   as stored, uint32 occurrences as reverse complement (0 in non-canonical runs), each
//                   count saturated at maxCountField.
// Entries ascend strictly by packed k-mer (unsigned), so each k-mer occurs once; the file size is 4 + 16n.
constexpr size_t countTableHeaderSize = 4;
constexpr size_t countTableEntrySize = 16;
constexpr uint32_t maxCountField = 2147483647;
constexpr int32_t countTableMinMerSize = 1;
constexpr int32_t countTableMaxMerSize = 31;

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
    virtual void WriteBlock(uint64_t /*firstEntry*/, const CountTableEntry* /*entries*/, size_t /*noEntries*/) {}
    virtual void EndBlocks() {}
};

// The index of the first of entries[0..noEntries) that is not strictly above the entry before it, or
// noEntries when they ascend; the entry before the first is previousMer, or none when that is null. One
// comparison per entry.
size_t FirstOutOfOrder(const CountTableEntry* entries, size_t noEntries, const uint64_t* previousMer);
// "fileName: count table entries out of order at entry N", N counted from 0 over the table.
CommonCode::VarnokError OutOfOrderError(const std::string& fileName, uint64_t entryNo);

} // namespace Varnok

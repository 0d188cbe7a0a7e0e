#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

namespace Varnok {

// Count table entry as stored, 16 bytes little-endian: the packed k-mer, then the occurrences as stored
// and as reverse complement, each saturated at maxCountField.
struct CountTableEntry {
    uint64_t mer;
    uint32_t forward;
    uint32_t reverse;
};
static_assert(sizeof(CountTableEntry) == 16, "entries are written and read as they lie in memory");
static_assert(std::endian::native == std::endian::little, "entries are written and read as they lie in memory");

constexpr uint64_t maxCountField = 2147483647;
constexpr int32_t countTableEntrySize = 16;

// Receives the entries of a count table in ascending order, each k-mer once, a block at a time.
class CountSink {
public:
    virtual ~CountSink() = default;
    virtual void Write(const CountTableEntry* entries, size_t noEntries) = 0;
};

} // namespace Varnok

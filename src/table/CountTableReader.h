#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "kmer/LongMers.h"
#include "table/CountTableFile.h"
#include "platform/BinaryFile.h"

namespace Varnok {

// How a CountTableReader takes a table that is not quite well formed.
struct CountTableReadOptions {
    // A file of 4 + sn + r bytes (s the entry size for its k), 0 < r < s, reads as its n whole entries
    // instead of being an error.
    bool ignorePartialEntry = false;
    // An entry not strictly above the one before it is an error (one comparison per entry).
    bool checkOrder = false;
};

// Reads a count table file: checks the header and the size on opening, then hands out entries in blocks,
// CountTableEntry for k <= 31 and LongCountTableEntry for k >= 32 (HoldsLongEntries). Every fault is a
// VarnokError naming the file and the cause.
class CountTableReader {
public:
    // Throws when the file cannot be opened, is shorter than the header, holds a k outside 1..63 or (unless
    // options.ignorePartialEntry) ends inside an entry of the size its k gives.
    explicit CountTableReader(const std::string& fileName, CountTableReadOptions options = {},
                              size_t bufferSize = CommonCode::BinaryReader::defaultBufferSize);

    int32_t MerSize() const { return merSize; }
    // True for a table of 24-byte entries (k >= 32), read with the LongCountTableEntry forms.
    bool LongEntries() const { return longEntries; }
    size_t EntrySize() const { return entrySize; }
    // The number of whole entries in the file.
    uint64_t NoEntries() const { return noEntries; }
    // Reads the next min(max, entries left) entries into out and returns how many; 0 at the end. Each form
    // throws on a table of the other width.
    size_t Read(CountTableEntry* out, size_t max);
    size_t Read(LongCountTableEntry* out, size_t max);
    // The k-mer of entry entryNo (< NoEntries()), read where it lies; the reading position stays. MerAt
    // is for tables of short entries, LongMerAt for long ones.
    uint64_t MerAt(uint64_t entryNo) const;
    CommonCode::LongMer LongMerAt(uint64_t entryNo) const;
    // Later Reads hand out entries [first, end) of the file (first <= end <= NoEntries()) and nothing
    // beyond; the order check starts afresh at first.
    void SelectEntries(uint64_t first, uint64_t end);
    void Close() { file.Close(); }
    const std::string& FileName() const { return file.FileName(); }

private:
    size_t Take(void* out, size_t max);
    void CheckWidth(bool wantLong) const;

    CommonCode::BinaryReader file;
    CountTableReadOptions options;
    int32_t merSize = 0;
    bool longEntries = false;
    size_t entrySize = countTableEntrySize;
    uint64_t noEntries = 0;
    // Reads end at readEnd (NoEntries() unless SelectEntries narrowed them); noRead counts from the start
    // of the file, so messages give file positions.
    uint64_t readEnd = 0;
    uint64_t readStart = 0;
    uint64_t noRead = 0;
    CommonCode::LongMer lastMer = 0; // the last entry's k-mer (short ones in the low 64 bits)
};

} // namespace Varnok

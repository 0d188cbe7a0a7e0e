#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kmer/LongMers.h"
#include "platform/BinaryFile.h"
#include "table/CompactTableFile.h"
#include "table/CountTableReader.h"

namespace Varnok {

// Reads a compact count table (CompactTableFile.h) as CountTableReader reads a cbt: the same entries in
// blocks, the k-mer of any entry, a selection of entries; and finds a k-mer by a binary search of the
// index's first k-mers and the decoding of one block. Opening checks the header, the trailer and the index
// (its checksum, and that every block it names lies inside the file); each block's checksum is checked
// before it is decoded. Every fault is a VarnokError "fileName: cause", naming the block where one is at
// fault.
class CompactTableReader {
public:
    // options.ignorePartialEntry has no meaning here; options.checkOrder checks that each block starts
    // above the block before it (within a block the code cannot descend).
    explicit CompactTableReader(const std::string& fileName, CountTableReadOptions options = {});

    int32_t MerSize() const { return merSize; }
    bool LongEntries() const { return longEntries; }
    // The cbt's entry size for this k (16 or 24), the size of the entries handed out.
    size_t EntrySize() const { return CountTableEntrySize(merSize); }
    uint64_t NoEntries() const { return noEntries; }
    uint64_t NoBlocks() const { return offsets.size(); }
    size_t Read(CountTableEntry* out, size_t max);
    size_t Read(LongCountTableEntry* out, size_t max);
    uint64_t MerAt(uint64_t entryNo) const;
    CommonCode::LongMer LongMerAt(uint64_t entryNo) const;
    void SelectEntries(uint64_t first, uint64_t end);
    // The index of the first entry whose k-mer (a cbt's packed word, short ones in the low 64 bits) is at
    // least mer; NoEntries() when none is.
    uint64_t LowerBound(CommonCode::LongMer mer) const;
    // The entry of mer when the table holds it.
    bool Find(uint64_t mer, CountTableEntry& entry) const;
    bool Find(CommonCode::LongMer mer, LongCountTableEntry& entry) const;
    void Close() { file.Close(); }
    const std::string& FileName() const { return file.FileName(); }

private:
    CommonCode::VarnokError BlockError(uint64_t block, const std::string& cause) const;
    // Decodes block b into the cache unless it is there; sequential reads read ahead.
    void LoadBlock(uint64_t block, bool sequential) const;
    template <class Entry> const Entry* Cached() const;
    template <class Entry> size_t ReadEntries(Entry* out, size_t max);
    template <class Entry> bool FindEntry(CommonCode::LongMer mer, Entry& entry) const;
    // The index of the last block whose first k-mer is at most mer (a 2k-bit number); -1 when none is.
    int64_t BlockOf(CommonCode::LongMer compactMer) const;
    CommonCode::LongMer CompactOfPacked(CommonCode::LongMer mer) const;

    mutable CommonCode::BinaryReader file;
    CountTableReadOptions options;
    int32_t merSize = 0;
    bool longEntries = false;
    uint32_t blockEntries = compactBlockEntries;
    uint64_t noEntries = 0;
    uint64_t indexOffset = 0;
    std::vector<uint64_t> offsets;               // block b's offset in the file
    std::vector<CommonCode::LongMer> firstMers;  // block b's first k-mer, a 2k-bit number
    // Bytes of the file read ahead: [windowStart, windowStart + windowLength), then compactReadSlack more.
    mutable std::vector<uint8_t> window;
    mutable uint64_t windowStart = 0, windowLength = 0;
    mutable int64_t cachedBlock = -1;
    mutable std::vector<CountTableEntry> cache;
    mutable std::vector<LongCountTableEntry> longCache;
    uint64_t readStart = 0, readEnd = 0, noRead = 0;
    CommonCode::LongMer lastMer = 0;
};

} // namespace Varnok

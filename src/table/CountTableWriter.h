#pragma once
#include <cstdint>

#include "kmer/LongMers.h"
#include "table/CountTableFile.h"
#include "platform/BinaryFile.h"

namespace Varnok {

// Writes a count table file: the header on construction, then each block of entries in one write, short
// entries (Write, WriteBlock) for k <= 31 and long ones (WriteLong, WriteLongBlock) for k >= 32. An entry
// not strictly above the one before it, or of the other width, is an error (VarnokError naming the file),
// never a corrupt file. Closing the file is the owner's.
class CountTableWriter final : public CountSink {
public:
    // Throws VarnokError naming the file when merSize is outside 1..63 or the header cannot be written.
    CountTableWriter(CommonCode::BinaryWriter& file, int32_t merSize);

    void Write(const CountTableEntry* entries, size_t noEntries) override;
    void WriteLong(const LongCountTableEntry* entries, size_t noEntries) override;
    // Blocks at their places when the file is a regular one (a table written from several threads at
    // once); each block is checked to ascend, the blocks' order is the caller's to keep.
    bool TakesBlocks() const override;
    void BeginBlocks(uint64_t noEntries) override;
    void WriteBlock(uint64_t firstEntry, const CountTableEntry* entries, size_t noEntries) override;
    void WriteLongBlock(uint64_t firstEntry, const LongCountTableEntry* entries, size_t noEntries) override;
    void EndBlocks() override;
    uint64_t NoEntries() const { return noWritten; }

private:
    void CheckWidth(bool isLong) const;
    // One block at its place in the file, of either entry width, after the checks both widths share.
    template <class Entry> void PlaceBlock(uint64_t firstEntry, const Entry* entries, size_t noEntries);

    CommonCode::BinaryWriter& file;
    const bool longEntries;
    const size_t entrySize;
    uint64_t noWritten = 0;
    CommonCode::LongMer lastMer = 0; // short k-mers in the low 64 bits
    uint64_t blockEntries = 0;       // the table's entries, written in blocks
};

} // namespace Varnok

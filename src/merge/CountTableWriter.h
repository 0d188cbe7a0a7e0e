#pragma once
#include <cstdint>

#include "merge/CountTableFile.h"
#include "platform/BinaryFile.h"

namespace Varnok {

// Writes a count table file: the header on construction, then each block of entries in one write. An entry
// not strictly above the one before it is an error (VarnokError naming the file), never a corrupt file.
// Closing the file is the owner's.
class CountTableWriter final : public CountSink {
public:
    // Throws VarnokError naming the file when merSize is outside 1..31 or the header cannot be written.
    CountTableWriter(CommonCode::BinaryWriter& file, int32_t merSize);

    void Write(const CountTableEntry* entries, size_t noEntries) override;
    // Blocks at their places when the file is a regular one (a table written from several threads at
    // once); each block is checked to ascend, the blocks' order is the caller's to keep.
    bool TakesBlocks() const override;
    void BeginBlocks(uint64_t noEntries) override;
    void WriteBlock(uint64_t firstEntry, const CountTableEntry* entries, size_t noEntries) override;
    void EndBlocks() override;
    uint64_t NoEntries() const { return noWritten; }

private:
    CommonCode::BinaryWriter& file;
    uint64_t noWritten = 0;
    uint64_t lastMer = 0;
    uint64_t blockEntries = 0; // the table's entries, written in blocks
};

} // namespace Varnok

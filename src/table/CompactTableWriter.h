#pragma once
#include <cstdint>
#include <vector>

#include "kmer/LongMers.h"
#include "platform/BinaryFile.h"
#include "table/CompactTableFile.h"

namespace Varnok {

// Writes a compact count table (CompactTableFile.h): the header on construction, the entries in order
// through the sink's Write or WriteLong (by the k-mer length's width), each block of 256 encoded as it
// fills, then the last block, the index and the trailer in Finish. An entry not strictly above the one
// before it, or of the other width, is an error (VarnokError naming the file), never a corrupt file.
// Closing the file is the owner's, after Finish.
class CompactTableWriter final : public CountSink {
public:
    // Throws VarnokError naming the file when merSize is outside 1..63 or the header cannot be written.
    CompactTableWriter(CommonCode::BinaryWriter& file, int32_t merSize);

    void Write(const CountTableEntry* entries, size_t noEntries) override;
    void WriteLong(const LongCountTableEntry* entries, size_t noEntries) override;
    // Writes what is left, the index and the trailer; nothing may be written after it.
    void Finish();
    uint64_t NoEntries() const { return noWritten; }

private:
    template <class Entry> void Take(const Entry* entries, size_t noEntries);
    template <class Entry> void EncodeBlock(const Entry* entries, size_t noEntries);
    void FlushBlocks();

    CommonCode::BinaryWriter& file;
    const int32_t merSize;
    const bool longEntries;
    bool finished = false;
    uint64_t noWritten = 0;
    uint64_t offset = sizeof(CompactTableHeader); // of the next block in the file
    CommonCode::LongMer lastMer = 0;
    std::vector<CountTableEntry> pending;        // the open block's entries (k <= 31)
    std::vector<LongCountTableEntry> longPending; // the same for k >= 32
    std::vector<uint8_t> blocks;                  // encoded blocks not yet written
    std::vector<uint8_t> index;
};

} // namespace Varnok

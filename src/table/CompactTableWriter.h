#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "kmer/LongMers.h"
#include "platform/BackgroundJob.h"
#include "platform/BinaryFile.h"
#include "table/CompactTableFile.h"

namespace Varnok {

// Writes a compact count table (CompactTableFile.h): the header on construction, the entries in order
// through the sink's Write or WriteLong (by the k-mer length's width), each block of 256 encoded as it
// fills, then the last block, the index and the trailer in Finish. An entry not strictly above the one
// before it, or of the other width, is an error (VarnokError naming the file), never a corrupt file.
// The sink also takes the table in blocks at their places from several threads at once (TakesBlocks): each
// call encodes the compact blocks that lie wholly in its entries on its own thread, gathers the entries of
// the blocks it shares with its neighbours until they are whole, and the encoded blocks are appended to the
// file in table order as soon as the ones before them are, so that what waits in memory is only the blocks
// that came early. Entries written in order are encoded on two threads of the writer's own (BackgroundJob),
// batches of 64 blocks taking turns, while the caller makes the next; the caller's thread appends each
// batch's blocks in order. A tool writing a compact table so waits little for its encoding. Closing the
// file is the owner's, after Finish.
class CompactTableWriter final : public CountSink {
public:
    // Throws VarnokError naming the file when merSize is outside 1..63 or the header cannot be written.
    CompactTableWriter(CommonCode::BinaryWriter& file, int32_t merSize);

    void Write(const CountTableEntry* entries, size_t noEntries) override;
    void WriteLong(const LongCountTableEntry* entries, size_t noEntries) override;
    bool TakesBlocks() const override { return true; }
    void BeginBlocks(uint64_t noEntries) override;
    void WriteBlock(uint64_t firstEntry, const CountTableEntry* entries, size_t noEntries) override;
    void WriteLongBlock(uint64_t firstEntry, const LongCountTableEntry* entries, size_t noEntries) override;
    void EndBlocks() override;
    // Writes what is left, the index and the trailer; nothing may be written after it.
    void Finish();
    uint64_t NoEntries() const { return noWritten; }

private:
    template <class Entry> void Take(const Entry* entries, size_t noEntries);
    // Hands the staged whole blocks to the next encoding thread, once its batch before is appended.
    template <class Entry> void HandOver(std::vector<Entry>& staged);
    template <class Entry> void EncodeAll(const std::vector<Entry>& entries);
    struct Encoder;
    // Waits for the encoder's batch, if any, and appends its blocks to the file and the index.
    void Drain(Encoder& encoder);
    template <class Entry> void EncodeBlock(const Entry* entries, size_t noEntries);
    void FlushBlocks();
    template <class Entry> void CheckLowBits(const Entry* entries, size_t noEntries, uint64_t firstEntry) const;
    template <class Entry> void PlaceBlock(uint64_t firstEntry, const Entry* entries, size_t noEntries);
    // Block blockNo encoded (bytes from EncodeCompactBlock): appends it and every block after it that is
    // ready, in order. Called with placing held.
    struct EncodedBlock {
        std::vector<uint8_t> bytes;
        CommonCode::LongMer first, last; // packed k-mers (short ones in the low 64 bits)
        CommonCode::LongMer firstCompact; // the first as its 2k-bit number, for the index
    };
    void Deposit(uint64_t blockNo, EncodedBlock&& block);
    size_t EntriesOfBlock(uint64_t blockNo) const;

    struct StagedBlock {
        std::vector<uint8_t> entries; // the block's entries, of the table's width, at their places
        size_t filled = 0;
    };

    CommonCode::BinaryWriter& file;
    const int32_t merSize;
    CompactTableHeader header{}; // as written, which the trailer's checksum covers
    const bool longEntries;
    bool finished = false;
    uint64_t noWritten = 0;
    uint64_t offset = sizeof(CompactTableHeader); // of the next block in the file
    CommonCode::LongMer lastMer = 0;
    std::vector<CountTableEntry> pending;        // the entries not yet handed over (k <= 31)
    std::vector<LongCountTableEntry> longPending; // the same for k >= 32
    std::vector<uint8_t> blocks;                  // encoded blocks not yet written
    std::vector<uint8_t> index;
    // A batch of whole blocks, encoded by its job into bytes (the blocks one after another, sizes and
    // first k-mers apart); while the job runs, it alone touches the struct.
    struct Encoder {
        std::vector<CountTableEntry> entries;
        std::vector<LongCountTableEntry> longEntries;
        std::vector<uint8_t> bytes;
        std::vector<size_t> sizes;
        std::vector<CommonCode::LongMer> firsts; // 2k-bit numbers, for the index
        bool busy = false;
        std::unique_ptr<CommonCode::BackgroundJob> job; // last: stopped before the rest goes
    };
    Encoder encoders[2];
    int nextEncoder = 0; // the one to take the next batch: the one whose batch is the older
    // The blocks taken at their places.
    std::mutex placing;
    uint64_t placedEntries = 0, placedBlocks = 0, nextBlock = 0;
    std::map<uint64_t, EncodedBlock> early;  // encoded, waiting for the blocks before them
    std::map<uint64_t, StagedBlock> partial; // shared by two calls, not yet whole
};

} // namespace Varnok

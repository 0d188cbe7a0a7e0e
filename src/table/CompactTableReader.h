#pragma once
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kmer/LongMers.h"
#include "platform/BackgroundJob.h"
#include "platform/MappedFileGuard.h"
#include "platform/VarnokError.h"
#include "table/CompactTableFile.h"
#include "table/CountTableReader.h"

namespace Varnok {

// Reads a compact count table (CompactTableFile.h) as CountTableReader reads a cbt: the same entries in
// blocks, the k-mer of any entry, a selection of entries; and finds a k-mer by a binary search of the
// index's first k-mers and the decoding of one block's gaps up to it. The file is mapped read-only and
// decoded in place. Opening checks the header, the trailer and the index (its checksum, and that every
// block it names lies inside the file); each block's checksum is checked before it is first decoded (once
// for the reader's life: lookups come back to the same blocks). Every fault is a VarnokError "fileName:
// cause", naming the block where one is at fault; a file truncated while mapped is one too
// (MappedFileGuard), never a crash. Read and ReadTotals decode ahead on two threads of their own
// (BackgroundJob), each a batch of up to 8192 entries (16384 totals) at a time, while the caller uses the batch
// before: a reader of a compact table costs its caller little more time than one of a cbt. The batches start
// small and grow while the reads go on, and neither they nor the kernel's read-ahead pass the last block of
// the entries selected. A fault of a block read ahead is reported when the reads reach its batch.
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
    // The totals (forward + reverse) of the next entries, as Read would give them, into out; only the
    // totals' streams are decoded.
    size_t ReadTotals(uint64_t* out, size_t max);
    void Close() { Unmap(); }
    const std::string& FileName() const { return fileName; }
    // The blocks the reads ahead decoded so far (for Read and ReadTotals), including those of batches
    // stopped before they were read: what a selection's reads cost.
    uint64_t BlocksDecodedAhead() const { return decodedAhead; }
    ~CompactTableReader();
    CompactTableReader(const CompactTableReader&) = delete;
    CompactTableReader& operator=(const CompactTableReader&) = delete;

private:
    CommonCode::VarnokError BlockError(uint64_t block, const std::string& cause) const;
    // Block b's payload and size, its checksum checked unless it was before.
    const uint8_t* Payload(uint64_t block, uint64_t& payloadBytes) const;
    size_t EntriesOf(uint64_t block) const;
    // Decodes block b into the cache unless it is there; sequential reads ask the kernel to read ahead.
    void LoadBlock(uint64_t block, bool sequential) const;
    // Asks the kernel for the file's bytes from block to at least endBlock's start, within the selection.
    void ReadAhead(uint64_t block, uint64_t endBlock) const;
    // The offset where block endBlock starts (the index's when it is the last block's end).
    uint64_t BlockEnd(uint64_t endBlock) const;
    void Release(uint64_t end);
    void CheckIntact() const;
    void Unmap();
    template <class Entry> const Entry* Cached() const;
    template <class Entry> size_t ReadEntries(Entry* out, size_t max);
    // The batch read ahead that holds block b in the form asked (entries or totals), waited for; asks for
    // the batches after it.
    struct Batch;
    const Batch& Streamed(uint64_t block, bool totals);
    void AskBatch(Batch& batch, uint64_t firstBlock, bool totals);
    void DecodeBatch(Batch& batch) const;
    void Collect(Batch& batch);
    void StopStreaming();
    template <class Entry> bool FindEntry(CommonCode::LongMer mer, Entry& entry) const;
    // The index of the last block whose first k-mer is at most mer (a 2k-bit number); -1 when none is.
    int64_t BlockOf(CommonCode::LongMer compactMer) const;
    CommonCode::LongMer CompactOfPacked(CommonCode::LongMer mer) const;

    std::string fileName;
    const uint8_t* mapping = nullptr;
    uint64_t mappedSize = 0;
    std::unique_ptr<CommonCode::MappedFileGuard> guard;
    CountTableReadOptions options;
    int32_t merSize = 0;
    bool longEntries = false;
    uint32_t blockEntries = compactBlockEntries;
    uint64_t noEntries = 0;
    uint64_t indexOffset = 0;
    std::vector<uint64_t> offsets;               // block b's offset in the file
    std::vector<CommonCode::LongMer> firstMers;  // block b's first k-mer, a 2k-bit number
    std::vector<uint64_t> shortFirstMers;        // the same for k <= 31, half the bytes to search
    std::vector<CommonCode::LongMer> topMers;    // every 64th of them, searched first
    std::vector<uint64_t> shortTopMers;
    // Block b's checksum found right (set by the threads reading ahead as well as by lookups).
    std::unique_ptr<std::atomic<uint8_t>[]> checked;
    mutable uint64_t advisedEnd = 0;             // the file's bytes asked to be read ahead, up to here
    mutable uint64_t aheadWindow = 0;            // the bytes the next read-ahead asks beyond the reads
    mutable int64_t lastLookup = -1;             // the block of the last lookup that did not decode it whole
    mutable int64_t cachedBlock = -1;
    mutable std::vector<CountTableEntry> cache;
    mutable std::vector<LongCountTableEntry> longCache;
    uint64_t readStart = 0, readEnd = 0, noRead = 0;
    CommonCode::LongMer lastMer = 0;
    // The reads ahead: batches of blocks [firstBlock, endBlock), each decoded by its own job; the one read
    // from is batches[current], the next one batches[current ^ 1].
    struct Batch {
        uint64_t firstBlock = 0, endBlock = 0;
        bool totals = false, asked = false;
        uint64_t decoded = 0; // its blocks decoded so far (by its job)
        std::vector<CountTableEntry> entries;
        std::vector<LongCountTableEntry> longEntries;
        std::vector<uint64_t> totalsOut;
        std::unique_ptr<CommonCode::BackgroundJob> job;
    };
    Batch batches[2];
    int current = -1;
    uint64_t nextBatchBlock = 0; // the first block of the batch to ask next
    uint64_t nextBatchBlocks = 0; // its blocks; 0 after a start (the first batch is small)
    uint64_t decodedAhead = 0;
    uint64_t releasedEnd = 0;    // the mapping's bytes given back after streaming, up to here
};

} // namespace Varnok

/*
 * Maps a compact count table read-only, checks its header, trailer and index, and then decodes
 * blocks on demand in two ways. Sequential reads go through Streamed, which keeps two batches: the
 * caller copies out of one while a background job decodes the other, and the two change roles as
 * the reads go on. Random access goes through BlockOf, which picks the one block that can hold a
 * k-mer, and then either walks that block's gaps or has LoadBlock decode it into a one-block
 * cache. Both ways take their bytes from Payload, which checks a block's size and, on its first
 * use, its checksum. SelectEntries restarts the sequential side and leaves the cached block alone.
 */
#include "table/CompactTableReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <type_traits>

#include "platform/VarnokError.h"

namespace Varnok {

namespace {

using CommonCode::LongMer;
using CommonCode::VarnokError;

// What a sequential read asks the kernel to read ahead of the block it decodes, at most: the window starts
// at the batch asked and doubles with every step the reads keep coming, up to this, and never passes the
// end of the entries selected (a range of a table reads no byte beyond it).
constexpr uint64_t readAheadBytes = 8 << 20;
// The blocks of a batch decoded ahead, at most: 8192 entries, as many as a table tool's buffer holds (128 or
// 192 KiB), or 16384 totals (128 KiB): enough work a batch that the hand-overs between the threads cost
// little. After a start (the first read, a selection, a jump) the first batch is an eighth of that and
// each one after twice the one before, so that a read of a few entries decodes a few blocks.
constexpr uint64_t batchBlocks = 32;
constexpr uint64_t totalsBatchBlocks = 64;
constexpr uint64_t firstBatchShare = 8;

// Closes the descriptor on every way out of the constructor, throws included. The mapping outlives
// it, since mmap keeps its own reference to the file.
struct ScopedFd {
    int fd;
    ~ScopedFd() {
        if (fd >= 0) ::close(fd);
    }
};

// The error number comes in as a value, so errno is read at the call, before the string building
// here can change it.
VarnokError SystemError(const std::string& fileName, const char* what, int error) {
    return VarnokError(fileName + ": " + what + ": " + std::strerror(error));
}

// The index of the last of mers[] at most mer, -1 when none is: a search of every 64th (a few KiB that
// stay in cache), then of the 64 it selects, whose lines are asked for at once.
template <class Word> int64_t LastAtMost(const std::vector<Word>& mers, const std::vector<Word>& top, Word mer) {
    // Needs mers ascending and top built from it by EverySixtyFourth. With 200 mers, top holds
    // numbers 0, 64, 128 and 192; for a mer between mers[130] and mers[131] the first search
    // selects 128..191, the second stops at 131, and 130 is returned.
    const auto topAfter = std::upper_bound(top.begin(), top.end(), mer);
    // Below the first mer, or no mers at all: an empty top has begin equal to end.
    if (topAfter == top.begin()) return -1;
    const size_t from = static_cast<size_t>(topAfter - top.begin() - 1) * 64;
    const size_t to = std::min(mers.size(), from + 64);
    // One prefetch for each 64-byte line: a step of 8 elements for 8-byte words, 4 for 16-byte
    // ones.
    for (size_t at = from; at < to; at += 64 / sizeof(Word)) __builtin_prefetch(mers.data() + at);
    const auto after = std::upper_bound(mers.begin() + static_cast<std::ptrdiff_t>(from),
                                        mers.begin() + static_cast<std::ptrdiff_t>(to), mer);
    return static_cast<int64_t>(after - mers.begin()) - 1;
}

template <class Word> std::vector<Word> EverySixtyFourth(const std::vector<Word>& mers) {
    std::vector<Word> top;
    for (size_t i = 0; i < mers.size(); i += 64) top.push_back(mers[i]);
    return top;
}

} // namespace

// Checks run from the outside in: each value is tested before a later step divides by it, sizes an
// array with it or uses it as an offset. A table that fails a check throws and leaves no reader
// behind.
CompactTableReader::CompactTableReader(const std::string& fileName, CountTableReadOptions options)
    : fileName(fileName), options(options) {
    ScopedFd file{::open(fileName.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) throw SystemError(fileName, "cannot open", errno);
    struct stat status;
    if (::fstat(file.fd, &status) != 0) throw SystemError(fileName, "cannot read its size", errno);
    if (!S_ISREG(status.st_mode)) throw VarnokError(fileName + ": a compact table must be a regular file");
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    CompactTableHeader header{};
    CompactTableTrailer trailer{};
    // Tested before mapping, so that the trailer's position, size minus 32, cannot wrap below
    // zero.
    if (size < sizeof header + sizeof trailer)
        throw VarnokError(fileName + ": compact table is shorter than its header and trailer (truncated?)");
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (p == MAP_FAILED) throw SystemError(fileName, "cannot map the compact table", errno);
    mapping = static_cast<const uint8_t*>(p);
    mappedSize = size;
    guard = std::make_unique<CommonCode::MappedFileGuard>(p, size);
    // No destructor runs for an object whose constructor throws, so the handler below has to unmap
    // by itself.
    try {
        std::memcpy(&header, mapping, sizeof header);
        std::memcpy(&trailer, mapping + size - sizeof trailer, sizeof trailer);
        // Asked before the copied bytes are judged: a file cut short during the copy is then
        // reported as shortened, not as one of a wrong format.
        CheckIntact();
        if (std::memcmp(header.magic, compactHeaderMagic, sizeof header.magic) != 0)
            throw VarnokError(fileName + ": not a compact table (its first bytes are not VNKZ)");
        // The version is looked at before the trailer and its checksum, so that a table of another
        // version gets the advice to convert it rather than a report of damage.
        if (header.version != compactTableVersion || header.reserved != 0)
            throw VarnokError(fileName + ": compact table of version " + std::to_string(header.version) +
                              "; this program reads version " + std::to_string(compactTableVersion) +
                              " (convert the table again from its cbt)");
        merSize = header.merSize;
        if (merSize < CommonCode::minMerSize || merSize > CommonCode::maxMerSize)
            throw VarnokError(fileName + ": compact table header holds k-mer length " + std::to_string(merSize) +
                              ", not " + CommonCode::MerSizeRangeText());
        blockEntries = header.blockEntries;
        if (blockEntries == 0 || blockEntries > compactMaxBlockEntries)
            throw VarnokError(fileName + ": compact table header holds " + std::to_string(blockEntries) +
                              " entries a block, not 1.." + std::to_string(compactMaxBlockEntries));
        longEntries = HoldsLongEntries(merSize);
        if (std::memcmp(trailer.magic, compactTrailerMagic, sizeof trailer.magic) != 0 || trailer.reserved != 0)
            throw VarnokError(fileName + ": compact table has no intact trailer at its end (truncated?)");
        if (trailer.trailerChecksum != CompactTrailerChecksum(header, trailer))
            throw VarnokError(fileName + ": compact table header or trailer checksum wrong");
        noEntries = trailer.noEntries;
        indexOffset = trailer.indexOffset;
        // Rounded up, as the last block may be partly filled: 1025 entries at 512 a block make 3
        // blocks.
        const uint64_t noBlocks = (noEntries + blockEntries - 1) / blockEntries;
        const size_t recordSize = CompactIndexRecordSize(merSize);
        const uint64_t indexEnd = size - sizeof trailer;
        // The bounds come first, so that the subtractions after them cannot wrap. The index must
        // then be exactly one record a block: for k = 31 and 3 blocks, 3 * 16 = 48 bytes.
        if (indexOffset < sizeof header || indexOffset > indexEnd ||
            (indexEnd - indexOffset) / recordSize != noBlocks || (indexEnd - indexOffset) % recordSize != 0)
            throw VarnokError(fileName + ": compact table index does not fit its " + std::to_string(noEntries) +
                              " entries between the blocks and the trailer");
        const uint8_t* index = mapping + indexOffset;
        if (CompactChecksum(index, indexEnd - indexOffset) != trailer.indexChecksum)
            throw VarnokError(fileName + ": compact table index checksum wrong");
        // Sized only now that the block count agrees with the bytes the index really takes in the
        // file, which bounds both arrays by the file's size.
        offsets.resize(noBlocks);
        firstMers.resize(noBlocks);
        // 8 + 16 + 8 = 32 bytes for k up to 31, and 40 above: a block of one entry whose three
        // streams are empty would still take this much.
        const size_t smallestBlock = compactBlockHeaderSize + compactPayloadHeaderSize + CompactMerBytes(merSize);
        for (uint64_t b = 0; b < noBlocks; ++b) {
            std::memcpy(&offsets[b], index + b * recordSize, sizeof(uint64_t));
            firstMers[b] = CompactFirstMer(index + b * recordSize + 8, merSize);
            // Block 0 starts right behind the header, at 16; a later one starts at least a
            // smallest block after the one before it, which also makes the offsets ascend
            // strictly.
            const uint64_t least = b == 0 ? sizeof header : offsets[b - 1] + smallestBlock;
            if ((b == 0 && offsets[b] != sizeof header) || offsets[b] < least ||
                offsets[b] > indexOffset - smallestBlock)
                throw BlockError(b, "the index points outside the file's blocks (offset " +
                                        std::to_string(offsets[b]) + ")");
            // BlockOf searches these k-mers by halving, which gives wrong blocks unless they
            // ascend strictly.
            if (b > 0 && firstMers[b] <= firstMers[b - 1])
                throw BlockError(b, "the index's first k-mers do not ascend");
        }
        if (noBlocks == 0 && indexOffset != sizeof header)
            throw VarnokError(fileName + ": compact table of no entries holds blocks");
        // The index was read straight from the mapping, so the guard is asked once more before the
        // reader counts as open.
        CheckIntact();
    } catch (...) {
        Unmap();
        throw;
    }
    // Short k-mers get their own 8-byte copy, half the bytes for BlockOf to search. The 16-byte
    // firstMers stay for both kinds, since the decoders' results are compared with them.
    if (!longEntries) {
        shortFirstMers.assign(firstMers.begin(), firstMers.end());
        shortTopMers = EverySixtyFourth(shortFirstMers);
    } else {
        topMers = EverySixtyFourth(firstMers);
    }
    // One flag a block, set once its checksum was found right. Atomic, because the batch jobs and
    // the caller can come to the same block at the same time.
    checked = std::make_unique<std::atomic<uint8_t>[]>(offsets.size());
    for (size_t b = 0; b < offsets.size(); ++b) checked[b].store(0, std::memory_order_relaxed);
    // Until SelectEntries is called, the selection is the whole table.
    readEnd = noEntries;
    (longEntries ? longCache.resize(blockEntries) : cache.resize(blockEntries));
}

CompactTableReader::~CompactTableReader() {
    Unmap();
}

void CompactTableReader::Unmap() {
    // Before anything else: a job still decoding reads the mapping and the guard that go next.
    StopStreaming();
    guard.reset(); // before the range is unmapped
    if (mapping != nullptr) ::munmap(const_cast<uint8_t*>(mapping), mappedSize);
    // Makes a second call harmless and lets Payload refuse a read after closing.
    mapping = nullptr;
}

// Called after bytes were taken from the mapping and before a fault in them is blamed on the
// table, so that a shrunken file is named as the cause.
void CompactTableReader::CheckIntact() const {
    if (guard && guard->Shrunk())
        throw VarnokError(fileName + ": compact table became shorter while it was read");
}

// Builds the error without throwing it; the caller writes the throw.
VarnokError CompactTableReader::BlockError(uint64_t block, const std::string& cause) const {
    return VarnokError(FileName() + ": compact table block " + std::to_string(block) + ": " + cause);
}

// The cache that goes with the entry type. It has room for a full block, so after the table's
// shorter last block was loaded its tail still holds older entries: bound a search by EntriesOf.
template <class Entry> const Entry* CompactTableReader::Cached() const {
    if constexpr (std::is_same_v<Entry, CountTableEntry>)
        return cache.data();
    else
        return longCache.data();
}

// blockEntries except in the last block: with 1025 entries at 512 a block, block 2 holds 1. The
// block must exist, or the subtraction wraps.
size_t CompactTableReader::EntriesOf(uint64_t block) const {
    return static_cast<size_t>(std::min<uint64_t>(blockEntries, noEntries - block * blockEntries));
}

// Returns a pointer into the mapping, good until Unmap, and sets payloadBytes from the index
// rather than from the block. It runs on the caller's thread and on the batch jobs' threads, and
// writes no member but the block's checked flag.
const uint8_t* CompactTableReader::Payload(uint64_t block, uint64_t& payloadBytes) const {
    if (mapping == nullptr) throw VarnokError(FileName() + ": compact table read after it was closed");
    const uint64_t start = offsets[block];
    // Blocks lie without space between them, so a block ends where the next one starts, and the
    // last one where the index starts.
    const uint64_t end = block + 1 < offsets.size() ? offsets[block + 1] : indexOffset;
    const uint8_t* bytes = mapping + start;
    uint32_t blockHeader[2];
    // Copied out, since a block can start at any byte and its two integers need not be aligned.
    std::memcpy(blockHeader, bytes, sizeof blockHeader);
    payloadBytes = end - start - compactBlockHeaderSize;
    CheckIntact();
    if (blockHeader[0] != payloadBytes)
        throw BlockError(block, "its size " + std::to_string(blockHeader[0]) + " differs from the index's " +
                                    std::to_string(payloadBytes));
    const uint8_t* payload = bytes + compactBlockHeaderSize;
    // The checksum is computed once a block, not at every lookup. Relaxed order is enough: the
    // flag hands no other data over, and two threads that both see 0 merely do the same sum twice.
    if (checked[block].load(std::memory_order_relaxed) == 0) {
        if (CompactChecksum(payload, payloadBytes) != blockHeader[1]) {
            CheckIntact();
            throw BlockError(block, "checksum wrong");
        }
        checked[block].store(1, std::memory_order_relaxed);
    }
    return payload;
}

void CompactTableReader::Release(uint64_t end) {
    // The mapping's pages below end were decoded: out of the process's resident set (the page cache
    // keeps them), so that streaming a table costs no more memory than its batches.
    const uint64_t page = 4096;
    // Both ends are rounded down, so the page holding end stays: from 5000 to 20000, the bytes
    // 4096..16383 are dropped and releasedEnd becomes 16384. A page touched again later is read
    // back from the file, so dropping costs time and no data.
    const uint64_t from = releasedEnd / page * page, to = end / page * page;
    if (to <= from) return;
    ::madvise(const_cast<uint8_t*>(mapping) + from, to - from, MADV_DONTNEED);
    releasedEnd = to;
}

// The file offset where the blocks before endBlock end. endBlock is exclusive and may equal the
// number of blocks, when the index's start is the answer.
uint64_t CompactTableReader::BlockEnd(uint64_t endBlock) const {
    return endBlock < offsets.size() ? offsets[endBlock] : indexOffset;
}

void CompactTableReader::ReadAhead(uint64_t block, uint64_t endBlock) const {
    const uint64_t selectedEnd = BlockEnd((readEnd + blockEntries - 1) / blockEntries);
    const uint64_t needed = BlockEnd(endBlock);
    // Nothing to do while the blocks asked for are covered and more than half a window is still
    // ahead, or once the selection's end was reached. With a window of 1 MiB, a read at 10 MiB and
    // advice up to 10.25 MiB, the next step is due: it goes up to 11.25 MiB and the window becomes
    // 2 MiB.
    if ((offsets[block] + aheadWindow / 2 < advisedEnd && needed <= advisedEnd) || advisedEnd >= selectedEnd) return;
    // Ahead of the reads, in steps that grow while they go on, so that a cold file streams from the disk;
    // at least the blocks asked for, never past the selection.
    const uint64_t page = 4096;
    const uint64_t from = std::max(advisedEnd, offsets[block]) / page * page;
    advisedEnd = std::min(selectedEnd, std::max(needed, from + aheadWindow));
    aheadWindow = std::min(readAheadBytes, aheadWindow * 2);
    if (advisedEnd > from) ::madvise(const_cast<uint8_t*>(mapping) + from, advisedEnd - from, MADV_WILLNEED);
}

// Fills the single cached block that MerAt, LongMerAt, LowerBound and repeated lookups share. It
// is overwritten without a lock, so these calls on one reader must not run at the same time; the
// batch jobs decode into buffers of their own.
void CompactTableReader::LoadBlock(uint64_t block, bool sequential) const {
    if (cachedBlock == static_cast<int64_t>(block)) return;
    if (sequential) ReadAhead(block, block + 1);
    uint64_t payloadBytes;
    const uint8_t* payload = Payload(block, payloadBytes);
    const size_t count = EntriesOf(block);
    // Cleared before decoding: when the decoder or a check below fails, the half-written cache
    // must not pass for the old block or the new one.
    cachedBlock = -1;
    const char* fault = longEntries ? DecodeCompactBlock(payload, payloadBytes, count, merSize, longCache.data())
                                    : DecodeCompactBlock(payload, payloadBytes, count, merSize, cache.data());
    CheckIntact();
    if (fault != nullptr) throw BlockError(block, fault);
    const LongMer first = longEntries ? CompactMerOf(longCache[0], merSize) : CompactMerOf(cache[0], merSize);
    // BlockOf trusted the index to choose this block, so the block has to begin with the k-mer the
    // index gave.
    if (first != firstMers[block]) throw BlockError(block, "its first k-mer differs from the index's");
    cachedBlock = static_cast<int64_t>(block);
}

// Ends both jobs and puts the read-ahead back to its start, so that the next read begins with a
// small batch. The buffers keep their size for reuse.
void CompactTableReader::StopStreaming() {
    for (Batch& batch : batches) {
        batch.job.reset(); // joins its thread; a run under way ends first
        if (batch.asked) Collect(batch);
        batch.asked = false;
    }
    current = -1;
    nextBatchBlocks = 0;
    advisedEnd = 0;
    aheadWindow = 0;
}

// Adds a finished run's blocks to the reader's count. Call it only after the job has ended, as
// DecodeBatch writes decoded on the job's thread; zeroing it keeps a run from being counted twice.
void CompactTableReader::Collect(Batch& batch) {
    decodedAhead += batch.decoded;
    batch.decoded = 0;
}

// Runs on the job's thread and writes its results into its own batch only. Block b goes to (b -
// first) * blockEntries; as only the table's last block can be short, the entries lie without a
// hole and can be copied across blocks.
void CompactTableReader::DecodeBatch(Batch& batch) const {
    const size_t first = static_cast<size_t>(batch.firstBlock);
    batch.decoded = 0;
    for (uint64_t b = batch.firstBlock; b < batch.endBlock; ++b) {
        uint64_t payloadBytes;
        const uint8_t* payload = Payload(b, payloadBytes);
        const size_t count = EntriesOf(b);
        const size_t at = static_cast<size_t>(b - first) * blockEntries;
        const char* fault;
        LongMer firstMer;
        if (batch.totals) {
            fault = DecodeCompactTotals(payload, payloadBytes, count, merSize, batch.totalsOut.data() + at);
            // A totals run decodes no k-mers, so the index's own value is taken and the comparison
            // below holds by itself.
            firstMer = firstMers[b];
        } else if (longEntries) {
            fault = DecodeCompactBlock(payload, payloadBytes, count, merSize, batch.longEntries.data() + at);
            firstMer = CompactMerOf(batch.longEntries[at], merSize);
            // The seam between two blocks: this block's first entry against the last one of the
            // block before, which is full and so ends at at - 1. The batch's first block has no
            // such neighbour here; ReadEntries compares that one.
            if (fault == nullptr && options.checkOrder && b > first &&
                batch.longEntries[at].Mer() <= batch.longEntries[at - 1].Mer())
                throw OutOfOrderError(FileName(), b * blockEntries);
        } else {
            fault = DecodeCompactBlock(payload, payloadBytes, count, merSize, batch.entries.data() + at);
            firstMer = CompactMerOf(batch.entries[at], merSize);
            if (fault == nullptr && options.checkOrder && b > first && batch.entries[at].mer <= batch.entries[at - 1].mer)
                throw OutOfOrderError(FileName(), b * blockEntries);
        }
        CheckIntact();
        // Judged before firstMer, which means nothing when the decoding failed.
        if (fault != nullptr) throw BlockError(b, fault);
        if (firstMer != firstMers[b]) throw BlockError(b, "its first k-mer differs from the index's");
        ++batch.decoded;
    }
}

void CompactTableReader::AskBatch(Batch& batch, uint64_t firstBlock, bool totals) {
    // Scaled so that a batch holds as many entries whatever the block size: 32 blocks of 512 or
    // 128 blocks of 128. With 512 a block, the entry batches after a start take 4, 8, 16 and then
    // 32 blocks.
    const uint64_t most = std::max<uint64_t>(1, (totals ? totalsBatchBlocks : batchBlocks) * compactBlockEntries / blockEntries);
    const uint64_t blocks = nextBatchBlocks == 0 ? std::max<uint64_t>(1, most / firstBatchShare) : nextBatchBlocks;
    // The batch never reaches past the last block holding a selected entry.
    const uint64_t endBlock = std::min<uint64_t>(firstBlock + blocks, (readEnd + blockEntries - 1) / blockEntries);
    batch.asked = false;
    // The selection's end was reached: asked stays false and no job is started, which Streamed
    // sees in the next batch.
    if (firstBlock >= endBlock) return;
    nextBatchBlocks = std::min(most, blocks * 2);
    // The job reads these fields and the buffers on its thread, so they are set before Start and
    // must stay untouched until the run has ended.
    batch.firstBlock = firstBlock;
    batch.endBlock = endBlock;
    batch.totals = totals;
    // Grown only: the buffers keep the largest batch's size, not zeroed again at every one.
    const size_t size = static_cast<size_t>((endBlock - firstBlock) * blockEntries);
    if (totals) {
        if (batch.totalsOut.size() < size) batch.totalsOut.resize(size);
    } else if (longEntries) {
        if (batch.longEntries.size() < size) batch.longEntries.resize(size);
    } else if (batch.entries.size() < size) {
        batch.entries.resize(size);
    }
    // Made once and started again for later batches until StopStreaming drops it. It holds the
    // batch's address, so a batch must not move while its job exists.
    if (!batch.job) batch.job = std::make_unique<CommonCode::BackgroundJob>([this, &batch] { DecodeBatch(batch); }, "compact");
    // Zero only after a stop: the window then starts at the bytes of this first batch.
    if (aheadWindow == 0) aheadWindow = BlockEnd(endBlock) - offsets[firstBlock];
    // Before Start, so that the kernel is already fetching the pages when the job reaches them.
    ReadAhead(firstBlock, endBlock);
    batch.job->Start();
    batch.asked = true;
    nextBatchBlock = endBlock;
}

// Returns the batch holding the block, decoded; it is good until the next call, which may hand its
// buffers to a job. After a start at block 0, batches[0] takes blocks 0..3 and batches[1] 4..11;
// asked for block 4, it waits for batches[1], gives batches[0] the blocks 12..27 and swaps the
// two.
const CompactTableReader::Batch& CompactTableReader::Streamed(uint64_t block, bool totals) {
    if (current >= 0) {
        const Batch& now = batches[current];
        // A batch of totals holds no entries and the other way round, so a change between the two
        // kinds of read starts anew as a jump does.
        if (now.totals == totals && block >= now.firstBlock && block < now.endBlock) return now;
        Batch& next = batches[current ^ 1];
        if (next.asked && next.totals == totals && block == next.firstBlock) {
            next.job->Wait();
            next.asked = false;
            Collect(next);
            // Pages before this batch were decoded by the earlier ones; the batch's own pages go
            // at the next swap.
            Release(offsets[next.firstBlock]);
            AskBatch(batches[current], nextBatchBlock, totals);
            current ^= 1;
            return next;
        }
    }
    // The first read, or one elsewhere than the batches asked: start again from this block.
    StopStreaming();
    // Set to the new position, which may lie before the old one, so that Release drops pages from
    // here on.
    releasedEnd = offsets[block];
    AskBatch(batches[0], block, totals);
    AskBatch(batches[1], nextBatchBlock, totals);
    batches[0].job->Wait();
    batches[0].asked = false;
    Collect(batches[0]);
    current = 0;
    return batches[0];
}

// Fills out across as many batches as it takes and returns fewer than max only at the selection's
// end, 0 once nothing is left. It shares its position, noRead, with Read.
size_t CompactTableReader::ReadTotals(uint64_t* out, size_t max) {
    size_t done = 0;
    while (done < max && noRead < readEnd) {
        const uint64_t block = noRead / blockEntries;
        const Batch& batch = Streamed(block, true);
        const uint64_t inBatch = noRead - batch.firstBlock * blockEntries;
        // The selection can end inside a batch: with 512 entries a block, a batch of blocks 0 and
        // 1 and readEnd 1000, the copying stops at 1000 and not at 1024.
        const uint64_t batchEnd = std::min<uint64_t>(batch.endBlock * blockEntries, readEnd);
        const size_t now = static_cast<size_t>(std::min<uint64_t>(max - done, batchEnd - noRead));
        std::memcpy(out + done, batch.totalsOut.data() + inBatch, now * sizeof(uint64_t));
        done += now;
        noRead += now;
    }
    return done;
}

template <class Entry> size_t CompactTableReader::ReadEntries(Entry* out, size_t max) {
    // Both overloads of Read arrive here, so an entry type that does not fit the table's k is
    // refused before a buffer of the other type, which is never filled, is read.
    if ((sizeof(Entry) == longCountTableEntrySize) != longEntries)
        throw VarnokError(FileName() + ": compact table of " + std::to_string(merSize) + "-mers read as " +
                          (longEntries ? "short" : "long") + " entries");
    size_t done = 0;
    while (done < max && noRead < readEnd) {
        const uint64_t block = noRead / blockEntries;
        const Batch& batch = Streamed(block, false);
        const Entry* held;
        if constexpr (std::is_same_v<Entry, CountTableEntry>)
            held = batch.entries.data();
        else
            held = batch.longEntries.data();
        const uint64_t inBatch = noRead - batch.firstBlock * blockEntries;
        const uint64_t batchEnd = std::min<uint64_t>(batch.endBlock * blockEntries, readEnd);
        const size_t now = static_cast<size_t>(std::min<uint64_t>(max - done, batchEnd - noRead));
        const Entry* from = held + inBatch;
        // Within a batch the decoder checked the order; across batches and reads it is checked here.
        if (options.checkOrder && noRead > readStart && from[0].Mer() <= lastMer)
            throw OutOfOrderError(FileName(), noRead);
        std::memcpy(out + done, from, now * sizeof(Entry));
        done += now;
        noRead += now;
        // Kept as a value, since the batch it comes from may be overwritten by the next call of
        // Streamed.
        lastMer = from[now - 1].Mer();
    }
    return done;
}

size_t CompactTableReader::Read(CountTableEntry* out, size_t max) {
    return ReadEntries(out, max);
}
size_t CompactTableReader::Read(LongCountTableEntry* out, size_t max) {
    return ReadEntries(out, max);
}

// Decodes the entry's whole block, so that further calls within the same block are answered from
// the cache.
uint64_t CompactTableReader::MerAt(uint64_t entryNo) const {
    if (longEntries || entryNo >= noEntries)
        throw VarnokError(FileName() + ": compact table entry " + std::to_string(entryNo) + " asked as a short one");
    LoadBlock(entryNo / blockEntries, false);
    return cache[entryNo % blockEntries].mer;
}

LongMer CompactTableReader::LongMerAt(uint64_t entryNo) const {
    if (!longEntries || entryNo >= noEntries)
        throw VarnokError(FileName() + ": compact table entry " + std::to_string(entryNo) + " asked as a long one");
    LoadBlock(entryNo / blockEntries, false);
    return longCache[entryNo % blockEntries].Mer();
}

// Selects entries first up to, but not including, end; equal values select none. first may lie
// inside a block: that block is decoded from its start and the reads skip to the entry.
void CompactTableReader::SelectEntries(uint64_t first, uint64_t end) {
    if (first > end || end > noEntries)
        throw VarnokError(FileName() + ": entries " + std::to_string(first) + " to " + std::to_string(end) +
                          " selected in a table of " + std::to_string(noEntries));
    StopStreaming(); // the batches asked end at the old selection's end
    readStart = noRead = first;
    readEnd = end;
}

// Turns a packed k-mer, its bases in the highest bits, into the 2k-bit number the blocks and the
// index use. For k = 21 the shift is 64 - 42 = 22, for k = 32 it is 128 - 64 = 64. The order of
// k-mers stays the same.
LongMer CompactTableReader::CompactOfPacked(LongMer mer) const {
    return longEntries ? mer >> (128 - 2 * merSize) : LongMer(static_cast<uint64_t>(mer) >> (64 - 2 * merSize));
}

// The last block whose first k-mer is not above the one wanted, the only block that can hold it;
// -1 when it lies before the whole table.
int64_t CompactTableReader::BlockOf(LongMer compactMer) const {
    if (!longEntries) return LastAtMost(shortFirstMers, shortTopMers, static_cast<uint64_t>(compactMer));
    return LastAtMost(firstMers, topMers, compactMer);
}

// The number of the first entry not below mer, noEntries when all are below. When every entry of
// the chosen block is below it, first + count is returned: that is the next block's first entry,
// whose k-mer is known to be larger.
uint64_t CompactTableReader::LowerBound(LongMer mer) const {
    const LongMer wanted = CompactOfPacked(mer);
    const int64_t block = BlockOf(wanted);
    if (block < 0) return 0;
    LoadBlock(static_cast<uint64_t>(block), false);
    const uint64_t first = static_cast<uint64_t>(block) * blockEntries;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(blockEntries, noEntries - first));
    size_t low = 0, high = count;
    // Entries before low are below the k-mer wanted, those from high on are not; the two meet at
    // the answer.
    while (low < high) {
        const size_t middle = (low + high) / 2;
        const LongMer at = longEntries ? CompactMerOf(longCache[middle], merSize) : CompactMerOf(cache[middle], merSize);
        if (at < wanted)
            low = middle + 1;
        else
            high = middle;
    }
    return first + low;
}

template <class Entry> bool CompactTableReader::FindEntry(LongMer mer, Entry& entry) const {
    const LongMer wanted = CompactOfPacked(mer);
    const int64_t block = BlockOf(wanted);
    if (block < 0) return false;
    const size_t count = EntriesOf(static_cast<uint64_t>(block));
    // Lookups that alternate between two blocks keep taking the walk, as lastLookup remembers just
    // the latest one; two in a row in the same block go on to LoadBlock.
    if (cachedBlock != block && lastLookup != block) {
        // A block's first lookup walks its gaps only up to the k-mer; a second one in a row, as a sorted batch
        // makes, decodes the block whole for the lookups after it.
        lastLookup = block;
        // The block's lines at once, so that the misses of its header, its gaps and its counts overlap.
        const uint64_t start = offsets[block];
        // At most 4096 bytes are asked for, so that a large block does not push too much else out
        // of the cache.
        const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(block) + 1 < offsets.size() ? offsets[block + 1] : indexOffset, start + 4096);
        for (uint64_t at = start & ~uint64_t(63); at < end; at += 64) __builtin_prefetch(mapping + at);
        uint64_t payloadBytes;
        const uint8_t* payload = Payload(static_cast<uint64_t>(block), payloadBytes);
        // The k-mer is compared only when the payload is long enough to hold it; a shorter one is
        // left to the decoder.
        if (payloadBytes >= compactPayloadHeaderSize + CompactMerBytes(merSize) &&
            CompactFirstMer(payload + compactPayloadHeaderSize, merSize) != firstMers[block])
            throw BlockError(static_cast<uint64_t>(block), "its first k-mer differs from the index's");
        bool found = false;
        const char* fault = FindInCompactBlock(payload, payloadBytes, count, merSize, wanted, found, entry);
        CheckIntact();
        if (fault != nullptr) throw BlockError(static_cast<uint64_t>(block), fault);
        return found;
    }
    LoadBlock(static_cast<uint64_t>(block), false);
    const Entry* cached = Cached<Entry>();
    // Searched by the packed mer itself and not by wanted, because the decoded entries hold packed
    // k-mers.
    const Entry* found = std::lower_bound(cached, cached + count, mer, [](const Entry& e, LongMer m) {
        return static_cast<LongMer>(e.Mer()) < m;
    });
    // lower_bound gives the first entry not below mer, which may be past the block's end or a
    // larger k-mer; entry is left as it was then.
    if (found == cached + count || static_cast<LongMer>(found->Mer()) != mer) return false;
    entry = *found;
    return true;
}

// The check keeps FindEntry from reading the cache of the other entry type. The k-mer widens to a
// LongMer here, and CompactOfPacked takes its low 64 bits again.
bool CompactTableReader::Find(uint64_t mer, CountTableEntry& entry) const {
    if (longEntries) throw VarnokError(FileName() + ": compact table of long entries looked up by a short k-mer");
    return FindEntry(mer, entry);
}

bool CompactTableReader::Find(LongMer mer, LongCountTableEntry& entry) const {
    if (!longEntries) throw VarnokError(FileName() + ": compact table of short entries looked up by a long k-mer");
    return FindEntry(mer, entry);
}

} // namespace Varnok

/*
 * Encodes ascending k-mer entries into a compact table by two routes. Entries given in order pass
 * through Take into a staging vector, HandOver gives each full batch to one of two background
 * encoders, and Drain appends the result. Entries given at their places pass through PlaceBlock,
 * which encodes on the calling thread, and Deposit, which appends under the placing mutex. Both
 * routes advance offset, index and lastMer in table order, so that the index matches the bytes.
 * BeginBlocks, the block calls, EndBlocks and Finish must come in that order.
 */
#include "table/CompactTableWriter.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/VarnokError.h"

namespace Varnok {

namespace {

constexpr size_t flushBytes = 1 << 20;
constexpr size_t batchEntries = 64 * compactBlockEntries;

// Runs in the constructor's initializer list, so a length outside the range throws before any
// header byte is written.
int32_t CheckedCompactMerSize(const CommonCode::BinaryWriter& file, int32_t merSize) {
    if (merSize < CommonCode::minMerSize || merSize > CommonCode::maxMerSize)
        throw CommonCode::VarnokError(file.FileName() + ": compact table k-mer length " +
                                      std::to_string(merSize) + " is not " + CommonCode::MerSizeRangeText());
    return merSize;
}

} // namespace

CompactTableWriter::CompactTableWriter(CommonCode::BinaryWriter& file, int32_t merSize)
    : file(file), merSize(CheckedCompactMerSize(file, merSize)), longEntries(HoldsLongEntries(merSize)) {
    std::memcpy(header.magic, compactHeaderMagic, sizeof header.magic);
    header.version = compactTableVersion;
    header.merSize = merSize;
    header.blockEntries = compactBlockEntries;
    file.Write(&header, sizeof header);
    (longEntries ? longPending.reserve(batchEntries) : pending.reserve(batchEntries));
}

template <class Entry> void CompactTableWriter::EncodeBlock(const Entry* entries, size_t noEntries) {
    // offset counts the blocks still waiting in the buffer as well as those written, so it is this
    // block's final place in the file.
    const uint64_t blockOffset = offset;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&blockOffset);
    index.insert(index.end(), bytes, bytes + sizeof blockOffset);
    PutCompactMer(CompactMerOf(entries[0], merSize), merSize, index);
    const size_t before = blocks.size();
    EncodeCompactBlock(entries, noEntries, merSize, blocks);
    offset += blocks.size() - before;
    if (blocks.size() >= flushBytes) FlushBlocks();
}

void CompactTableWriter::FlushBlocks() {
    if (blocks.empty()) return;
    file.Write(blocks.data(), blocks.size());
    blocks.clear();
}

template <class Entry> void CompactTableWriter::Take(const Entry* entries, size_t noEntries) {
    if (finished) throw CommonCode::VarnokError(file.FileName() + ": compact table written after its end");
    if (noEntries == 0) return;
    const typename Entry::Word previous = static_cast<typename Entry::Word>(lastMer);
    // The whole call is checked before any of its entries is staged. The last k-mer is compared
    // only once something was written: lastMer starts at 0, and a first k-mer packed as 0 would
    // otherwise count as out of order.
    const size_t ascending = FirstOutOfOrder(entries, noEntries, noWritten > 0 ? &previous : nullptr);
    if (ascending != noEntries) throw OutOfOrderError(file.FileName(), noWritten + ascending);
    CheckLowBits(entries, noEntries, noWritten);
    std::vector<Entry>& staged = [this]() -> std::vector<Entry>& {
        if constexpr (std::is_same_v<Entry, CountTableEntry>)
            return pending;
        else
            return longPending;
    }();
    // Batches are filled exactly, so each one handed over consists of full blocks. With 16000
    // entries staged and 1000 arriving, 384 complete the batch of 16384 and 616 begin the next.
    for (size_t e = 0; e < noEntries;) {
        const size_t now = std::min(batchEntries - staged.size(), noEntries - e);
        staged.insert(staged.end(), entries + e, entries + e + now);
        e += now;
        if (staged.size() == batchEntries) HandOver(staged);
    }
    noWritten += noEntries;
    lastMer = entries[noEntries - 1].Mer();
}

// Encodes on the caller's thread what is left below one batch. Only the last block can be short:
// 600 entries make blocks of 256, 256 and 88.
template <class Entry> void CompactTableWriter::EncodeAll(const std::vector<Entry>& entries) {
    for (size_t e = 0; e < entries.size(); e += compactBlockEntries)
        EncodeBlock(entries.data() + e, std::min<size_t>(compactBlockEntries, entries.size() - e));
}

void CompactTableWriter::Drain(Encoder& encoder) {
    if (!encoder.busy) return;
    encoder.busy = false;
    encoder.job->Wait();
    // Blocks buffered earlier precede this batch in the file, so they must go out before its bytes
    // are written directly.
    FlushBlocks();
    size_t at = 0;
    for (size_t b = 0; b < encoder.sizes.size(); ++b) {
        const uint64_t blockOffset = offset;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&blockOffset);
        index.insert(index.end(), bytes, bytes + sizeof blockOffset);
        PutCompactMer(encoder.firsts[b], merSize, index);
        offset += encoder.sizes[b];
        at += encoder.sizes[b];
    }
    if (at > 0) file.Write(encoder.bytes.data(), at);
}

template <class Entry> void CompactTableWriter::HandOver(std::vector<Entry>& staged) {
    Encoder& encoder = encoders[nextEncoder];
    // This encoder holds the older of the two batches, so appending it now keeps table order; it
    // also leaves the encoder idle, so that its vectors may be touched.
    Drain(encoder);
    if constexpr (std::is_same_v<Entry, CountTableEntry>)
        encoder.entries.swap(staged);
    else
        encoder.longEntries.swap(staged);
    staged.clear();
    // The job is made once and started again for each batch. Its captured reference stays valid
    // because encoder is an element of a member array.
    if (!encoder.job)
        encoder.job = std::make_unique<CommonCode::BackgroundJob>(
            [this, &encoder] {
                encoder.bytes.clear();
                encoder.sizes.clear();
                encoder.firsts.clear();
                auto encode = [&](const auto& entries) {
                    for (size_t e = 0; e < entries.size(); e += compactBlockEntries) {
                        const size_t before = encoder.bytes.size();
                        EncodeCompactBlock(entries.data() + e, std::min<size_t>(compactBlockEntries, entries.size() - e),
                                           merSize, encoder.bytes);
                        encoder.sizes.push_back(encoder.bytes.size() - before);
                        encoder.firsts.push_back(CompactMerOf(entries[e], merSize));
                    }
                };
                longEntries ? encode(encoder.longEntries) : encode(encoder.entries);
            },
            "compact-write");
    encoder.job->Start();
    encoder.busy = true;
    nextEncoder ^= 1;
}

// A k-mer with bits set below its k-th base has no 2k-bit number: the cbt would keep them, so the compact
// table refuses the entry rather than lose them.
template <class Entry>
void CompactTableWriter::CheckLowBits(const Entry* entries, size_t noEntries, uint64_t firstEntry) const {
    // For k = 31 in a 64-bit word 2 bits are unused and the mask is 3; for k = 32 in a 128-bit
    // word the mask covers the low 64 bits.
    const unsigned unused = (sizeof(Entry) == longCountTableEntrySize ? 128 : 64) - 2 * merSize;
    const typename Entry::Word mask = (typename Entry::Word(1) << unused) - 1;
    for (size_t e = 0; e < noEntries; ++e)
        if ((entries[e].Mer() & mask) != 0) [[unlikely]]
            throw CommonCode::VarnokError(file.FileName() + ": entry " + std::to_string(firstEntry + e) +
                                          " has bits set below its k-mer's last base");
}

void CompactTableWriter::Write(const CountTableEntry* entries, size_t noEntries) {
    if (longEntries)
        throw CommonCode::VarnokError(file.FileName() + ": short entries given to a compact table of long entries");
    Take(entries, noEntries);
}

void CompactTableWriter::WriteLong(const LongCountTableEntry* entries, size_t noEntries) {
    if (!longEntries)
        throw CommonCode::VarnokError(file.FileName() + ": long entries given to a compact table of short entries");
    Take(entries, noEntries);
}

size_t CompactTableWriter::EntriesOfBlock(uint64_t blockNo) const {
    // blockNo must be below placedBlocks, or the subtraction would wrap. Of 600 entries, block 2
    // holds min(256, 600 - 512) = 88.
    return static_cast<size_t>(std::min<uint64_t>(compactBlockEntries, placedEntries - blockNo * compactBlockEntries));
}

void CompactTableWriter::BeginBlocks(uint64_t noEntries) {
    if (finished || noWritten > 0)
        throw CommonCode::VarnokError(file.FileName() + ": compact table given blocks after entries");
    placedEntries = noEntries;
    // Rounds up: 600 entries give 855 / 256 = 3 blocks, and 0 entries give none.
    placedBlocks = (noEntries + compactBlockEntries - 1) / compactBlockEntries;
    nextBlock = 0;
}

// A block that comes early waits in the map. When blocks 2 and 1 come before block 0, the call
// that brings 0 appends all three.
void CompactTableWriter::Deposit(uint64_t blockNo, EncodedBlock&& block) {
    early.emplace(blockNo, std::move(block));
    for (auto next = early.find(nextBlock); next != early.end(); next = early.find(nextBlock)) {
        EncodedBlock& block = next->second;
        // PlaceBlock has checked the order inside each block; only here are neighbouring blocks
        // compared, which may come from different threads.
        if (nextBlock > 0 && block.first <= lastMer)
            throw OutOfOrderError(file.FileName(), nextBlock * compactBlockEntries);
        const uint64_t blockOffset = offset;
        const auto* bytesOfOffset = reinterpret_cast<const uint8_t*>(&blockOffset);
        index.insert(index.end(), bytesOfOffset, bytesOfOffset + sizeof blockOffset);
        PutCompactMer(block.firstCompact, merSize, index);
        blocks.insert(blocks.end(), block.bytes.begin(), block.bytes.end());
        offset += block.bytes.size();
        if (blocks.size() >= flushBytes) FlushBlocks();
        lastMer = block.last;
        early.erase(next);
        ++nextBlock;
    }
}

template <class Entry>
void CompactTableWriter::PlaceBlock(uint64_t firstEntry, const Entry* entries, size_t noEntries) {
    if ((sizeof(Entry) == longCountTableEntrySize) != longEntries)
        throw CommonCode::VarnokError(file.FileName() + ": entries of the other width given to a compact table");
    if (noEntries == 0) return;
    if (firstEntry + noEntries > placedEntries)
        throw CommonCode::VarnokError(file.FileName() + ": compact table block beyond the table's " +
                                      std::to_string(placedEntries) + " entries");
    const size_t ascending = FirstOutOfOrder(entries, noEntries, nullptr);
    if (ascending != noEntries) throw OutOfOrderError(file.FileName(), firstEntry + ascending);
    CheckLowBits(entries, noEntries, firstEntry);
    const uint64_t end = firstEntry + noEntries;
    // Blocks [whole, wholeEnd) lie inside the call's entries; the ones at its edges are shared.
    const uint64_t whole = (firstEntry + compactBlockEntries - 1) / compactBlockEntries;
    // The table's short last block counts as whole when the call reaches the table's end. Of 1000
    // entries in 4 blocks, a call with entries 100 to 599 gets whole = 1 and wholeEnd = 2: block 1
    // is encoded directly, 156 entries are staged for block 0 and 88 for block 2.
    const uint64_t wholeEnd = end == placedEntries ? placedBlocks : end / compactBlockEntries;
    auto encode = [&](const Entry* at, size_t count, uint64_t blockNo) {
        std::vector<uint8_t> bytes;
        EncodeCompactBlock(at, count, merSize, bytes);
        EncodedBlock block{std::move(bytes), static_cast<CommonCode::LongMer>(at[0].Mer()),
                           static_cast<CommonCode::LongMer>(at[count - 1].Mer()), CompactMerOf(at[0], merSize)};
        // The encoding above runs without the lock, so threads hold each other up only while a
        // block is appended.
        const std::lock_guard<std::mutex> lock(placing);
        Deposit(blockNo, std::move(block));
    };
    for (uint64_t b = whole; b < wholeEnd; ++b)
        encode(entries + (b * compactBlockEntries - firstEntry), EntriesOfBlock(b), b);
    // The edges: entries of a block that another call holds the rest of.
    auto stage = [&](uint64_t from, uint64_t to) {
        if (from >= to) return;
        const uint64_t blockNo = from / compactBlockEntries;
        std::vector<Entry> ready;
        {
            const std::lock_guard<std::mutex> lock(placing);
            StagedBlock& staged = partial[blockNo];
            // The first piece to arrive sizes the block; each piece is then copied to its own
            // place, in whatever order the calls come.
            if (staged.entries.empty()) staged.entries.resize(EntriesOfBlock(blockNo) * sizeof(Entry));
            std::memcpy(staged.entries.data() + (from - blockNo * compactBlockEntries) * sizeof(Entry),
                        entries + (from - firstEntry), (to - from) * sizeof(Entry));
            staged.filled += static_cast<size_t>(to - from);
            if (staged.filled < EntriesOfBlock(blockNo)) return;
            ready.resize(staged.filled);
            std::memcpy(ready.data(), staged.entries.data(), staged.entries.size());
            partial.erase(blockNo);
        }
        // Each piece ascends by itself, but the joints between pieces can be compared only now;
        // the error names the block's first entry. The lock's scope must have ended here, because
        // encode locks the same mutex, which one thread cannot lock twice.
        if (FirstOutOfOrder(ready.data(), ready.size(), nullptr) != ready.size())
            throw OutOfOrderError(file.FileName(), blockNo * compactBlockEntries);
        encode(ready.data(), ready.size(), blockNo);
    };
    // Entries 300 to 399 give whole = 2 and wholeEnd = 1, as the call reaches neither edge of
    // block 1.
    if (whole > wholeEnd) {
        stage(firstEntry, end); // all inside one block
    } else {
        stage(firstEntry, std::min(end, whole * compactBlockEntries));
        if (wholeEnd < placedBlocks) stage(std::max(firstEntry, wholeEnd * compactBlockEntries), end);
    }
}

void CompactTableWriter::WriteBlock(uint64_t firstEntry, const CountTableEntry* entries, size_t noEntries) {
    PlaceBlock(firstEntry, entries, noEntries);
}

void CompactTableWriter::WriteLongBlock(uint64_t firstEntry, const LongCountTableEntry* entries,
                                        size_t noEntries) {
    PlaceBlock(firstEntry, entries, noEntries);
}

void CompactTableWriter::EndBlocks() {
    const std::lock_guard<std::mutex> lock(placing);
    // nextBlock stops at the first block not yet appended, so a gap shows here even when later
    // blocks are waiting in early.
    if (nextBlock != placedBlocks || !partial.empty())
        throw CommonCode::VarnokError(file.FileName() + ": compact table blocks missing from block " +
                                      std::to_string(nextBlock));
    // For placed blocks the count is set only here, and Finish stores it in the trailer.
    noWritten = placedEntries;
}

void CompactTableWriter::Finish() {
    if (finished) return;
    Drain(encoders[nextEncoder]); // the older batch first
    Drain(encoders[nextEncoder ^ 1]);
    // At most one of the two vectors holds entries, by the table's width, and these follow both
    // drained batches.
    EncodeAll(pending);
    EncodeAll(longPending);
    pending.clear();
    longPending.clear();
    FlushBlocks();
    CompactTableTrailer trailer{};
    trailer.noEntries = noWritten;
    // With the buffer flushed, offset is the header plus all the blocks, which is where the index
    // starts.
    trailer.indexOffset = offset;
    trailer.indexChecksum = CompactChecksum(index.data(), index.size());
    trailer.trailerChecksum = CompactTrailerChecksum(header, trailer);
    std::memcpy(trailer.magic, compactTrailerMagic, sizeof trailer.magic);
    // A table without entries has an empty index and consists of the header and the trailer alone.
    if (!index.empty()) file.Write(index.data(), index.size());
    file.Write(&trailer, sizeof trailer);
    finished = true;
}

} // namespace Varnok

#include "table/CompactTableWriter.h"

#include <cstring>
#include <string>
#include <type_traits>

#include "platform/VarnokError.h"

namespace Varnok {

namespace {

constexpr size_t flushBytes = 1 << 20;

int32_t CheckedMerSize(const CommonCode::BinaryWriter& file, int32_t merSize) {
    if (merSize < CommonCode::minMerSize || merSize > CommonCode::maxMerSize)
        throw CommonCode::VarnokError(file.FileName() + ": compact table k-mer length " +
                                      std::to_string(merSize) + " is not " + CommonCode::MerSizeRangeText());
    return merSize;
}

} // namespace

CompactTableWriter::CompactTableWriter(CommonCode::BinaryWriter& file, int32_t merSize)
    : file(file), merSize(CheckedMerSize(file, merSize)), longEntries(HoldsLongEntries(merSize)) {
    CompactTableHeader header{};
    std::memcpy(header.magic, compactHeaderMagic, sizeof header.magic);
    header.version = compactTableVersion;
    header.merSize = merSize;
    header.blockEntries = compactBlockEntries;
    file.Write(&header, sizeof header);
    (longEntries ? longPending.reserve(compactBlockEntries) : pending.reserve(compactBlockEntries));
}

template <class Entry> void CompactTableWriter::EncodeBlock(const Entry* entries, size_t noEntries) {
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
    const size_t ascending = FirstOutOfOrder(entries, noEntries, noWritten > 0 ? &previous : nullptr);
    if (ascending != noEntries) throw OutOfOrderError(file.FileName(), noWritten + ascending);
    std::vector<Entry>& open = [this]() -> std::vector<Entry>& {
        if constexpr (std::is_same_v<Entry, CountTableEntry>)
            return pending;
        else
            return longPending;
    }();
    size_t e = 0;
    // Whole blocks straight from the caller's array when none is open.
    while (open.empty() && noEntries - e >= compactBlockEntries) {
        EncodeBlock(entries + e, compactBlockEntries);
        e += compactBlockEntries;
    }
    while (e < noEntries) {
        const size_t now = std::min<size_t>(compactBlockEntries - open.size(), noEntries - e);
        open.insert(open.end(), entries + e, entries + e + now);
        e += now;
        if (open.size() == compactBlockEntries) {
            EncodeBlock(open.data(), open.size());
            open.clear();
        }
    }
    noWritten += noEntries;
    lastMer = entries[noEntries - 1].Mer();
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

void CompactTableWriter::Finish() {
    if (finished) return;
    if (!pending.empty()) EncodeBlock(pending.data(), pending.size());
    if (!longPending.empty()) EncodeBlock(longPending.data(), longPending.size());
    pending.clear();
    longPending.clear();
    FlushBlocks();
    CompactTableTrailer trailer{};
    trailer.noEntries = noWritten;
    trailer.indexOffset = offset;
    trailer.indexChecksum = CompactChecksum(index.data(), index.size());
    trailer.trailerChecksum = CompactChecksum(&trailer, offsetof(CompactTableTrailer, trailerChecksum));
    std::memcpy(trailer.magic, compactTrailerMagic, sizeof trailer.magic);
    if (!index.empty()) file.Write(index.data(), index.size());
    file.Write(&trailer, sizeof trailer);
    finished = true;
}

} // namespace Varnok

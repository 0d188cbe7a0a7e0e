/*
 * Produces a count table through a BinaryWriter it does not own, in one of two ways. Write and
 * WriteLong append, checking each block within itself and against lastMer. For placed blocks,
 * BeginBlocks must come first to set the table's size, then each block goes to the offset its
 * first entry number gives, and EndBlocks adds the total to noWritten. Placing a block changes
 * neither noWritten nor lastMer.
 */
#include "table/CountTableWriter.h"

#include <cstring>
#include <string>

#include "platform/VarnokError.h"

namespace Varnok {

namespace {

// Returns its argument so that the check can run inside the constructor's initializer list, where
// the const longEntries and entrySize have to be set. A bad length thus throws before the header
// is written.
int32_t CheckedMerSize(const CommonCode::BinaryWriter& file, int32_t merSize) {
    if (merSize < CommonCode::minMerSize || merSize > CommonCode::maxMerSize)
        throw CommonCode::VarnokError(file.FileName() + ": count table k-mer length " +
                                      std::to_string(merSize) + " is not " + CommonCode::MerSizeRangeText());
    return merSize;
}

} // namespace

CountTableWriter::CountTableWriter(CommonCode::BinaryWriter& file, int32_t merSize)
    : file(file), longEntries(HoldsLongEntries(CheckedMerSize(file, merSize))),
      entrySize(CountTableEntrySize(merSize)) {
    file.WriteInt32(merSize);
}

void CountTableWriter::CheckWidth(bool isLong) const {
    if (isLong != longEntries)
        throw CommonCode::VarnokError(file.FileName() + ": " + (isLong ? "long" : "short") +
                                      " entries given to a count table of " +
                                      (longEntries ? "long" : "short") + " entries");
}

void CountTableWriter::Write(const CountTableEntry* entries, size_t noEntries) {
    CheckWidth(false);
    // Comes after the width check, so the wrong form throws even for an empty block, and before
    // entries[noEntries - 1], which needs at least one entry.
    if (noEntries == 0) return;
    const uint64_t previous = static_cast<uint64_t>(lastMer);
    // lastMer starts as 0, which is also the word of an all-A k-mer; testing noWritten keeps a
    // table that begins with that k-mer from being refused.
    const size_t ascending = FirstOutOfOrder(entries, noEntries, noWritten > 0 ? &previous : nullptr);
    if (ascending != noEntries) throw OutOfOrderError(file.FileName(), noWritten + ascending);
    file.Write(entries, noEntries * countTableEntrySize);
    noWritten += noEntries;
    lastMer = entries[noEntries - 1].mer;
}

void CountTableWriter::WriteLong(const LongCountTableEntry* entries, size_t noEntries) {
    CheckWidth(true);
    if (noEntries == 0) return;
    const size_t ascending = FirstOutOfOrder(entries, noEntries, noWritten > 0 ? &lastMer : nullptr);
    if (ascending != noEntries) throw OutOfOrderError(file.FileName(), noWritten + ascending);
    file.Write(entries, noEntries * longCountTableEntrySize);
    noWritten += noEntries;
    lastMer = entries[noEntries - 1].Mer();
}

bool CountTableWriter::TakesBlocks() const {
    return file.Positional();
}

void CountTableWriter::BeginBlocks(uint64_t noEntries) {
    // Flushed so that the header leaves the buffer before blocks are written at their own offsets.
    file.Flush();
    blockEntries = noEntries;
    file.Reserve(countTableHeaderSize + noEntries * entrySize);
}

template <class Entry>
void CountTableWriter::PlaceBlock(uint64_t firstEntry, const Entry* entries, size_t noEntries) {
    CheckWidth(sizeof(Entry) == longCountTableEntrySize);
    if (noEntries == 0) return;
    // No previous k-mer is passed, as the block before this one in the file may not have been
    // written yet.
    const size_t ascending = FirstOutOfOrder(entries, noEntries, nullptr);
    if (ascending != noEntries) throw OutOfOrderError(file.FileName(), firstEntry + ascending);
    if (firstEntry + noEntries > blockEntries)
        throw CommonCode::VarnokError(file.FileName() + ": count table block beyond the table's " +
                                      std::to_string(blockEntries) + " entries");
    // A block of 24-byte entries with firstEntry 1000 starts at byte 4 + 1000 * 24 = 24004.
    file.WriteAt(entries, noEntries * sizeof(Entry), countTableHeaderSize + firstEntry * sizeof(Entry));
}

void CountTableWriter::WriteBlock(uint64_t firstEntry, const CountTableEntry* entries, size_t noEntries) {
    PlaceBlock(firstEntry, entries, noEntries);
}

void CountTableWriter::WriteLongBlock(uint64_t firstEntry, const LongCountTableEntry* entries,
                                      size_t noEntries) {
    PlaceBlock(firstEntry, entries, noEntries);
}

void CountTableWriter::EndBlocks() {
    // Adds the total announced to BeginBlocks, not a tally of the blocks placed, so the caller
    // must have filled every place.
    noWritten += blockEntries;
}

} // namespace Varnok

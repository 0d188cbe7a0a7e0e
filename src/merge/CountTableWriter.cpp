/*
 * Checks entries and stores them in the count table layout, along one of two paths. Write appends
 * in order, carrying the last k-mer from call to call; BeginBlocks, WriteBlock and EndBlocks place
 * blocks by index, and WriteBlock changes no member, so threads share only the announced size.
 */
#include "merge/CountTableWriter.h"

#include <cstring>
#include <string>

#include "platform/VarnokError.h"

namespace Varnok {

CountTableWriter::CountTableWriter(CommonCode::BinaryWriter& file, int32_t merSize) : file(file) {
    if (merSize < countTableMinMerSize || merSize > countTableMaxMerSize)
        throw CommonCode::VarnokError(file.FileName() + ": count table k-mer length " +
                                      std::to_string(merSize) + " is not 1 to 31");
    file.WriteInt32(merSize);
}

void CountTableWriter::Write(const CountTableEntry* entries, size_t noEntries) {
    if (noEntries == 0) return;
    // The first call passes no predecessor, since comparing with the initial lastMer of 0 would
    // reject a table starting at k-mer 0.
    const size_t ascending = FirstOutOfOrder(entries, noEntries, noWritten > 0 ? &lastMer : nullptr);
    if (ascending != noEntries) throw OutOfOrderError(file.FileName(), noWritten + ascending);
    file.Write(entries, noEntries * countTableEntrySize);
    noWritten += noEntries;
    lastMer = entries[noEntries - 1].mer;
}

bool CountTableWriter::TakesBlocks() const {
    return file.Positional();
}

void CountTableWriter::BeginBlocks(uint64_t noEntries) {
    file.Flush();
    blockEntries = noEntries;
    file.Reserve(countTableHeaderSize + noEntries * countTableEntrySize);
}

void CountTableWriter::WriteBlock(uint64_t firstEntry, const CountTableEntry* entries, size_t noEntries) {
    if (noEntries == 0) return;
    // Order is checked only inside the block; its predecessor may belong to another thread.
    const size_t ascending = FirstOutOfOrder(entries, noEntries, nullptr);
    if (ascending != noEntries) throw OutOfOrderError(file.FileName(), firstEntry + ascending);
    if (firstEntry + noEntries > blockEntries)
        throw CommonCode::VarnokError(file.FileName() + ": count table block beyond the table's " +
                                      std::to_string(blockEntries) + " entries");
    // Entry 4096 lands at byte 4 + 4096 * 16 = 65540.
    file.WriteMapped(entries, noEntries * countTableEntrySize, countTableHeaderSize + firstEntry * countTableEntrySize);
}

void CountTableWriter::EndBlocks() {
    // Adds the size announced to BeginBlocks, not a tally of entries received.
    noWritten += blockEntries;
}

} // namespace Varnok

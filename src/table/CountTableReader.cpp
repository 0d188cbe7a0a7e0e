/*
 * Streams and looks up the fixed-size entries that follow the 4-byte k-mer length in a count table
 * file. Construction derives the entry width and the number of entries from that length and the
 * file size, and every later offset rests on the two. A Read checks the width, lets Take fill the
 * block, optionally checks the order, and only then moves noRead and lastMer. MerAt and LongMerAt
 * compute an offset from the entry number and leave that state alone.
 */
#include "table/CountTableReader.h"

#include <algorithm>

#include "platform/VarnokError.h"

namespace Varnok {

CountTableReader::CountTableReader(const std::string& fileName, CountTableReadOptions options,
                                   size_t bufferSize)
    : file(fileName, bufferSize), options(options) {
    const uint64_t size = file.Size();
    // The size is tested first, so the subtraction of the header size below cannot wrap around.
    if (size < countTableHeaderSize || !file.ReadInt32(merSize))
        throw CommonCode::VarnokError(fileName + ": count table is shorter than its 4-byte header");
    if (merSize < CommonCode::minMerSize || merSize > CommonCode::maxMerSize)
        throw CommonCode::VarnokError(fileName + ": count table header holds k-mer length " +
                                      std::to_string(merSize) + ", not " + CommonCode::MerSizeRangeText());
    longEntries = HoldsLongEntries(merSize);
    entrySize = CountTableEntrySize(merSize);
    const uint64_t body = size - countTableHeaderSize;
    if (body % entrySize != 0 && !options.ignorePartialEntry)
        throw CommonCode::VarnokError(fileName + ": count table size " + std::to_string(size) +
                                      " is not 4 plus a whole number of " + std::to_string(entrySize) +
                                      "-byte entries");
    // Rounds down: a 62-byte file of 24-byte entries has a body of 58 bytes, hence 2 entries. The
    // 10 bytes left over have thrown above unless ignorePartialEntry is set, and then lie beyond
    // readEnd.
    noEntries = body / entrySize;
    readEnd = noEntries;
}

void CountTableReader::CheckWidth(bool wantLong) const {
    if (wantLong != longEntries)
        throw CommonCode::VarnokError(FileName() + ": count table of " + std::to_string(merSize) +
                                      "-mers read as " + (wantLong ? "long" : "short") + " entries");
}

uint64_t CountTableReader::MerAt(uint64_t entryNo) const {
    CheckWidth(false);
    uint64_t mer = 0;
    if (entryNo >= noEntries ||
        !file.ReadExactAt(&mer, sizeof mer, countTableHeaderSize + entryNo * countTableEntrySize))
        throw CommonCode::VarnokError(FileName() + ": count table became shorter while it was read");
    return mer;
}

CommonCode::LongMer CountTableReader::LongMerAt(uint64_t entryNo) const {
    CheckWidth(true);
    uint64_t halves[2] = {0, 0};
    if (entryNo >= noEntries ||
        !file.ReadExactAt(halves, sizeof halves, countTableHeaderSize + entryNo * longCountTableEntrySize))
        throw CommonCode::VarnokError(FileName() + ": count table became shorter while it was read");
    // The high half is stored first.
    return CommonCode::LongMers::FromHalves(halves[0], halves[1]);
}

void CountTableReader::SelectEntries(uint64_t first, uint64_t end) {
    if (first > end || end > noEntries)
        throw CommonCode::VarnokError(FileName() + ": entries " + std::to_string(first) + " to " +
                                      std::to_string(end) + " selected in a table of " +
                                      std::to_string(noEntries));
    file.Seek(countTableHeaderSize + first * entrySize);
    // With noRead equal to readStart the next Read passes no previous k-mer, so a stale lastMer
    // from elsewhere in the file is not compared. An empty selection (first == end) makes Read
    // return 0.
    readStart = noRead = first;
    readEnd = end;
}

size_t CountTableReader::Read(CountTableEntry* out, size_t max) {
    CheckWidth(false);
    const size_t wanted = Take(out, max);
    if (wanted == 0) return 0;
    if (options.checkOrder) {
        const uint64_t previous = static_cast<uint64_t>(lastMer);
        const size_t ascending = FirstOutOfOrder(out, wanted, noRead > readStart ? &previous : nullptr);
        // noRead has not moved yet, so the sum is a file position: selected from 100, with 50
        // entries read and the fault at index 7 of this block, it gives 157.
        if (ascending != wanted) throw OutOfOrderError(FileName(), noRead + ascending);
    }
    noRead += wanted;
    lastMer = out[wanted - 1].mer;
    return wanted;
}

size_t CountTableReader::Read(LongCountTableEntry* out, size_t max) {
    CheckWidth(true);
    const size_t wanted = Take(out, max);
    if (wanted == 0) return 0;
    if (options.checkOrder) {
        const size_t ascending = FirstOutOfOrder(out, wanted, noRead > readStart ? &lastMer : nullptr);
        if (ascending != wanted) throw OutOfOrderError(FileName(), noRead + ascending);
    }
    noRead += wanted;
    lastMer = out[wanted - 1].Mer();
    return wanted;
}

size_t CountTableReader::Take(void* out, size_t max) {
    // The minimum is taken in 64 bits and cannot exceed max, so the cast loses nothing.
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(max, readEnd - noRead));
    if (wanted == 0) return 0;
    // Advances the file but not noRead, which the calling Read moves once the order check has
    // passed.
    if (!file.ReadExact(out, wanted * entrySize))
        throw CommonCode::VarnokError(FileName() + ": count table became shorter while it was read");
    return wanted;
}

} // namespace Varnok

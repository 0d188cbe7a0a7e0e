/*
 * Opens a count table, plain or compact, or the compact copy of another tool's table, and hands
 * out its entries in blocks. The constructor settles the source, the mode and the reader; it sets
 * one of compact and reader, and the later methods branch on which one it is. The entry type,
 * short or long, is a second branch that decides which block buffer is used. A range of k-mers is
 * turned into entry positions by binary search and selected on the reader, after which ReadBlock
 * fills the buffer from it.
 */
#include "tools/TableInput.h"

#include <algorithm>
#include <sys/stat.h>

#include "platform/VarnokError.h"
#include "table/ForeignTable.h"
#include "tools/ForeignCopies.h"
#include "tools/EntryTraits.h"
#include "tools/ToolArguments.h"

namespace Varnok {

namespace {

constexpr const char* canonicalSuffix = ".cbt";
constexpr const char* nonCanonicalSuffix = ".ncbt";
constexpr const char* compactSuffix = ".cbtz";
constexpr const char* nonCanonicalCompactSuffix = ".ncbtz";

// fileName, once its name is known to give a mode: a wrong name is reported before the file is opened.
const std::string& TableName(const std::string& fileName) {
    // Called for the error it throws; the mode it returns is not needed here.
    TableInput::ModeOfName(fileName);
    TableInput::CheckIsFile(fileName);
    return fileName;
}

} // namespace

TableMode TableInput::ModeOfName(const std::string& fileName) {
    // The order of the two tests does not matter: the last four characters of x.ncbt are ncbt, so
    // it does not end in .cbt, and the same holds for the compact pair.
    if (ToolArguments::EndsWithLowered(fileName, nonCanonicalSuffix) || ToolArguments::EndsWithLowered(fileName, nonCanonicalCompactSuffix))
        return TableMode::nonCanonical;
    if (ToolArguments::EndsWithLowered(fileName, canonicalSuffix) || ToolArguments::EndsWithLowered(fileName, compactSuffix))
        return TableMode::canonical;
    throw CommonCode::VarnokError(fileName + ": a count table name ends in .cbt (canonical) or .ncbt "
                                             "(non-canonical), or .cbtz or .ncbtz for a compact one");
}

bool TableInput::IsCompactName(const std::string& fileName) {
    return ToolArguments::EndsWithLowered(fileName, compactSuffix) || ToolArguments::EndsWithLowered(fileName, nonCanonicalCompactSuffix);
}

void TableInput::CheckIsFile(const std::string& fileName) {
    struct stat status;
    // A failed stat, as for a missing file, passes without an error here and is left to the
    // opening that follows. stat follows links, so a link to a regular file is accepted.
    if (::stat(fileName.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return;
    throw CommonCode::VarnokError(fileName + (S_ISDIR(status.st_mode)
                                                  ? ": is a directory, not a count table"
                                                  : ": is not a regular file (a FIFO, device or socket): a "
                                                    "count table is read by position; save it to a file"));
}

// The initializers build on each other: foreign reads ownCopy and mode reads foreign, so the
// members must be declared in that order. Another tool's table already among the shared copies is
// borrowed from there; otherwise a copy is made and owned by this object. For such a table the
// mode comes from the copy, not from the file name.
TableInput::TableInput(const std::string& fileName, const ForeignCopyOptions& foreignCopy, bool checkOrder)
    : name(fileName),
      ownCopy(!ForeignTable::IsForeignName(fileName) ||
                      (foreignCopy.copies != nullptr && foreignCopy.copies->Find(fileName) != nullptr)
                  ? nullptr
                  : std::make_unique<ForeignTableCopy>(fileName, foreignCopy)),
      foreign(ownCopy                          ? ownCopy.get()
              : foreignCopy.copies != nullptr ? foreignCopy.copies->Find(fileName)
                                              : nullptr),
      mode(!foreign                 ? ModeOfName(fileName)
           : foreign->Canonical() ? TableMode::canonical
                                  : TableMode::nonCanonical) {
    // A small dispatch by kind: the compact table has its own reader, every other kind reads as a cbt.
    // Another tool's table is read through its compact copy.
    const std::string& source = foreign ? foreign->Path() : TableName(fileName);
    if (IsCompactName(source))
        compact = std::make_unique<CompactTableReader>(source, CountTableReadOptions{.checkOrder = checkOrder});
    else
        reader.emplace(source, CountTableReadOptions{.checkOrder = checkOrder});
    // One buffer is sized, the one ReadBlock will fill for this entry type; the other is not sized
    // here.
    if (LongEntries())
        longBlock.resize(blockEntries);
    else
        block.resize(blockEntries);
}

std::vector<std::unique_ptr<TableInput>> TableInput::OpenAll(const std::vector<std::string>& fileNames,
                                                             const ForeignCopyOptions& foreign, bool checkOrder) {
    std::vector<std::unique_ptr<TableInput>> inputs;
    for (const std::string& fileName : fileNames) {
        inputs.push_back(std::make_unique<TableInput>(fileName, foreign, checkOrder));
        // Comparing with the first table is enough to make them all alike. The first is compared
        // with itself, which passes, and a mismatch throws before the next file is opened.
        inputs.front()->CheckSameKind(*inputs.back());
    }
    return inputs;
}

// The message leads with the other table, so from OpenAll it names the later file first and the
// first file as the reference.
void TableInput::CheckSameKind(const TableInput& other) const {
    if (other.MerSize() != MerSize())
        throw CommonCode::VarnokError(other.FileName() + ": k-mer length " + std::to_string(other.MerSize()) +
                                      " differs from " + std::to_string(MerSize()) + " in " + FileName());
    if (other.Mode() != Mode())
        throw CommonCode::VarnokError(other.FileName() + ": " + ModeWord(other.Mode()) + " table, but " +
                                      FileName() + " is " + ModeWord(Mode()));
}

// The position of the first entry whose k-mer is not below mer, or NoEntries() when there is none;
// the entries must be in ascending order. With k-mers 3, 7, 9 and mer 7, middle 1 lowers high to
// 1, middle 0 raises low to 1, and the result is 1. For mer 10 it is 3.
template <class Entry> uint64_t TableInput::LowerBound(typename EntryTraits<Entry>::Mer mer) const {
    if (compact) return compact->LowerBound(mer);
    uint64_t low = 0, high = NoEntries();
    while (low < high) {
        const uint64_t middle = low + (high - low) / 2;
        if (EntryTraits<Entry>::MerAt(*reader, middle) < mer)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

template <class Entry> void TableInput::SelectRangeOf(const MerRange& range) {
    using Mer = typename EntryTraits<Entry>::Mer;
    const uint64_t first = LowerBound<Entry>(range.First<Mer>(MerSize()));
    // The end is exclusive. A range that reaches the end takes the entry count and does not ask
    // for an end word.
    const uint64_t end = range.ReachesEnd() ? NoEntries() : LowerBound<Entry>(range.End<Mer>(MerSize()));
    if (compact)
        compact->SelectEntries(first, std::max(first, end));
    else
        reader->SelectEntries(first, std::max(first, end));
}

void TableInput::SelectRange(const MerRange& range) {
    // A whole range makes no selection and leaves the reader as it is.
    if (range.IsWhole()) return;
    if (LongEntries())
        SelectRangeOf<LongCountTableEntry>(range);
    else
        SelectRangeOf<CountTableEntry>(range);
}

// Gives positions from first up to but not including end; no end means up to the table's last
// entry.
std::pair<uint64_t, uint64_t> TableInput::EntriesBetween(CommonCode::LongMer first,
                                                         std::optional<CommonCode::LongMer> end) const {
    const auto bound = [&](CommonCode::LongMer mer) -> uint64_t {
        if (LongEntries()) return LowerBound<LongCountTableEntry>(mer);
        // A short table's words are below 2^64: a bound above is past every entry.
        if (mer >> 64 != 0) return NoEntries();
        // Without the test above, the cast would turn 2^64 into 0 and the bound would be the first
        // entry instead of the end.
        return LowerBound<CountTableEntry>(static_cast<uint64_t>(mer));
    };
    const uint64_t from = bound(first);
    // The maximum turns a reversed range into an empty one: with k-mers 3, 7, 9, first 9 and end 4
    // give positions 2 and 1, returned as 2 and 2.
    return {from, end ? std::max(from, bound(*end)) : NoEntries()};
}

void TableInput::SelectMers(CommonCode::LongMer first, std::optional<CommonCode::LongMer> end) {
    const auto [from, to] = EntriesBetween(first, end);
    if (compact)
        compact->SelectEntries(from, to);
    else
        reader->SelectEntries(from, to);
}

// A short table's word is widened to LongMer, so callers need not know the entry type.
CommonCode::LongMer TableInput::MerAt(uint64_t entryNo) const {
    if (compact) return LongEntries() ? compact->LongMerAt(entryNo) : compact->MerAt(entryNo);
    return LongEntries() ? reader->LongMerAt(entryNo) : reader->MerAt(entryNo);
}

// Returns false once the reader gives no more entries. The buffer keeps its full size, so after a
// short read the entries from blockSize on are not part of this block.
bool TableInput::ReadBlock() {
    if (compact)
        blockSize = LongEntries() ? compact->Read(longBlock.data(), longBlock.size())
                                  : compact->Read(block.data(), block.size());
    else
        blockSize = LongEntries() ? reader->Read(longBlock.data(), longBlock.size())
                                  : reader->Read(block.data(), block.size());
    return blockSize > 0;
}

} // namespace Varnok

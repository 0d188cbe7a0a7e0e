#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "table/CompactTableReader.h"
#include "table/CountTableReader.h"
#include "tools/ForeignTableCopy.h"
#include "tools/EntryTraits.h"
#include "tools/MerRange.h"

namespace Varnok {

// The counting mode of a table, which its name carries: ".cbt" and the compact ".cbtz" canonical, ".ncbt"
// and ".ncbtz" non-canonical (either case), as the counter names its outputs.
enum class TableMode { canonical, nonCanonical };

// One input table of a tool: the reader, the mode from the name and a block of entries in memory, of the
// table's width. Another tool's table (a KMC database, a KFF file, a Jellyfish output: ForeignTable) is read
// through a compact table copied from it (ForeignTableCopy), its mode the one it declares; a compact table (.cbtz, .ncbtz) is
// read in place by CompactTableReader, the same entries as its cbt's (CountTableEntry for k <= 31, LongCountTableEntry for k >= 32; LongEntries tells). Entries
// are checked to ascend strictly as they are read (unless checkOrder is false).
class TableInput {
public:
    static constexpr size_t blockEntries = 8192;

    // foreign: how another tool's table is copied (the verb's -mem and -tmp), or the copy made already.
    explicit TableInput(const std::string& fileName, const ForeignCopyOptions& foreign = {}, bool checkOrder = true);

    // The mode the name gives; throws VarnokError "fileName: cause" for a name of neither kind.
    static TableMode ModeOfName(const std::string& fileName);
    // Throws VarnokError "fileName: cause" when the name is a directory, FIFO, device or socket: a table is
    // read by position (its size, binary searches), and opening a FIFO would wait for a writer. A name that
    // does not exist is left to the opening, which reports the cause.
    static void CheckIsFile(const std::string& fileName);
    static const char* ModeWord(TableMode mode) {
        return mode == TableMode::canonical ? "canonical" : "non-canonical";
    }
    // Opens every table; throws unless all have the k-mer length and the mode of the first.
    static std::vector<std::unique_ptr<TableInput>> OpenAll(const std::vector<std::string>& fileNames,
                                                            const ForeignCopyOptions& foreign = {},
                                                            bool checkOrder = true);
    // Throws "fileName: cause" unless other has this table's k-mer length and mode.
    void CheckSameKind(const TableInput& other) const;

    const std::string& FileName() const { return name; }
    // "count table", or the other tool's format ("KMC database, binned layout", "KFF file").
    std::string Kind() const {
        return foreign ? foreign->Kind() : compact ? "compact count table" : "count table";
    }
    int32_t MerSize() const { return compact ? compact->MerSize() : reader->MerSize(); }
    TableMode Mode() const { return mode; }
    uint64_t NoEntries() const { return compact ? compact->NoEntries() : reader->NoEntries(); }
    bool LongEntries() const { return compact ? compact->LongEntries() : reader->LongEntries(); }
    // The size of the table as a cbt: 4 + NoEntries() * (16 or 24).
    uint64_t TableBytes() const { return countTableHeaderSize + NoEntries() * CountTableEntrySize(MerSize()); }
    // The reader of a cbt; null for a compact table (or another tool's table's compact copy), read by
    // Compact().
    CountTableReader* Reader() { return reader ? &*reader : nullptr; }
    CompactTableReader* Compact() { return compact.get(); }
    // Whether the name is a compact table's (.cbtz, .ncbtz).
    static bool IsCompactName(const std::string& fileName);

    // From here on only the entries of range are read; their start and end are found by binary search,
    // which trusts the table's order (disorder inside the range is still found as it is read).
    void SelectRange(const MerRange& range);
    // The same by k-mer words: the entries with first <= k-mer < end (no end: to the last), the words as the
    // table packs them, a short one in the low 64 bits of the LongMer (the order is the table's either way).
    void SelectMers(CommonCode::LongMer first, std::optional<CommonCode::LongMer> end);
    // The entries [first, end) SelectMers would select, found by binary search.
    std::pair<uint64_t, uint64_t> EntriesBetween(CommonCode::LongMer first,
                                                 std::optional<CommonCode::LongMer> end) const;
    // The k-mer word of entry entryNo (< NoEntries()), read where it lies (the reading position stays), a
    // short one in the low 64 bits.
    CommonCode::LongMer MerAt(uint64_t entryNo) const;
    // Reads the next block; false at the end. Block<Entry>()[0..BlockSize()) then holds it, Entry the
    // table's entry type (the other type's block is empty).
    bool ReadBlock();
    template <class Entry = CountTableEntry> const Entry* Block() const {
        if constexpr (std::is_same_v<Entry, LongCountTableEntry>)
            return longBlock.data();
        else
            return block.data();
    }
    size_t BlockSize() const { return blockSize; }

private:
    // The index of the first entry whose k-mer is at least mer (NoEntries() when none is); Entry is the
    // table's entry type.
    template <class Entry> uint64_t LowerBound(typename EntryTraits<Entry>::Mer mer) const;
    template <class Entry> void SelectRangeOf(const MerRange& range);
    std::string name;
    std::unique_ptr<ForeignTableCopy> ownCopy; // before the reader, which reads the copy
    const ForeignTableCopy* foreign = nullptr;  // ownCopy, or a copy made for the run (ForeignCopies)
    std::optional<CountTableReader> reader;      // a cbt, or the copy of another tool's table
    std::unique_ptr<CompactTableReader> compact; // or a compact table
    TableMode mode;
    // Only the block of the table's width is allocated.
    std::vector<CountTableEntry> block;
    std::vector<LongCountTableEntry> longBlock;
    size_t blockSize = 0;
};

} // namespace Varnok

#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "merge/CountTableReader.h"
#include "tools/MerRange.h"

namespace Varnok {

// The counting mode of a table, which its name carries: ".cbt" canonical, ".ncbt" non-canonical (either
// case), as the counter names its outputs.
enum class TableMode { canonical, nonCanonical };

// One input table of a tool: the reader, the mode from the name and a block of entries in memory. Entries
// are checked to ascend strictly as they are read (unless checkOrder is false).
class TableInput {
public:
    static constexpr size_t blockEntries = 8192;

    explicit TableInput(const std::string& fileName, bool checkOrder = true);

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
                                                            bool checkOrder = true);
    // Throws "fileName: cause" unless other has this table's k-mer length and mode.
    void CheckSameKind(const TableInput& other) const;

    const std::string& FileName() const { return reader.FileName(); }
    int32_t MerSize() const { return reader.MerSize(); }
    TableMode Mode() const { return mode; }
    uint64_t NoEntries() const { return reader.NoEntries(); }
    CountTableReader& Reader() { return reader; }

    // From here on only the entries of range are read; their start and end are found by binary search,
    // which trusts the table's order (disorder inside the range is still found as it is read).
    void SelectRange(const MerRange& range);
    // Reads the next block; false at the end. Block()[0..BlockSize()) then holds it.
    bool ReadBlock();
    const CountTableEntry* Block() const { return block.data(); }
    size_t BlockSize() const { return blockSize; }

private:
    // The index of the first entry whose k-mer is at least mer (NoEntries() when none is).
    uint64_t LowerBound(uint64_t mer) const;
    CountTableReader reader;
    TableMode mode;
    std::vector<CountTableEntry> block;
    size_t blockSize = 0;
};

} // namespace Varnok

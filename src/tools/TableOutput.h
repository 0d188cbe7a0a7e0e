#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "table/CompactTableWriter.h"
#include "table/CountTableWriter.h"
#include "platform/AtomicOutput.h"
#include "tools/TableInput.h"

namespace Varnok {

// The count table a tool writes: under a temporary name beside fileName, renamed into place by Commit, so
// that a failure leaves no output (the temporary is removed when the object goes without Commit). Entries
// are staged and written in blocks; they must ascend strictly (CountTableWriter checks). Entries are of the
// width merSize gives: CountTableEntry for k <= 31, LongCountTableEntry for k >= 32 (the writer refuses the
// other). A compact name (.cbtz, .ncbtz) gives a compact table of the same entries.
class TableOutput {
public:
    static constexpr size_t stagedEntries = 4096;

    // Throws VarnokError "fileName: cause" when the name does not give mode (the name is the only record of
    // a table's mode) or the file cannot be created.
    TableOutput(const std::string& fileName, int32_t merSize, TableMode mode);

    void Add(const CountTableEntry& entry) {
        staging[staged++] = entry;
        if (staged == stagedEntries) Flush();
    }
    void Add(const LongCountTableEntry& entry) {
        longStaging[staged++] = entry;
        if (staged == stagedEntries) Flush();
    }
    // Entries [0, noEntries) continue the table, written without staging.
    void AddBlock(const CountTableEntry* entries, size_t noEntries);
    void AddBlock(const LongCountTableEntry* entries, size_t noEntries);
    void Commit();
    uint64_t NoEntries() const { return (compact ? compact->NoEntries() : cbt->NoEntries()) + staged; }

private:
    void Flush();
    CommonCode::AtomicOutput output;
    std::unique_ptr<CountTableWriter> cbt;       // the table's writer: the cbt's,
    std::unique_ptr<CompactTableWriter> compact; // or the compact table's
    CountSink& writer;
    // Only the staging of the table's width is allocated; staged counts its entries.
    std::vector<CountTableEntry> staging;
    std::vector<LongCountTableEntry> longStaging;
    size_t staged = 0;
};

} // namespace Varnok

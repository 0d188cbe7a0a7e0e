#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "merge/CountTableWriter.h"
#include "platform/AtomicOutput.h"
#include "tools/TableInput.h"

namespace Varnok {

// The count table a tool writes: under a temporary name beside fileName, renamed into place by Commit, so
// that a failure leaves no output (the temporary is removed when the object goes without Commit). Entries
// are staged and written in blocks; they must ascend strictly (CountTableWriter checks).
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
    // Entries [0, noEntries) continue the table, written without staging.
    void AddBlock(const CountTableEntry* entries, size_t noEntries);
    void Commit();
    uint64_t NoEntries() const { return writer.NoEntries() + staged; }

private:
    void Flush();
    CommonCode::AtomicOutput output;
    CountTableWriter writer;
    std::vector<CountTableEntry> staging;
    size_t staged = 0;
};

} // namespace Varnok

#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "table/ForeignTable.h"

namespace Varnok {

// Another tool's table whose k-mers are not stored in order (a Jellyfish output in hash order, a KFF file
// sorted within each bin only), handed out in the cbt's order within a memory budget, by the counter's sort:
//   runs: the input is read in runs of as many entries as the budget holds twice over (the run and the
//         sort's spare array: RadixSort), each run sorted and a k-mer given more than once in it joined
//         (counts summed, saturated at the count cap); a run that is the whole input stays in memory and is
//         handed out from there, as an input that fits the budget was always read;
//   spill: otherwise every run goes to a file of its own in the spill directory (CreateUnique names: the
//         directory is private, the names unpredictable), the runs' memory is given back, and the runs are
//         merged a buffer of each at a time, a k-mer found in several joined the same way. More runs than
//         the budget's buffers or the free descriptors allow (at most maxFanIn) are first merged in passes
//         into longer runs. Each run's file is removed once the merge has it open (its disk goes when it
//         is read to its end); the directory is its owner's to remove.
// A run entry is the k-mer's word and its count, packed: 12 bytes up to k = 32 (the high half of the
// left-aligned k-mer), 20 bytes above. The peak resident memory is the budget's: a sixteenth and 16 MiB of
// it are left to the rest of the process (the reader, the writer of what is read, the program), and a run
// is never smaller than minRunEntries, whatever the budget.
class ForeignTableSort final : public ForeignTable {
public:
    static constexpr uint64_t minRunEntries = uint64_t{1} << 16;
    static constexpr size_t maxFanIn = 256;

    // Sorts the whole input (its runs written) before it returns; throws VarnokError "file: cause" for a
    // fault of the input, of a run's file or of the spill directory.
    ForeignTableSort(std::unique_ptr<ForeignTable> source, const ForeignSortOptions& options);
    ~ForeignTableSort() override;

    int32_t MerSize() const override { return source->MerSize(); }
    bool Canonical() const override { return source->Canonical(); }
    std::string Kind() const override { return source->Kind(); }
    const std::string& FileName() const override { return source->FileName(); }
    size_t Read(ForeignEntry* out, size_t max) override;

    // The runs written to files (0 when the input was sorted in memory), and the merge passes before the
    // last: what a test of the budget looks at.
    uint64_t NoSpilledRuns() const;
    uint64_t NoMergePasses() const;

    // The entries a run of width entryBytes holds within budget bytes (at least minRunEntries).
    static uint64_t RunEntries(int64_t budget, size_t entryBytes);

    class Sorter;

private:
    std::unique_ptr<ForeignTable> source;
    std::unique_ptr<Sorter> sorter;
};

} // namespace Varnok

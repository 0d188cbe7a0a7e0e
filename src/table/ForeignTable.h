#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kmer/LongMers.h"
#include "platform/BinaryFile.h"
#include "varnok/CountTypes.h"

namespace Varnok {

// One k-mer of another tool's table and its one count. The k-mer is left-aligned in 128 bits, two bits a
// base (A=0 C=1 G=2 T=3), first base in bits 127..126, the bits below the k-th base zero: its high half is
// kMers' packing for k <= 31 and the whole word LongMers' for k >= 32, so one form serves both widths.
struct ForeignEntry {
    CommonCode::LongMer mer;
    uint32_t count; // saturated at CommonCode::maxCount
};

// How an input whose k-mers are not stored in order is sorted (ForeignTableSort): in runs that fit the
// budget, spilled to files in a directory the caller owns and then merged.
struct ForeignSortOptions {
    int64_t memoryBudget = 0; // bytes, the peak the sort may hold
    // A private directory (mode 0700, removed by its owner on every exit) ending with '/', for the runs.
    std::string spillDirectory;
    // The entries a run holds; 0: as many as the budget holds. Tests set a few to spill small inputs.
    uint64_t runEntries = 0;
};

// A table written by another counter (a KMC database, a KFF file, a Jellyfish output), read as a stream of
// its k-mers. Open gives it in the cbt's order: strictly ascending by packed k-mer. Such formats hold one
// count per k-mer; it becomes the entry's forward count, and its reverse count is 0, whatever the mode.
// Every fault of the file is a VarnokError "fileName: cause".
class ForeignTable {
public:
    virtual ~ForeignTable() = default;
    virtual int32_t MerSize() const = 0;
    // True when each k-mer stands for itself and its reverse complement (the lesser of the two is stored).
    virtual bool Canonical() const = 0;
    // The input's kind in a few words, as info names it ("KMC database, binned layout").
    virtual std::string Kind() const = 0;
    // The name the user gave.
    virtual const std::string& FileName() const = 0;
    // Reads the next min(max, left) entries into out, in the file's order; 0 at the end.
    virtual size_t Read(ForeignEntry* out, size_t max) = 0;
    // Whether Read gives the cbt's order (strictly ascending k-mers). A reader for which it is false hands
    // out the file's order, in which a k-mer may come more than once (its counts are then summed).
    virtual bool InOrder() const { return true; }

    // Whether the name is one of another tool's table: a name ending in .kff, .jf, .kmc_pre or .kmc_suf, or a
    // name without a count table's suffix beside which NAME.kmc_pre exists (a KMC database by base name).
    static bool IsForeignName(const std::string& fileName);
    // Opens the table the name gives, in the cbt's order: an input not stored in order is sorted as sort
    // says (ForeignTableSort).
    static std::unique_ptr<ForeignTable> Open(const std::string& fileName, const ForeignSortOptions& sort);
    // The lesser of mer and its reverse complement (mer left-aligned in 128 bits, merSize bases).
    static CommonCode::LongMer CanonicalOf(CommonCode::LongMer mer, int32_t merSize);
    // Hands the whole table to sink as count table entries of its width (the count as forward, 0 as
    // reverse), in blocks. Returns the number of entries.
    static uint64_t WriteEntries(ForeignTable& table, CountSink& sink);
};

} // namespace Varnok

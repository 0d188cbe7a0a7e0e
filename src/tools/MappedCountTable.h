#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/MappedFileGuard.h"
#include "table/CountTableFile.h"
#include "tools/EntryTraits.h"

namespace Varnok {

// A count table file mapped read-only, looked up in place: nothing is loaded but one sampled k-mer per
// 4096 entries (8 or 16 bytes a 64 or 96 KiB of file), so opening a table of any size costs a few
// milliseconds and the page cache shares its pages between processes. The file must not change while it is
// mapped: a read past the end of a file truncated meanwhile is caught (MappedFileGuard) and Find, FindBatch
// and the constructor then throw VarnokError naming the file instead of answering. The entries start at
// offset 4 and are therefore only 4-byte aligned; they are read by memcpy. Entry is the table's entry type:
// CountTableEntry (k <= 31, MappedCountTable) or LongCountTableEntry (k >= 32, LongMappedCountTable); Mer its
// k-mer word (uint64_t or LongMer).
template <class Entry> class BasicMappedCountTable {
public:
    using Traits = EntryTraits<Entry>;
    using Mer = typename Traits::Mer;
    static constexpr size_t entrySize = sizeof(Entry);

    // One query of a batch: its k-mer and its place in the caller's order.
    struct BatchQuery {
        Mer mer;
        uint64_t index;
    };
    // The sorted queries of a batch and the spare array of their radix sort (CommonCode::RadixSort); kept
    // from batch to batch so that a run of batches allocates once.
    struct BatchScratch {
        std::vector<BatchQuery> queries, spare;
    };

    // Checks the header and the size as CountTableReader does (the same messages) and maps the file; a
    // table of the other entry width is refused (a caller reads the table's k first).
    // Entry order is not checked here: lookups in an unordered table give wrong answers, not faults.
    explicit BasicMappedCountTable(const std::string& fileName);
    ~BasicMappedCountTable();
    BasicMappedCountTable(const BasicMappedCountTable&) = delete;
    BasicMappedCountTable& operator=(const BasicMappedCountTable&) = delete;

    int32_t MerSize() const { return merSize; }
    uint64_t NoEntries() const { return noEntries; }
    const std::string& FileName() const { return fileName; }

    Mer MerAt(uint64_t i) const {
        if constexpr (std::is_same_v<Mer, uint64_t>) {
            uint64_t mer;
            std::memcpy(&mer, entries + i * entrySize, sizeof mer);
            return mer;
        } else {
            uint64_t halves[2];
            std::memcpy(halves, entries + i * entrySize, sizeof halves);
            return CommonCode::LongMers::FromHalves(halves[0], halves[1]);
        }
    }
    Entry EntryAt(uint64_t i) const {
        Entry entry;
        std::memcpy(&entry, entries + i * entrySize, sizeof entry);
        return entry;
    }

    // The entry of mer when the table holds it, into entry; else false and entry untouched.
    bool Find(Mer mer, Entry& entry) const;
    // found[i] becomes the entry of mers[i], or {mers[i], 0, 0} when absent. The queries are sorted (a radix
    // sort in scratch) and the table walked once, forwards: a query
    // near the one before is found by galloping from its place, a far one as Find finds it, so a dense
    // batch reads the table sequentially and a sparse one touches only the pages it needs.
    void FindBatch(const Mer* mers, size_t noMers, Entry* found, BatchScratch& scratch) const;

private:
    static constexpr int sampleShift = 12;
    // The index of the first entry in [lo, hi) whose k-mer is at least mer (hi when none); the k-mers at lo
    // and hi - 1 bound the interpolation.
    uint64_t LowerBound(Mer mer, uint64_t lo, uint64_t hi) const;
    // The index of the first entry whose k-mer is at least mer (NoEntries() when none).
    uint64_t SampledLowerBound(Mer mer) const;
    // Throws VarnokError naming the file when a read of the mapping went past the end of the file.
    void CheckIntact() const;

    std::string fileName;
    int32_t merSize = 0;
    uint64_t noEntries = 0;
    void* mapping = nullptr;
    size_t mappedSize = 0;
    const unsigned char* entries = nullptr;
    std::unique_ptr<CommonCode::MappedFileGuard> guard;
    // samples[j] is the k-mer of entry j << sampleShift. For long k-mers sampleHighs[j] is its high word: the
    // search runs over these 8 bytes a sample, as for short k-mers, and consults samples only on a tie.
    std::vector<Mer> samples;
    std::vector<uint64_t> sampleHighs;
};

using MappedCountTable = BasicMappedCountTable<CountTableEntry>;
using LongMappedCountTable = BasicMappedCountTable<LongCountTableEntry>;
extern template class BasicMappedCountTable<CountTableEntry>;
extern template class BasicMappedCountTable<LongCountTableEntry>;

} // namespace Varnok

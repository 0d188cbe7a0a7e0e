#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/BinaryFile.h"
#include "table/ForeignTable.h"

namespace Varnok {

// A KMC 3 database, NAME.kmc_pre and NAME.kmc_suf, read in the cbt's order (integers little-endian):
//   NAME.kmc_suf: "KMCS", then total fixed records of (k - p) / 4 suffix bytes (bases after the first p,
//                 packed four a byte, A=0 C=1 G=2 T=3, first base in the high bits) and counter_size bytes
//                 of count, then "KMCS".
//   NAME.kmc_pre: "KMCP", the prefix table, [the signature map], the header, uint32 version, uint32 the
//                 header's size (its offset from the version's end back), "KMCP". The header: uint32 k,
//                 mode (0 counts; 1 quality-aware, refused), counter_size (1..4), p, [signature_len],
//                 min_count, max_count, uint64 total, uint8 0 when both strands are counted (canonical).
//                 The prefix table holds uint64 record indices: entry b * 4^p + q is the first record of
//                 bin b whose k-mer begins with the p bases q; a prefix's records end where the next entry
//                 starts (total after the last).
//   version 0x200 (the binned layout KMC 3 writes): signature_len and the map of 4^signature_len + 1
//                 uint32 bin ids are present; the records are in 512 or so bins, one after another, each
//                 sorted, the bins not ordered between them; the prefix table has one more entry, total.
//   versions 0 and 1 (the sorted layout of kmc_tools transform ... sort): one bin, no signature map.
// A binned database is read in order by a k-way merge of its bins, each through a small buffer of records
// and prefix entries read where they lie, so memory does not grow with the database.
class KmcDatabaseReader final : public ForeignTable {
public:
    // name: the base name or either file's name. Checks both files' magic bytes, the header and the suffix
    // file's size; the records' order and the prefix table are checked as they are read.
    explicit KmcDatabaseReader(const std::string& name);
    ~KmcDatabaseReader() override;

    int32_t MerSize() const override { return merSize; }
    bool Canonical() const override { return canonical; }
    std::string Kind() const override;
    const std::string& FileName() const override { return name; }
    size_t Read(ForeignEntry* out, size_t max) override;
    uint64_t NoEntries() const { return total; }

    // The base name of a KMC database's name (NAME for NAME, NAME.kmc_pre and NAME.kmc_suf).
    static std::string BaseName(const std::string& name);

private:
    struct Bin;
    uint64_t PrefixEntry(Bin& bin, uint64_t q);
    // Moves bin to its next record; false when it has none.
    bool Advance(Bin& bin);
    // The loser tree's winner again once the key of leaf, the last winner, changed.
    void Replay(uint32_t leaf);

    std::string name;
    std::string preName, sufName;
    CommonCode::BinaryReader pre, suf;
    int32_t merSize = 0;
    bool canonical = true;
    uint32_t version = 0;
    uint32_t counterSize = 0;
    uint32_t prefixBases = 0;
    uint64_t total = 0;
    uint64_t prefixTableEntries = 0;
    uint64_t prefixesPerBin = 0;
    size_t suffixBytes = 0, recordBytes = 0;
    std::vector<Bin> bins;
    // The merge of the bins: a loser tree over leaves 0..leaves - 1 (the bins, padded to a power of two),
    // keys[leaf] the bin's current k-mer or exhausted, losers[node] for the internal nodes 1..leaves - 1,
    // winner the leaf of the least key. One comparison a level per k-mer, on the tree's own words.
    std::vector<CommonCode::LongMer> keys;
    std::vector<uint32_t> losers;
    uint32_t leaves = 0, winner = 0;
    bool started = false;
    bool haveLast = false;
    CommonCode::LongMer lastMer = 0;
};

} // namespace Varnok

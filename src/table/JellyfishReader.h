#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "table/ForeignTable.h"

namespace Varnok {

// A Jellyfish 2 count output (NAME.jf), read whole and handed out in the cbt's order:
//   9 ASCII decimal digits n, then n bytes: a JSON object (its end padded with NULs) whose top-level
//   "format" is "binary/sorted" or "text/sorted", "key_len" the k-mer's bits (2k), "counter_len" the
//   count's bytes and "canonical" true or false;
//   binary: fixed records of ceil(key_len / 8) key bytes and counter_len count bytes, both little-endian,
//   the key the k-mer packed two bits a base (A=0 C=1 G=2 T=3), first base in the highest bits;
//   text: lines "KMER COUNT".
// "sorted" is Jellyfish's hash order, so the entries are sorted here; that holds every entry in memory, and
// a file whose entries need more than the memory budget is refused. A canonical file's k-mers are taken to
// the lesser of each k-mer and its reverse complement.
class JellyfishReader final : public ForeignTable {
public:
    JellyfishReader(const std::string& fileName, int64_t memoryBudget);

    int32_t MerSize() const override { return merSize; }
    bool Canonical() const override { return canonical; }
    std::string Kind() const override { return binary ? "Jellyfish output, binary" : "Jellyfish output, text"; }
    const std::string& FileName() const override { return fileName; }
    size_t Read(ForeignEntry* out, size_t max) override;

private:
    std::string fileName;
    int32_t merSize = 0;
    bool canonical = false;
    bool binary = true;
    std::vector<ForeignEntry> entries;
    size_t next = 0;
};

} // namespace Varnok

#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/BinaryFile.h"
#include "platform/VarnokError.h"
#include "table/ForeignTable.h"

namespace Varnok {

// A Jellyfish 2 count output (NAME.jf), read as a stream of its entries:
//   9 ASCII decimal digits n, then n bytes: a JSON object (its end padded with NULs) whose top-level
//   "format" is "binary/sorted" or "text/sorted", "key_len" the k-mer's bits (2k), "counter_len" the
//   count's bytes and "canonical" true or false;
//   binary: fixed records of ceil(key_len / 8) key bytes and counter_len count bytes, both little-endian,
//   the key the k-mer packed two bits a base (A=0 C=1 G=2 T=3), first base in the highest bits;
//   text: lines "KMER COUNT".
// "sorted" is Jellyfish's hash order, not the cbt's: the entries come as the file holds them (InOrder is
// false), for ForeignTableSort to sort. A canonical file's k-mers are taken to the lesser of each k-mer and
// its reverse complement. The header is read and checked on construction; the records or lines as they are
// read, a buffer at a time.
class JellyfishReader final : public ForeignTable {
public:
    explicit JellyfishReader(const std::string& fileName);

    int32_t MerSize() const override { return merSize; }
    bool Canonical() const override { return canonical; }
    std::string Kind() const override { return binary ? "Jellyfish output, binary" : "Jellyfish output, text"; }
    const std::string& FileName() const override { return fileName; }
    size_t Read(ForeignEntry* out, size_t max) override;
    bool InOrder() const override { return false; }

private:
    // The next binary record or text line as an entry; false at the end of the file.
    bool NextRecord(ForeignEntry& entry);
    bool NextLine(ForeignEntry& entry);
    ForeignEntry EntryOf(CommonCode::LongMer mer, uint64_t count) const;
    CommonCode::VarnokError Fault(const std::string& cause) const;

    std::string fileName;
    CommonCode::BinaryReader file;
    int32_t merSize = 0;
    bool canonical = false;
    bool binary = true;
    size_t keyBytes = 0, counterBytes = 0, recordBytes = 0;
    uint64_t recordsLeft = 0;
    std::vector<uint8_t> buffer; // binary: records read and not yet handed out; text: the bytes read
    size_t bufferAt = 0, bufferEnd = 0;
    uint64_t lineNo = 0;
    bool textEnded = false;
};

} // namespace Varnok

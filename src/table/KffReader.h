#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/BinaryFile.h"
#include "table/ForeignTable.h"

namespace Varnok {

// A KFF file (version 1.x), read as a stream of its blocks. All integers are big-endian:
//   "KFF", uint8 major (1), minor, uint8 encoding (the 2-bit codes of A, C, G and T, A's in the high bits;
//   any permutation), uint8 unique flag, uint8 canonical flag, uint32 free_size and that many bytes; then
//   sections, each a type byte, up to the final "KFF":
//   'v' uint64 n, then n pairs of a NUL-terminated name and a uint64 value; a name keeps its value until a
//       later 'v' gives it another. Used: k, max (most k-mers a block), data_size (bytes of count a k-mer),
//       m (minimizer length).
//   'r' uint64 blocks, each: n (absent when max is 1, else in the fewest bytes holding max), the n + k - 1
//       bases packed four a byte in ceil((n + k - 1) / 4) bytes, the padding in the high bits of the first
//       byte, then n counts of data_size bytes.
//   'm' the minimizer (m bases packed as above), uint64 blocks, each: n as above, the minimizer's position
//       in the block's sequence (in the fewest bytes holding max + k - 1), the n + k - 1 - m bases around it
//       packed as above, the counts.
//   'i' uint64 n, n pairs of a type byte and an int64 offset, int64 next index: skipped.
// The k-mers are taken into A=0 C=1 G=2 T=3 (a canonical file's then to the lesser of each k-mer and its
// reverse complement, as the order of the codes may differ); data_size 0 gives a count of 1 each. The file
// is read twice, a block at a time: a first reading tells whether its k-mers ascend strictly (InOrder; it
// stops at the first that does not), and the second hands them out as the file holds them. One out of
// order (KMC's files are sorted within each of its bins only) is sorted by ForeignTableSort.
class KffReader final : public ForeignTable {
public:
    explicit KffReader(const std::string& fileName);
    ~KffReader() override;

    int32_t MerSize() const override { return merSize; }
    bool Canonical() const override { return canonical; }
    std::string Kind() const override { return "KFF file"; }
    const std::string& FileName() const override { return fileName; }
    size_t Read(ForeignEntry* out, size_t max) override;
    bool InOrder() const override { return ascending; }

private:
    struct Parser;
    // Reads the header from the file's start.
    void Open();
    // Reads the next block's k-mers into pending; false at the file's end.
    bool NextBlock();

    std::string fileName;
    int32_t merSize = 0;
    bool canonical = false;
    std::unique_ptr<Parser> parser;
    std::vector<ForeignEntry> pending;
    size_t pendingNext = 0;
    bool ascending = true;
};

} // namespace Varnok

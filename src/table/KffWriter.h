#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kmer/LongMers.h"
#include "platform/BinaryFile.h"

namespace Varnok {

// Writes a count table as a KFF 1.0 file (all integers big-endian), as KffReader reads it and as other
// tools do:
//   "KFF", 1, 0, encoding 0b00011011 (A=0 C=1 G=2 T=3), unique 1, canonical (the table's mode), free_size 0;
//   'v' 4 variables: k, max = 1, data_size = 4, ordered = 1;
//   'r' sections of up to sectionBlocks blocks, each block one k-mer: its k bases packed four a byte in
//       ceil(k / 4) bytes, the padding in the high bits of the first byte, then its total (forward + reverse,
//       as the table saturates it) in 4 bytes;
//   'i' the index: the number of sections, then each section's type byte and its offset from the index's
//       end (negative; 0 for the footer), then 0 (no next index);
//   'v' the footer: first_index (the index's offset from the file's start) and footer_size (this section's
//       size), then "KFF".
// The k-mers must ascend strictly (the file says it is ordered); the caller keeps that.
class KffWriter {
public:
    static constexpr size_t sectionBlocks = 65536;

    // Writes the header and the values section.
    KffWriter(CommonCode::BinaryWriter& file, int32_t merSize, bool canonical);

    // A k-mer left-aligned in 128 bits (ForeignEntry's form) and its total.
    void Add(CommonCode::LongMer mer, uint32_t total);
    // Writes the last section, the index and the footer; the file's closing is the owner's.
    void Finish();

private:
    void WriteSection();
    void Put(const void* data, size_t length);
    void PutBigEndian(uint64_t value, size_t bytes);

    CommonCode::BinaryWriter& file;
    const int32_t merSize;
    const size_t merBytes;
    uint64_t written = 0;
    std::vector<uint8_t> blocks;
    uint64_t noBlocks = 0;
    struct Section {
        char type;
        uint64_t offset;
    };
    std::vector<Section> sections;
};

} // namespace Varnok

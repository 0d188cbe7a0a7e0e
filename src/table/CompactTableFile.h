#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kmer/LongMers.h"
#include "table/CountTableFile.h"
#include "varnok/CountTypes.h"

namespace Varnok {

// The compact count table (.cbtz canonical, .ncbtz non-canonical): the cbt's entries, in the cbt's order,
// in about a quarter of its bytes. All integers little-endian.
//   offset 0: the header, CompactTableHeader (16 bytes): "VNKZ", uint16 version (1), uint16 0, int32 k
//             (1..63), uint32 entries a block B (1..65536; the writer's is 256).
//   then the blocks, one after another: block b holds entries [bB, min(bB + B, n)) of the table, n the
//             table's entries. A block: uint32 payload bytes P, uint32 the CRC-32 (zlib's) of the payload,
//             then the payload:
//               uint8 gap bits g, uint8 forward bits f, uint8 reverse bits r, uint8 0;
//               the block's first k-mer as a 2k-bit number (see below) in 8 bytes (k <= 31) or 16 (low
//               uint64 first, k >= 32);
//               a bit stream, least significant bit of each byte first: for each later entry the gap to the
//               entry before it, less one, in the Rice code of parameter g; then every entry's forward
//               count in the Rice code of parameter f, then every reverse count in that of r. A parameter
//               of 255 (allZeroCounts) means that every count of the stream is 0 and none is stored. The
//               Rice code of v with parameter p: q = v >> p ones and a zero, then the low p bits of v; when
//               q >= riceEscape, riceEscape ones and then v whole in 2k bits (gaps) or 32 (counts), without
//               the zero. The stream's last byte is padded with zero bits.
//   then the index, at the trailer's indexOffset: one record a block, uint64 the block's offset in the file
//             and its first k-mer as in the payload (8 or 16 bytes); offsets and k-mers ascend.
//   last, the trailer, CompactTableTrailer (32 bytes): uint64 n, uint64 indexOffset, uint32 the CRC-32 of
//             the index, uint32 the CRC-32 of the header's 16 bytes and then the trailer's first 20
//             (so that k and B, which no block's checksum covers, are checked too), uint32 0, "ZKNV".
// A k-mer is stored as the number of its 2k bits, first base highest (the cbt's packed word shifted right
// by 64 - 2k or 128 - 2k bits): the k-mers of a block are then close numbers and their gaps small. Counts
// are the cbt's (saturated at CommonCode::maxCount). The file size is 16 + the blocks + the index + 32; a
// table of no entries has no block and an empty index. Every part a reader uses is checked (a block's
// checksum before it is decoded), so that a damaged file is refused, never read as other counts.
constexpr uint16_t compactTableVersion = 1;
constexpr uint32_t compactBlockEntries = 256;
constexpr uint32_t compactMaxBlockEntries = 65536;
constexpr uint8_t allZeroCounts = 255;
constexpr unsigned riceEscape = 40;
constexpr size_t compactBlockHeaderSize = 8;   // payload bytes and checksum
constexpr size_t compactPayloadHeaderSize = 4; // the three parameters and a zero
// The bytes beyond a payload a decoder may read (one value of a damaged stream is read before the end is
// checked): a reader holds them zero after each payload.
constexpr size_t compactReadSlack = 32;

struct CompactTableHeader {
    char magic[4];
    uint16_t version;
    uint16_t reserved;
    int32_t merSize;
    uint32_t blockEntries;
};
struct CompactTableTrailer {
    uint64_t noEntries;
    uint64_t indexOffset;
    uint32_t indexChecksum;
    uint32_t trailerChecksum; // of the header and the 20 bytes before it
    uint32_t reserved;
    char magic[4];
};
static_assert(sizeof(CompactTableHeader) == 16 && offsetof(CompactTableHeader, version) == 4 &&
              offsetof(CompactTableHeader, merSize) == 8 && offsetof(CompactTableHeader, blockEntries) == 12);
static_assert(sizeof(CompactTableTrailer) == 32 && offsetof(CompactTableTrailer, indexOffset) == 8 &&
              offsetof(CompactTableTrailer, indexChecksum) == 16 &&
              offsetof(CompactTableTrailer, trailerChecksum) == 20 && offsetof(CompactTableTrailer, magic) == 28);
constexpr char compactHeaderMagic[4] = {'V', 'N', 'K', 'Z'};
constexpr char compactTrailerMagic[4] = {'Z', 'K', 'N', 'V'};

// The bytes a stored k-mer takes in a payload and an index record: 8 for k <= 31, 16 above.
constexpr size_t CompactMerBytes(int32_t merSize) {
    return HoldsLongEntries(merSize) ? 16 : 8;
}
constexpr size_t CompactIndexRecordSize(int32_t merSize) {
    return 8 + CompactMerBytes(merSize);
}

uint32_t CompactChecksum(const void* data, size_t length);
// The trailer's own checksum: of the header, then of the trailer's fields before it.
uint32_t CompactTrailerChecksum(const CompactTableHeader& header, const CompactTableTrailer& trailer);

// The 2k-bit number of an entry's k-mer and back (see the format above).
CommonCode::LongMer CompactMerOf(const CountTableEntry& entry, int32_t merSize);
CommonCode::LongMer CompactMerOf(const LongCountTableEntry& entry, int32_t merSize);

// Appends to out the whole block (header, checksum, payload) of entries[0..noEntries), 0 < noEntries,
// ascending strictly.
template <class Entry>
void EncodeCompactBlock(const Entry* entries, size_t noEntries, int32_t merSize, std::vector<uint8_t>& out);
// Decodes the payload (payloadBytes bytes, readable up to compactReadSlack bytes beyond) of a block of noEntries entries
// into out; the checksum is the caller's to check. Returns nullptr, or what is wrong with the payload.
template <class Entry>
const char* DecodeCompactBlock(const uint8_t* payload, size_t payloadBytes, size_t noEntries, int32_t merSize,
                               Entry* out);
// The stored first k-mer of a payload of at least compactPayloadHeaderSize + CompactMerBytes bytes.
CommonCode::LongMer CompactFirstMer(const uint8_t* stored, int32_t merSize);
void PutCompactMer(CommonCode::LongMer mer, int32_t merSize, std::vector<uint8_t>& out);

} // namespace Varnok

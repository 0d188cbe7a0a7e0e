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
// in about a fifth of its bytes. All integers little-endian.
//   offset 0: the header, CompactTableHeader (16 bytes): "VNKZ", uint16 version (2), uint16 0, int32 k
//             (1..63), uint32 entries a block B (1..512; the writer's is 512).
//   then the blocks, one after another: block b holds entries [bB, min(bB + B, n)) of the table, n the
//             table's entries. A block: uint32 payload bytes P, uint32 the CRC-32 (zlib's) of the payload,
//             then the payload:
//               uint8 gap parameter g, uint8 total parameter t, uint8 split parameter s, uint8 flags;
//               uint32 the block's least total L (forward + reverse, at most 2^32 - 1);
//               uint32 T and uint32 S, the byte offsets in the payload of the totals' and the splits'
//               streams (the checkpoints' end <= T <= S <= P);
//               the block's first k-mer as a 2k-bit number (see below) in 8 bytes (k <= 31) or 16 (low
//               uint64 first, k >= 32);
//               the checkpoints: for each entry 64j (j = 1 .. (n - 1) / 64, n the block's entries) uint16
//               the bit offset in the totals' stream and uint16 that in the splits' stream where its values
//               begin, so that a lookup decodes the counts of at most 64 entries;
//               three bit streams, least significant bit of each byte first, each padded with zero bits
//               to a whole byte: the gaps up to T, the totals up to S, the splits up to P.
//             gaps: the later entries' offsets v(e) = k-mer(e) - first - 1 (e = 1 .. n - 1) in an Elias-Fano
//               code: their low g bits side by side, padded to a byte, then a bitmap holding a one at bit
//               (v(e) >> g) + e - 1 for each, its last byte holding the last one (g is the writer's choice;
//               it takes the g of the fewest bits).
//             totals: every entry's total. With flag bit 0 (least flagged), a total begins with one bit:
//               0 for L, 1 for a larger total, which follows as total - L - 1 in the Rice code of t;
//               without it each total is total - L in the Rice code of t.
//             splits: with flag bit 1 (forward only) the stream is empty and every reverse count is 0;
//               otherwise every entry's forward count f given its total u: for u < 16, f in the
//               bit_width(u) bits that follow; from u = 16 on, f - floor(u / 2) zigzagged (d >= 0 as 2d,
//               d < 0 as -2d - 1) in the Rice code of s. The reverse count is u - f.
//             The other flag bits are 0. The Rice code of v with parameter p: q = v >> p ones and a zero,
//             then the low p bits of v; when q >= riceEscape, riceEscape ones and then v whole in 34 bits,
//             without the zero.
//   then the index, at the trailer's indexOffset: one record a block, uint64 the block's offset in the file
//             and its first k-mer as in the payload (8 or 16 bytes); offsets and k-mers ascend.
//   last, the trailer, CompactTableTrailer (32 bytes): uint64 n, uint64 indexOffset, uint32 the CRC-32 of
//             the index, uint32 the CRC-32 of the header's 16 bytes and then the trailer's first 20
//             (so that k and B, which no block's checksum covers, are checked too), uint32 0, "ZKNV".
// A k-mer is stored as the number of its 2k bits, first base highest (the cbt's packed word shifted right
// by 64 - 2k or 128 - 2k bits): the k-mers of a block are then close numbers and their gaps small. Counts
// are the cbt's (saturated at CommonCode::maxCount). Why totals and splits rather than the two counts: most
// entries of a table of reads are errors counted once, whose total costs a bit and whose split another,
// while the solid ones' totals sit near the coverage and their forward counts near half of it; the three
// streams apart let a lookup walk the gaps' bitmap only up to its k-mer (skipping its words by their count
// of zeros) and a histogram decode the totals alone. The file
// size is 16 + the blocks + the index + 32; a table of no entries has no block and an empty index. Every
// part a reader uses is checked (a block's checksum before it is decoded), so that a damaged file is
// refused, never read as other counts. Version 1 (the two counts and the gaps in Rice codes, no streams'
// offsets) is not read: its files are converted again from their cbt.
constexpr uint16_t compactTableVersion = 2;
constexpr uint32_t compactBlockEntries = 512;
// At most 512 entries a block, so that a checkpoint's uint16 holds any offset in its stream (75 bits an entry
// at most).
constexpr uint32_t compactMaxBlockEntries = 512;
constexpr size_t compactCheckpointEntries = 64;
constexpr unsigned riceEscape = 40;
constexpr unsigned compactCountBits = 34;     // a total or zigzagged split written whole
constexpr unsigned compactMaxCountParameter = 33;
constexpr uint64_t compactSplitDirect = 16;   // totals below it give their forward count in plain bits
constexpr uint8_t compactLeastFlagged = 1;    // flag bit 0
constexpr uint8_t compactForwardOnly = 2;     // flag bit 1
constexpr size_t compactBlockHeaderSize = 8;   // payload bytes and checksum
constexpr size_t compactPayloadHeaderSize = 16; // the parameters, the flags, L, T and S (then the first k-mer)
// The bytes beyond a payload a decoder may read (one value of a damaged stream is read before the end is
// checked): a reader holds them readable after each payload (the index and the trailer follow the last).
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
// Decodes the payload (payloadBytes bytes, readable up to compactReadSlack bytes beyond) of a block of
// noEntries entries into out; the checksum is the caller's to check. Returns nullptr, or what is wrong with
// the payload.
template <class Entry>
const char* DecodeCompactBlock(const uint8_t* payload, size_t payloadBytes, size_t noEntries, int32_t merSize,
                               Entry* out);
// Only the totals (forward + reverse) of such a block, into totals[0..noEntries), its gaps and splits
// unread (their streams' bounds are checked).
const char* DecodeCompactTotals(const uint8_t* payload, size_t payloadBytes, size_t noEntries, int32_t merSize,
                                uint64_t* totals);
// Looks the k-mer wanted (a 2k-bit number) up in such a block: decodes the gaps until it, and the counts
// of the entries up to it only when it is there. found tells; entry is set then. Returns nullptr, or what
// is wrong with what was decoded.
template <class Entry>
const char* FindInCompactBlock(const uint8_t* payload, size_t payloadBytes, size_t noEntries, int32_t merSize,
                               CommonCode::LongMer wanted, bool& found, Entry& entry);
// The stored first k-mer of a payload of at least compactPayloadHeaderSize + CompactMerBytes bytes.
CommonCode::LongMer CompactFirstMer(const uint8_t* stored, int32_t merSize);
void PutCompactMer(CommonCode::LongMer mer, int32_t merSize, std::vector<uint8_t>& out);

} // namespace Varnok

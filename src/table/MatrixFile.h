#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kmer/LongMers.h"

namespace Varnok {

// The k-mer × sample matrix file (.kmx), version 1, all integers little-endian:
//   header  "VARNOKMX", uint32 version (1), int32 k (1..63), uint8 canonical (1) or not (0), uint8 presence
//           (1: bits only), uint8 filters (bit 0 soft, bit 1 share, bit 2 recurrence applied; bit 3 the
//           soft thresholds are each sample's spectrum valley), uint8 0, uint32 hard-min (counts below it
//           were taken as absent; 1 when none), uint32 share-min (0 when not applied), uint32
//           recurrence-min (1 when not applied), uint32 number of samples S (>= 1), uint32 index stride
//           (4096); then per sample, in column order, uint32 its soft threshold (1 when not applied),
//           uint16 its name's length and the name's bytes (UTF-8, no tab or newline, unique).
//   rows    ascending strictly by k-mer, each: the k-mer word (uint64 packed as kMers packs it for
//           k <= 31; uint64 high then uint64 low of the 128-bit LongMer for k >= 32), then, with counts,
//           uint8 w (1..4, the fewest bytes holding the row's largest count), the bitmap of the samples
//           whose count is not 0 (ceil(S / 8) bytes, sample s in byte s / 8, bit s % 8), and each such
//           sample's count in w bytes, in column order; with presence, the bitmap only.
//   index   for rows 0, stride, 2 stride, ...: the row's k-mer word, then uint64 the row's file offset.
//   footer  uint64 number of rows, uint64 the index's file offset, "KMXINDEX".
// Every row holds at least one sample (a row of zeros is never written). The bytes depend only on the
// header's fields and the rows' contents, so a matrix made in passes, in ranges joined, or with samples
// added equals the one made at once. Per row of S samples, n not 0: 8 + 1 + S/8 + n w bytes at k <= 31,
// about 122 at S = 100, n = 100, w = 1, against 408 for a word and a 4-byte count each.
struct MatrixHeader {
    static constexpr char magic[9] = "VARNOKMX";
    static constexpr char footerMagic[9] = "KMXINDEX";
    static constexpr uint32_t version = 1;
    static constexpr uint32_t indexStride = 4096;
    static constexpr size_t footerSize = 24;
    static constexpr uint8_t softApplied = 1, shareApplied = 2, recurrenceApplied = 4, softAuto = 8;

    int32_t merSize = 0;
    bool canonical = true;
    bool presence = false;
    uint8_t filters = 0;
    uint32_t hardMin = 1;
    uint32_t shareMin = 0;
    uint32_t recurrenceMin = 1;
    std::vector<std::string> names; // in column order
    std::vector<uint32_t> softMins; // one per sample, 1 when the soft filter was not applied

    size_t NoSamples() const { return names.size(); }
    // The bytes of a k-mer word: 8 for k <= 31, 16 above.
    size_t WordBytes() const { return merSize <= 31 ? 8 : 16; }
    size_t BitmapBytes() const { return (names.size() + 7) / 8; }
    // The header's bytes, as written.
    std::string Serialized() const;
    // Parses the header at the start of bytes (at least its length); throws VarnokError "fileName: cause"
    // for a damaged or unknown header. headerBytes is set to its length.
    static MatrixHeader Parse(const std::string& bytes, const std::string& fileName, size_t& headerBytes);
    // The header as the filters' words: "soft-min", "share-min", "recurrence-min", "presence" that apply.
    std::vector<std::string> FiltersApplied() const;
};

// The k-mer word of every width as the 128-bit value, so that matrix code is written once: a short k-mer
// (k <= 31) is its packed uint64 in the low bits, which keeps the order.
using MatrixMer = CommonCode::LongMer;

// One sample's count in a row: its column and its count, not 0.
struct MatrixCell {
    uint32_t column;
    uint32_t count;
};

// One row's bytes made from its counts, and the reverse.
class MatrixRow {
public:
    // Appends the row of mer with the counts cells[0..noCells) (at least one, ascending by column) to out.
    static void Encode(const MatrixHeader& header, MatrixMer mer, const MatrixCell* cells, size_t noCells,
                       std::string& out);
    // Appends the counts of the row at bytes to cells, their columns shifted by firstColumn.
    static void Cells(const MatrixHeader& header, const unsigned char* bytes, uint32_t firstColumn,
                      std::vector<MatrixCell>& cells);
    static constexpr size_t invalid = SIZE_MAX;
    // The length of the row starting at bytes (available bytes at most); 0 when more bytes are needed to
    // tell, invalid when the bytes are no row (a width outside 1..4, an empty bitmap).
    static size_t Length(const MatrixHeader& header, const unsigned char* bytes, size_t available);
    // Decodes the row at bytes (of Length bytes): the k-mer, and counts[0..S) (1 for presence).
    static MatrixMer Decode(const MatrixHeader& header, const unsigned char* bytes, uint32_t* counts);
    static MatrixMer MerOf(const MatrixHeader& header, const unsigned char* bytes);
    static void PutMer(const MatrixHeader& header, MatrixMer mer, std::string& out);
};

} // namespace Varnok

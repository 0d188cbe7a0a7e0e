/*
 * Converts a k-mer by sample count matrix between its file bytes and memory, one header or one row
 * at a time, without doing any file access itself. Serialized and Parse mirror each other field by
 * field. Encode builds a row, and Length tells whether a buffer holds a whole, well-formed one,
 * which Cells and Decode take for granted when they unpack it. Row sizes follow from the header's
 * k, presence flag and number of samples, so a row can be read only with the header it was written
 * under.
 */
#include "table/MatrixFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "platform/VarnokError.h"

namespace Varnok {

namespace {

// Appends the value's bytes as they lie in memory, so the file's little-endian order relies on a
// little-endian host.
template <class T> void Put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads the value at offset at and moves at past it, so the order of the calls in Parse is the
// file's field order.
template <class T> T Get(const std::string& bytes, size_t& at, const std::string& fileName) {
    if (bytes.size() < at + sizeof(T)) throw CommonCode::VarnokError(fileName + ": matrix header cut short");
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    at += sizeof value;
    return value;
}

// The bits set in each byte value (std::popcount is a library call without the instruction set's).
constexpr auto bitsSet = [] {
    std::array<uint8_t, 256> table{};
    // Ascending order matters, as each entry builds on an earlier one: table[6] = 0 + table[3] =
    // 2.
    for (size_t v = 0; v < 256; ++v)
        table[v] = static_cast<uint8_t>((v & 1) + table[v / 2]);
    return table;
}();

uint64_t Load64(const unsigned char* bytes) {
    uint64_t value;
    std::memcpy(&value, bytes, 8);
    return value;
}

} // namespace

// The order and widths here must stay equal to those in Parse. softMins needs an entry for each
// name.
std::string MatrixHeader::Serialized() const {
    std::string out(magic, 8);
    Put<uint32_t>(out, version);
    Put<int32_t>(out, merSize);
    Put<uint8_t>(out, canonical ? 1 : 0);
    Put<uint8_t>(out, presence ? 1 : 0);
    Put<uint8_t>(out, filters);
    Put<uint8_t>(out, 0);
    Put<uint32_t>(out, hardMin);
    Put<uint32_t>(out, shareMin);
    Put<uint32_t>(out, recurrenceMin);
    Put<uint32_t>(out, static_cast<uint32_t>(names.size()));
    Put<uint32_t>(out, indexStride);
    for (size_t s = 0; s < names.size(); ++s) {
        Put<uint32_t>(out, softMins[s]);
        Put<uint16_t>(out, static_cast<uint16_t>(names[s].size()));
        out += names[s];
    }
    return out;
}

MatrixHeader MatrixHeader::Parse(const std::string& bytes, const std::string& fileName, size_t& headerBytes) {
    if (bytes.size() < 8 || bytes.compare(0, 8, magic) != 0)
        throw CommonCode::VarnokError(fileName + ": not a k-mer matrix (.kmx) file");
    size_t at = 8;
    const uint32_t fileVersion = Get<uint32_t>(bytes, at, fileName);
    if (fileVersion != version)
        throw CommonCode::VarnokError(fileName + ": matrix version " + std::to_string(fileVersion) +
                                      ", this program reads version " + std::to_string(version));
    MatrixHeader header;
    header.merSize = Get<int32_t>(bytes, at, fileName);
    const uint8_t canonical = Get<uint8_t>(bytes, at, fileName);
    const uint8_t presence = Get<uint8_t>(bytes, at, fileName);
    header.filters = Get<uint8_t>(bytes, at, fileName);
    const uint8_t zero = Get<uint8_t>(bytes, at, fileName);
    header.hardMin = Get<uint32_t>(bytes, at, fileName);
    header.shareMin = Get<uint32_t>(bytes, at, fileName);
    header.recurrenceMin = Get<uint32_t>(bytes, at, fileName);
    const uint32_t noSamples = Get<uint32_t>(bytes, at, fileName);
    const uint32_t stride = Get<uint32_t>(bytes, at, fileName);
    // filters above 15 would carry a bit outside the four defined ones. The minimums of 0 are
    // refused because an unused filter is stored as 1; shareMin may be 0.
    if (header.merSize < 1 || header.merSize > 63 || canonical > 1 || presence > 1 || header.filters > 15 ||
        zero != 0 || noSamples == 0 || stride != indexStride || header.hardMin == 0 ||
        header.recurrenceMin == 0)
        throw CommonCode::VarnokError(fileName + ": damaged matrix header");
    header.canonical = canonical == 1;
    header.presence = presence == 1;
    // The vectors grow entry by entry instead of being sized by noSamples, so a damaged number
    // ends in the exception at the end of bytes, not in one huge allocation.
    for (uint32_t s = 0; s < noSamples; ++s) {
        header.softMins.push_back(Get<uint32_t>(bytes, at, fileName));
        const uint16_t length = Get<uint16_t>(bytes, at, fileName);
        if (bytes.size() < at + length) throw CommonCode::VarnokError(fileName + ": matrix header cut short");
        header.names.push_back(bytes.substr(at, length));
        at += length;
    }
    // Also the offset at which the first row starts.
    headerBytes = at;
    return header;
}

// softAuto is not reported, as it only tells where the soft thresholds came from. presence is a
// field of its own, not a bit of filters.
std::vector<std::string> MatrixHeader::FiltersApplied() const {
    std::vector<std::string> applied;
    if (filters & softApplied) applied.emplace_back("--soft-min");
    if (filters & shareApplied) applied.emplace_back("--share-min");
    if (filters & recurrenceApplied) applied.emplace_back("--recurrence-min");
    if (presence) applied.emplace_back("--presence");
    return applied;
}

void MatrixRow::PutMer(const MatrixHeader& header, MatrixMer mer, std::string& out) {
    if (header.WordBytes() == 8) {
        Put<uint64_t>(out, static_cast<uint64_t>(mer));
    } else {
        // The high half goes first, though each half is itself little-endian; MerOf reads them
        // back in this order.
        Put<uint64_t>(out, CommonCode::LongMers::High(mer));
        Put<uint64_t>(out, CommonCode::LongMers::Low(mer));
    }
}

MatrixMer MatrixRow::MerOf(const MatrixHeader& header, const unsigned char* bytes) {
    if (header.WordBytes() == 8) return Load64(bytes);
    return CommonCode::LongMers::FromHalves(Load64(bytes), Load64(bytes + 8));
}

// Appends to out, so rows can be gathered in one string. The cells must ascend by column, because
// the counts are stored without their columns and are matched to the bitmap's bits by order alone.
void MatrixRow::Encode(const MatrixHeader& header, MatrixMer mer, const MatrixCell* cells, size_t noCells,
                       std::string& out) {
    PutMer(header, mer, out);
    uint32_t largest = 0;
    for (size_t c = 0; c < noCells; ++c)
        largest = std::max(largest, cells[c].count);
    // One width serves the whole row: a largest count of 300 makes each count take 2 bytes, even a
    // count of 1.
    const size_t width = largest < (1u << 8) ? 1 : largest < (1u << 16) ? 2 : largest < (1u << 24) ? 3 : 4;
    const size_t at = out.size();
    // resize fills the new bytes with zeros, which the bitmap needs since its bits are only ORed
    // in.
    out.resize(at + (header.presence ? 0 : 1 + noCells * width) + header.BitmapBytes());
    char* next = out.data() + at;
    if (!header.presence) *next++ = static_cast<char>(width);
    // Column 10 sets bit 2 of byte 1.
    for (size_t c = 0; c < noCells; ++c)
        next[cells[c].column / 8] =
            static_cast<char>(next[cells[c].column / 8] | (1 << (cells[c].column % 8)));
    if (header.presence) return;
    next += header.BitmapBytes();
    // Copies the low width bytes of each count, which come first in little-endian memory.
    for (size_t c = 0; c < noCells; ++c, next += width)
        std::memcpy(next, &cells[c].count, width);
}

// Adds to cells without clearing it, so rows of several matrices can be joined side by side
// through firstColumn. The width byte is used unchecked, so the row must have passed Length.
void MatrixRow::Cells(const MatrixHeader& header, const unsigned char* bytes, uint32_t firstColumn,
                      std::vector<MatrixCell>& cells) {
    const unsigned char* bitmap = bytes + header.WordBytes() + (header.presence ? 0 : 1);
    const size_t width = header.presence ? 0 : bytes[header.WordBytes()];
    const unsigned char* next = bitmap + header.BitmapBytes();
    // bits &= bits - 1 drops the lowest set bit: 10010 in binary yields bit 1, then bit 4. Columns
    // thus come in ascending order, in step with the counts at next.
    for (size_t b = 0; b < header.BitmapBytes(); ++b)
        for (unsigned bits = bitmap[b]; bits != 0; bits &= bits - 1) {
            const uint32_t column =
                firstColumn + static_cast<uint32_t>(8 * b) + static_cast<uint32_t>(std::countr_zero(bits));
            uint32_t count = 1;
            if (!header.presence) {
                // Cleared first, because memcpy fills only width of its 4 bytes.
                count = 0;
                std::memcpy(&count, next, width);
                next += width;
            }
            cells.push_back({column, count});
        }
}

size_t MatrixRow::Length(const MatrixHeader& header, const unsigned char* bytes, size_t available) {
    const size_t fixed = header.WordBytes() + (header.presence ? 0 : 1) + header.BitmapBytes();
    // Tested before the width byte and the bitmap are read, as both lie within the fixed part.
    if (available < fixed) return 0;
    if (header.presence) {
        for (size_t b = 0; b < header.BitmapBytes(); ++b)
            if (bytes[header.WordBytes() + b] != 0) return fixed;
        return invalid;
    }
    const size_t width = bytes[header.WordBytes()];
    if (width < 1 || width > 4) return invalid;
    const unsigned char* bitmap = bytes + header.WordBytes() + 1;
    size_t set = 0;
    // The number of set bits is the number of counts stored. With k = 31, 10 samples, 3 of them
    // set and w = 2, the row is 8 + 1 + 2 + 3 * 2 = 17 bytes.
    for (size_t b = 0; b < header.BitmapBytes(); ++b)
        set += bitsSet[bitmap[b]];
    if (set == 0) return invalid;
    if (available < fixed + set * width) return 0;
    return fixed + set * width;
}

// Writes all S counts, zeros included, so counts needs room for NoSamples() values and no clearing
// beforehand. next moves only for samples whose bit is set, as the others have no bytes in the
// row.
MatrixMer MatrixRow::Decode(const MatrixHeader& header, const unsigned char* bytes, uint32_t* counts) {
    const size_t noSamples = header.NoSamples();
    const unsigned char* bitmap = bytes + header.WordBytes() + (header.presence ? 0 : 1);
    const size_t width = header.presence ? 0 : bytes[header.WordBytes()];
    const unsigned char* next = bitmap + header.BitmapBytes();
    for (size_t s = 0; s < noSamples; ++s) {
        if ((bitmap[s / 8] >> (s % 8) & 1) == 0) {
            counts[s] = 0;
        } else if (header.presence) {
            counts[s] = 1;
        } else {
            uint32_t count = 0;
            std::memcpy(&count, next, width);
            counts[s] = count;
            next += width;
        }
    }
    return MerOf(header, bytes);
}

} // namespace Varnok

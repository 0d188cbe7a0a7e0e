/*
 * Streams counted k-mers to a binary file in one forward pass. The constructor writes the header
 * and the values section, Add encodes blocks into memory, and WriteSection puts them out as one
 * section. Every byte goes through Put, so written gives the offset that sections keeps for each
 * section and that Finish turns into the index. Finish comes once, after the last Add.
 */
#include "table/KffWriter.h"

#include <cstring>
#include <string>

namespace Varnok {

namespace {

constexpr uint8_t standardEncoding = 0b00011011;

// A 'v' section's variable: the name and its NUL, then its value.
size_t VariableBytes(const char* name) {
    return std::strlen(name) + 1 + 8;
}

} // namespace

KffWriter::KffWriter(CommonCode::BinaryWriter& out, int32_t k, bool canonical)
    : file(out), merSize(k), merBytes((size_t(k) + 3) / 4) {
    const uint8_t header[] = {'K', 'F', 'F', 1, 0, standardEncoding, 1, uint8_t(canonical ? 1 : 0)};
    Put(header, sizeof header);
    PutBigEndian(0, 4); // free_size
    sections.push_back({'v', written});
    const std::pair<const char*, uint64_t> values[] = {
        {"k", uint64_t(k)}, {"max", 1}, {"data_size", 4}, {"ordered", 1}};
    Put("v", 1);
    PutBigEndian(std::size(values), 8);
    for (const auto& [name, value] : values) {
        Put(name, std::strlen(name) + 1);
        PutBigEndian(value, 8);
    }
    blocks.reserve(sectionBlocks * (merBytes + 4));
}

void KffWriter::Put(const void* data, size_t length) {
    file.Write(data, length);
    written += length;
}

void KffWriter::PutBigEndian(uint64_t value, size_t bytes) {
    uint8_t raw[8];
    for (size_t i = 0; i < bytes; ++i) raw[i] = uint8_t(value >> (8 * (bytes - 1 - i)));
    Put(raw, bytes);
}

void KffWriter::Add(CommonCode::LongMer mer, uint32_t total) {
    // The k bases right-aligned in 8 * merBytes bits: the padding lands in the first byte's high bits.
    const CommonCode::LongMer value = mer >> (128 - 2 * merSize);
    // Big-endian bytes: k = 5 takes 10 bits in 2 bytes, so the first byte holds only the first
    // base, in its low two bits.
    for (size_t i = merBytes; i-- > 0;) blocks.push_back(uint8_t(value >> (8 * i)));
    for (int shift = 24; shift >= 0; shift -= 8) blocks.push_back(uint8_t(total >> shift));
    if (++noBlocks == sectionBlocks) WriteSection();
}

void KffWriter::WriteSection() {
    // After an exact multiple of sectionBlocks Finish finds nothing left, and no empty section is
    // written.
    if (noBlocks == 0) return;
    sections.push_back({'r', written});
    Put("r", 1);
    PutBigEndian(noBlocks, 8);
    Put(blocks.data(), blocks.size());
    blocks.clear();
    noBlocks = 0;
}

void KffWriter::Finish() {
    WriteSection();
    const uint64_t indexOffset = written;
    // Must match the bytes written below, since the offsets count back from here: with two
    // sections, 1 + 8 + 3 * 9 + 8 = 44 bytes after indexOffset, the third entry being the
    // footer's.
    const uint64_t indexEnd = indexOffset + 1 + 8 + (sections.size() + 1) * 9 + 8;
    Put("i", 1);
    PutBigEndian(sections.size() + 1, 8);
    for (const Section& section : sections) {
        Put(&section.type, 1);
        PutBigEndian(uint64_t(int64_t(section.offset) - int64_t(indexEnd)), 8);
    }
    Put("v", 1);
    PutBigEndian(0, 8); // the footer follows the index at once
    PutBigEndian(0, 8); // no next index
    // 1 + 8 + 20 + 20 = 49 bytes; the closing "KFF" is not counted.
    const uint64_t footerSize = 1 + 8 + VariableBytes("first_index") + VariableBytes("footer_size");
    Put("v", 1);
    PutBigEndian(2, 8);
    Put("first_index", std::strlen("first_index") + 1);
    PutBigEndian(indexOffset, 8);
    Put("footer_size", std::strlen("footer_size") + 1);
    PutBigEndian(footerSize, 8);
    Put("KFF", 3);
}

} // namespace Varnok

/*
 * Gathers header, encoded rows, index and footer in staging and flushes it once it reaches 1 MiB,
 * while AddRows passes its rows straight to the writer. Note runs before a single row is appended,
 * because the index entry it adds at each stride records offset, the place where that row will
 * begin. offset counts header and row bytes, staged or written. Finish must come last: it alone
 * writes the index and footer that MatrixReader needs.
 */
#include "table/MatrixWriter.h"

#include <stdexcept>

namespace Varnok {

namespace {
constexpr size_t stagingBytes = 1 << 20;
} // namespace

MatrixWriter::MatrixWriter(CommonCode::BinaryWriter& writer, MatrixHeader header)
    : writer(writer), header(std::move(header)) {
    // this-> picks the member, as the parameter of the same name has been moved from.
    staging = this->header.Serialized();
    offset = staging.size();
}

void MatrixWriter::Note(MatrixMer mer) {
    if (noRows != 0 && !(lastMer < mer)) throw std::logic_error("MatrixWriter: rows out of order");
    if (noRows % MatrixHeader::indexStride == 0) {
        MatrixRow::PutMer(header, mer, index);
        index.append(reinterpret_cast<const char*>(&offset), 8);
    }
    lastMer = mer;
    ++noRows;
}

void MatrixWriter::Add(MatrixMer mer, const MatrixCell* cells, size_t noCells) {
    Note(mer);
    const size_t before = staging.size();
    MatrixRow::Encode(header, mer, cells, noCells, staging);
    offset += staging.size() - before;
    if (staging.size() >= stagingBytes) Flush();
}

void MatrixWriter::AddEncoded(const unsigned char* row, size_t length) {
    Note(MatrixRow::MerOf(header, row));
    staging.append(reinterpret_cast<const char*>(row), length);
    offset += length;
    if (staging.size() >= stagingBytes) Flush();
}

void MatrixWriter::AddRows(const unsigned char* rows, size_t length) {
    size_t last = 0;
    for (size_t at = 0; at < length;) {
        last = at;
        if (noRows % MatrixHeader::indexStride == 0) {
            MatrixRow::PutMer(header, MatrixRow::MerOf(header, rows + at), index);
            const uint64_t rowOffset = offset + at;
            index.append(reinterpret_cast<const char*>(&rowOffset), 8);
        }
        const size_t rowLength = MatrixRow::Length(header, rows + at, length - at);
        if (rowLength == 0 || rowLength == MatrixRow::invalid)
            throw std::logic_error("MatrixWriter: a row cut");
        at += rowLength;
        ++noRows;
    }
    if (length != 0) lastMer = MatrixRow::MerOf(header, rows + last);
    // Bytes already staged come earlier in the file, so they must go out before the direct write.
    Flush();
    writer.Write(rows, length);
    offset += length;
}

void MatrixWriter::Flush() {
    writer.Write(staging.data(), staging.size());
    staging.clear();
}

void MatrixWriter::Finish() {
    // With all rows added, offset is where the rows end and the index begins.
    const uint64_t indexOffset = offset;
    staging += index;
    staging.append(reinterpret_cast<const char*>(&noRows), 8);
    staging.append(reinterpret_cast<const char*>(&indexOffset), 8);
    staging.append(MatrixHeader::footerMagic, 8);
    Flush();
    index.clear();
}

} // namespace Varnok

#pragma once
#include <cstdint>
#include <string>

#include "platform/BinaryFile.h"
#include "table/MatrixFile.h"

namespace Varnok {

// Writes a matrix file (MatrixFile.h) through writer: the header at once, rows as they come (ascending
// strictly, checked), the index and the footer at Finish. The index is held in memory until then: one
// entry for every 4096 rows, 16 or 24 bytes.
class MatrixWriter {
public:
    MatrixWriter(CommonCode::BinaryWriter& writer, MatrixHeader header);

    const MatrixHeader& Header() const { return header; }
    // The row of mer with the counts cells[0..noCells) (at least one, ascending by column).
    void Add(MatrixMer mer, const MatrixCell* cells, size_t noCells);
    // A row already encoded for this header (Length bytes at row).
    void AddEncoded(const unsigned char* row, size_t length);
    // Whole rows already encoded for this header, length bytes at rows, continuing the order (unchecked:
    // the rows of a matrix this program wrote for a later range).
    void AddRows(const unsigned char* rows, size_t length);
    void Finish();
    uint64_t NoRows() const { return noRows; }
    uint64_t Bytes() const { return offset; }

private:
    void Flush();
    void Note(MatrixMer mer);
    CommonCode::BinaryWriter& writer;
    MatrixHeader header;
    std::string staging;
    std::string index;
    uint64_t offset = 0;
    uint64_t noRows = 0;
    MatrixMer lastMer = 0;
};

} // namespace Varnok

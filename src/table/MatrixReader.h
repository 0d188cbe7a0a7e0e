#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/BinaryFile.h"
#include "table/MatrixFile.h"

namespace Varnok {

// Reads a matrix file (MatrixFile.h): the header, footer and index when opened (every fault of their
// layout a VarnokError "fileName: cause"), then rows in order from any k-mer on, read sequentially through
// a buffer; a row that does not parse, rows out of order or rows that do not end where the index begins
// are reported as damage.
class MatrixReader {
public:
    explicit MatrixReader(const std::string& fileName);

    const MatrixHeader& Header() const { return header; }
    const std::string& FileName() const { return file.FileName(); }
    uint64_t NoRows() const { return noRows; }
    uint64_t FileBytes() const { return fileBytes; }
    // The file offsets where the rows begin and where they end (the index's offset).
    uint64_t RowsBegin() const { return rowsBegin; }
    uint64_t RowsEnd() const { return indexOffset; }
    // The index: the k-mer and the file offset of rows 0, stride, 2 stride, ... ascending.
    const std::vector<std::pair<MatrixMer, uint64_t>>& Index() const { return index; }

    // Later Next calls hand out the rows with first <= k-mer < end (no end: to the last row).
    void SelectRange(MatrixMer first, std::optional<MatrixMer> end);
    // The next row; false at the end. Row() and RowLength() then give its bytes, Mer() its k-mer.
    bool Next();
    const unsigned char* Row() const { return reinterpret_cast<const unsigned char*>(buffer.data()) + at; }
    size_t RowLength() const { return rowLength; }
    MatrixMer Mer() const { return mer; }
    // For a copy of every row: the next run of whole rows the buffer holds, at Row() for RowLength()
    // bytes (their parsing checked, their order not); false at the end. Not mixed with Next.
    bool NextRows();
    // Decodes the current row's counts into counts[0..S).
    void Counts(uint32_t* counts) const { MatrixRow::Decode(header, Row(), counts); }
    // Appends the current row's counts to cells, their columns shifted by firstColumn.
    void Cells(uint32_t firstColumn, std::vector<MatrixCell>& cells) const {
        MatrixRow::Cells(header, Row(), firstColumn, cells);
    }
    // The counts of mer into counts[0..S); false when no row holds it. Moves the reading position.
    bool Find(MatrixMer mer, uint32_t* counts);

private:
    void SeekTo(uint64_t offset, uint64_t firstRowNo);
    bool Fill();
    CommonCode::BinaryReader file;
    MatrixHeader header;
    uint64_t fileBytes = 0, rowsBegin = 0, indexOffset = 0, noRows = 0;
    std::vector<std::pair<MatrixMer, uint64_t>> index;
    std::vector<char> buffer;
    size_t at = 0, rowLength = 0, held = 0; // the current row at buffer[at], held bytes in the buffer
    uint64_t heldFrom = 0;                  // the file offset of buffer[0]
    size_t fillBytes = 0;                   // the most the next Fill reads
    uint64_t rowNo = 0;                     // the number of the row at buffer[at]
    MatrixMer first = 0, mer = 0;
    std::optional<MatrixMer> end;
    bool started = false, any = false;
};

} // namespace Varnok

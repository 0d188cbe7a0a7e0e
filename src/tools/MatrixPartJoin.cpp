/*
 * Threads hand in finished part files through PartDone, which records each part's row count and
 * byte size, then takes turns in part order under the lock and copies outside it. Taking a turn
 * fixes where the next part goes, so concurrent Copy calls write disjoint stretches of the output.
 * Finish appends the index entries the copies collected, then the row count, the offset where the
 * rows end and the footer magic.
 */
#include "tools/MatrixPartJoin.h"

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "table/MatrixReader.h"

namespace Varnok {

// parts is sized from this->partFNs because the parameter has been moved from by then; this needs
// partFNs declared before parts.
MatrixPartJoin::MatrixPartJoin(const std::string& outputFN, const MatrixHeader& header,
                               std::vector<std::string> partFNs)
    : output(outputFN), header(header), partFNs(std::move(partFNs)), parts(this->partFNs.size()) {
    const std::string head = header.Serialized();
    CommonCode::BinaryWriter& file = output.Writer();
    file.Write(head.data(), head.size());
    file.Flush();
    nextOffset = head.size();
}

void MatrixPartJoin::PartDone(size_t partNo) {
    {
        const MatrixReader reader(partFNs[partNo]);
        const std::lock_guard<std::mutex> guard(lock);
        Part& part = parts[partNo];
        part.noRows = reader.NoRows();
        part.rowBytes = reader.RowsEnd() - reader.RowsBegin();
        part.done = true;
    }
    for (;;) {
        size_t turn;
        uint64_t firstRow, offset;
        {
            const std::lock_guard<std::mutex> guard(lock);
            // With parts 0 and 2 done but not 1, the loop stops at 1; the thread that later brings
            // 1 goes on to 2 if no other has taken it.
            if (nextTurn == parts.size() || !parts[nextTurn].done) return;
            turn = nextTurn++;
            firstRow = nextRow;
            offset = nextOffset;
            nextRow += parts[turn].noRows;
            nextOffset += parts[turn].rowBytes;
        }
        Copy(turn, firstRow, offset);
    }
}

void MatrixPartJoin::Copy(size_t partNo, uint64_t firstRow, uint64_t offset) {
    const size_t entryBytes = header.WordBytes() + 8;
    std::string& index = parts[partNo].index;
    uint64_t row = firstRow;
    {
        MatrixReader reader(partFNs[partNo]);
        while (reader.NextRows()) {
            const unsigned char* rows = reader.Row();
            const size_t length = reader.RowLength();
            for (size_t at = 0; at < length; ++row) {
                // Rows are numbered over the whole output, not within the part: if the stride were
                // 100 and firstRow 250, the part's first entry would be for its row 50.
                if (row % MatrixHeader::indexStride == 0) {
                    MatrixRow::PutMer(header, MatrixRow::MerOf(header, rows + at), index);
                    const uint64_t rowOffset = offset + at;
                    index.append(reinterpret_cast<const char*>(&rowOffset), 8);
                }
                at += MatrixRow::Length(header, rows + at, length - at);
            }
            // Through the page cache: a direct write would wait on the disk while the thread could merge.
            output.Writer().WriteCachedAt(rows, length, offset);
            offset += length;
        }
    }
    // The part goes to the disk while the threads merge on; the commit's sync waits only for the last.
    output.Writer().StartWriteback(offset - parts[partNo].rowBytes, parts[partNo].rowBytes);
    // Checked before the removal below, so a part that does not add up keeps its file.
    if (index.size() % entryBytes != 0 || row - firstRow != parts[partNo].noRows)
        throw std::logic_error("MatrixPartJoin: a part's rows differ from its footer");
    std::error_code ignored;
    std::filesystem::remove(partFNs[partNo], ignored);
}

void MatrixPartJoin::Finish() {
    // nextTurn moves on before a copy starts, so this test alone does not show that the copies are
    // over: each PartDone call must have returned before Finish.
    if (nextTurn != parts.size()) throw std::logic_error("MatrixPartJoin: finished before every part");
    std::string tail;
    for (Part& part : parts) {
        tail += part.index;
        part.index.clear();
    }
    tail.append(reinterpret_cast<const char*>(&nextRow), 8);
    tail.append(reinterpret_cast<const char*>(&nextOffset), 8);
    tail.append(MatrixHeader::footerMagic, 8);
    output.Writer().WriteCachedAt(tail.data(), tail.size(), nextOffset);
    output.Commit();
}

} // namespace Varnok

/*
 * Opens a matrix file and hands out its rows by scan, by k-mer range or by single lookup. The
 * constructor checks header, footer and index against each other and the file size. SelectRange
 * picks a starting row from the index and SeekTo empties the buffer there; Next or NextRows then
 * walks the rows, calling Fill when the buffer ends inside one. Throughout, heldFrom + at is the
 * file offset of the current row, and indexOffset is where the rows stop.
 */
#include "table/MatrixReader.h"

#include <algorithm>
#include <cstring>

#include "platform/VarnokError.h"

namespace Varnok {

namespace {
// The rows' buffer, and the reader's own beneath it; a read after a seek (a lookup) starts at
// firstFillBytes and doubles up to the buffer, so that a lookup reads little and a scan reads in large steps.
constexpr size_t bufferBytes = 256 << 10;
constexpr size_t fileBufferBytes = 64 << 10;
constexpr size_t firstFillBytes = 16 << 10;
} // namespace

MatrixReader::MatrixReader(const std::string& fileName) : file(fileName, fileBufferBytes) {
    fileBytes = file.Size();
    const auto damaged = [&](const std::string& cause) {
        return CommonCode::VarnokError(fileName + ": " + cause);
    };
    // The header's length shows only as it is parsed: a prefix is read, larger until it holds the header.
    std::string prefix;
    size_t headerBytes = 0;
    for (size_t want = 1 << 16;; want *= 4) {
        prefix.resize(static_cast<size_t>(std::min<uint64_t>(want, fileBytes)));
        if (!file.ReadExactAt(prefix.data(), prefix.size(), 0)) throw damaged("cannot read the header");
        try {
            header = MatrixHeader::Parse(prefix, fileName, headerBytes);
            break;
        } catch (const CommonCode::VarnokError&) {
            // A parse error is final when the prefix was already the whole file or does not begin
            // with the magic. Otherwise the header may only be cut, and the prefix grows from 64
            // KiB to 256 KiB, then 1 MiB.
            if (prefix.size() == fileBytes || prefix.size() < 8 ||
                prefix.compare(0, 8, MatrixHeader::magic) != 0)
                throw;
        }
    }
    rowsBegin = headerBytes;
    char footer[MatrixHeader::footerSize];
    if (fileBytes < rowsBegin + MatrixHeader::footerSize ||
        !file.ReadExactAt(footer, sizeof footer, fileBytes - sizeof footer) ||
        std::memcmp(footer + 16, MatrixHeader::footerMagic, 8) != 0)
        throw damaged("matrix file cut short (no index at its end)");
    std::memcpy(&noRows, footer, 8);
    std::memcpy(&indexOffset, footer + 8, 8);
    const size_t entryBytes = header.WordBytes() + 8;
    // Rounded up, as a last partial stride has its own entry: with a stride of 4096, 4097 rows
    // need 2 entries.
    const uint64_t noIndex = (noRows + MatrixHeader::indexStride - 1) / MatrixHeader::indexStride;
    // Bounding noIndex by a division comes before noIndex * entryBytes, which a damaged row count
    // could otherwise overflow.
    if (indexOffset < rowsBegin || indexOffset > fileBytes || noIndex > fileBytes / entryBytes ||
        fileBytes - MatrixHeader::footerSize - indexOffset != noIndex * entryBytes ||
        (noRows == 0) != (indexOffset == rowsBegin))
        throw damaged("damaged matrix index");
    std::string bytes(noIndex * entryBytes, '\0');
    if (!file.ReadExactAt(bytes.data(), bytes.size(), indexOffset)) throw damaged("cannot read the index");
    for (uint64_t i = 0; i < noIndex; ++i) {
        const auto* entry = reinterpret_cast<const unsigned char*>(bytes.data()) + i * entryBytes;
        uint64_t offset;
        std::memcpy(&offset, entry + header.WordBytes(), 8);
        const MatrixMer indexMer = MatrixRow::MerOf(header, entry);
        // The binary search in SelectRange depends on k-mers that ascend strictly, and its seeks
        // on offsets that lie within the rows.
        if (offset < rowsBegin || offset >= indexOffset || (i > 0 && !(index.back().first < indexMer)) ||
            (i == 0 && offset != rowsBegin) || (i > 0 && offset <= index.back().second))
            throw damaged("damaged matrix index");
        index.emplace_back(indexMer, offset);
    }
    buffer.resize(bufferBytes);
}

// firstRowNo must be the number of the row at offset, or the count check at the end of the rows
// fails. any is cleared because the first row read here has no predecessor to be compared with.
void MatrixReader::SeekTo(uint64_t offset, uint64_t firstRowNo) {
    rowNo = firstRowNo;
    file.Seek(offset);
    heldFrom = offset;
    held = at = rowLength = 0;
    any = false;
    started = true;
    fillBytes = firstFillBytes;
}

void MatrixReader::SelectRange(MatrixMer from, std::optional<MatrixMer> to) {
    first = from;
    end = to;
    // The entry before the first greater one is the last with a k-mer <= from. With index k-mers
    // 10, 50 and 90, from = 60 gives entry 1, so reading starts at 50 and Next passes the rows
    // below 60; from = 5 gives entry 0.
    const auto after = std::upper_bound(index.begin(), index.end(), from,
                                        [](MatrixMer m, const auto& entry) { return m < entry.first; });
    const size_t entry = after == index.begin() ? 0 : static_cast<size_t>(after - index.begin() - 1);
    SeekTo(index.empty() ? rowsBegin : index[entry].second, entry * uint64_t{MatrixHeader::indexStride});
}

bool MatrixReader::Fill() {
    std::memmove(buffer.data(), buffer.data() + at, held - at);
    held -= at;
    heldFrom += at;
    at = 0;
    // Still full after the move means that one row is longer than the buffer. Without the doubling
    // want would be 0 and the row would be reported as damaged.
    if (held == buffer.size()) buffer.resize(buffer.size() * 2);
    const uint64_t left = indexOffset - (heldFrom + held);
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(left, std::min(fillBytes, buffer.size() - held)));
    fillBytes = std::min(2 * fillBytes, buffer.size());
    if (want == 0) return false;
    if (!file.ReadExact(buffer.data() + held, want))
        throw CommonCode::VarnokError(FileName() + ": matrix file cut short");
    held += want;
    return true;
}

bool MatrixReader::Next() {
    if (!started) SeekTo(rowsBegin, 0);
    at += rowLength;
    rowLength = 0;
    for (;;) {
        // rowNo started from the index entry's row number, so it must equal the footer's count
        // here even after a seek.
        if (heldFrom + at == indexOffset) {
            if (rowNo != noRows) throw CommonCode::VarnokError(FileName() + ": damaged matrix index");
            return false;
        }
        const size_t length = MatrixRow::Length(header, Row(), held - at);
        if (length == MatrixRow::invalid) throw CommonCode::VarnokError(FileName() + ": damaged matrix row");
        if (length == 0) {
            if (!Fill()) throw CommonCode::VarnokError(FileName() + ": damaged matrix row");
            continue;
        }
        if (heldFrom + at + length > indexOffset)
            throw CommonCode::VarnokError(FileName() + ": damaged matrix row");
        const MatrixMer rowMer = MatrixRow::MerOf(header, Row());
        if (any && !(mer < rowMer)) throw CommonCode::VarnokError(FileName() + ": matrix rows out of order");
        mer = rowMer;
        any = true;
        ++rowNo;
        if (rowMer < first) {
            at += length;
            continue;
        }
        if (end && !(rowMer < *end)) return false;
        rowLength = length;
        return true;
    }
}

bool MatrixReader::NextRows() {
    if (!started) SeekTo(rowsBegin, 0);
    at += rowLength;
    rowLength = 0;
    for (;;) {
        if (heldFrom + at == indexOffset) return false;
        size_t span = 0;
        for (;;) {
            const size_t length = MatrixRow::Length(header, Row() + span, held - at - span);
            if (length == MatrixRow::invalid || heldFrom + at + span + length > indexOffset)
                throw CommonCode::VarnokError(FileName() + ": damaged matrix row");
            if (length == 0) break;
            span += length;
            if (heldFrom + at + span == indexOffset) break;
        }
        // A cut row behind the span stays in the buffer; the next call finds nothing whole there
        // and lets Fill move it to the front.
        if (span != 0) {
            rowLength = span;
            return true;
        }
        if (!Fill()) throw CommonCode::VarnokError(FileName() + ": damaged matrix row");
    }
}

bool MatrixReader::Find(MatrixMer wanted, uint32_t* counts) {
    // The range of this one k-mer stays selected afterwards, so a later scan needs its own
    // SelectRange.
    SelectRange(wanted, wanted + 1);
    if (!Next() || mer != wanted) return false;
    Counts(counts);
    return true;
}

} // namespace Varnok

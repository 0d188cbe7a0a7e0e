// The FASTQ and FASTA batch reader through its double buffer, plain and gzipped, against a reference
// parser written from the formats' rules, fed from memory. Input: one option byte, then the file's text.
//   option bits 0     FASTQ (1) or FASTA (0)
//               1     gzip the text (one member, or two cut at the text's middle when bit 2 is set too)
//               3..4  batch size 1, 3, 7 or 1000
//               5..7  buffer size 16, 17, 31, 64, 100, 257, 1000 or 4096
// The input's length picks the batch of FillBatch: at most 8, 13, 64 or 1000 bases, 1, 2, 5 or 1000 pieces,
// windows overlapping by 0, 1, 3 or 7 bases (less than the batch holds).
// Properties: the reader passes over a byte-order mark and blank characters before the first record, which
// must begin as the format says; ReadReads delivers exactly the reference's records, in order, and then
// nothing more; or, when the reference rejects the text, it throws VarnokError and what it delivered before
// is a prefix of the reference's records. FillBatch on a second reader delivers the same records' bases:
// pieces within the batch's bounds, each continuing piece longer than the overlap and starting with the
// previous piece's last overlap bases; joined with the overlaps removed, they give each record's bases (FASTA
// white space kept inside a record may come out as 'N'), or a prefix of them when the text is rejected.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <zlib.h>

#include "FuzzScratch.h"
#include "platform/VarnokError.h"
#include "seqio/BufferedReader.h"
#include "seqio/Compression.h"
#include "seqio/MemorySource.h"
#include "seqio/ReadBatch.h"
#include "seqio/SeqFiles.h"

namespace {

struct Record {
    std::string header, bases, qualHeader, quals;
    bool operator==(const Record&) const = default;
};

struct Expected {
    std::vector<Record> records; // every record the text holds, or those before the first bad one
    bool rejected = false;
};

// Lines end at LF; a last line without LF is a line; one CR before the LF is not part of the line.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// FASTQ: four lines a record ('@' header, bases, '+' line, as many qualities as bases); blank lines (only
// spaces, tabs and CRs) between records and after the last are no record.
Expected ParseFastq(std::string_view text) {
    Expected e;
    size_t start = 0;
    while (start < text.size()) {
        const size_t lf = text.find('\n', start);
        const size_t lineEnd = lf == std::string_view::npos ? text.size() : lf;
        if (text.substr(start, lineEnd - start).find_first_not_of(" \t\r") == std::string_view::npos) {
            start = lineEnd + 1;
            continue;
        }
        // The record's four lines, each ended by LF or by the end of the text.
        std::string_view lines[4];
        size_t pos = start;
        int noLines = 0;
        for (; noLines < 4 && pos < text.size(); ++noLines) {
            size_t lf = text.find('\n', pos);
            size_t end = lf == std::string_view::npos ? text.size() : lf;
            lines[noLines] = text.substr(pos, end - pos);
            if (!lines[noLines].empty() && lines[noLines].back() == '\r') lines[noLines].remove_suffix(1);
            pos = end + 1;
        }
        if (noLines < 4 || lines[0].empty() || lines[0][0] != '@' || lines[2].empty() || lines[2][0] != '+' ||
            lines[1].size() != lines[3].size()) {
            e.rejected = true;
            return e;
        }
        e.records.push_back(
            {std::string(lines[0]), std::string(lines[1]), std::string(lines[2]), std::string(lines[3])});
        start = pos;
    }
    return e;
}

// A line whose last character is a space loses all its trailing white space.
std::string_view TrimFasta(std::string_view line) {
    if (line.empty() || line.back() != ' ') return line;
    size_t n = line.find_last_not_of(" \t\r\n\v\f");
    return n == std::string_view::npos ? std::string_view() : line.substr(0, n + 1);
}

// FASTA: a header line (whatever it holds), then the lines up to the next line starting with '>', joined.
Expected ParseFasta(std::string_view text) {
    Expected e;
    std::vector<std::string_view> lines = Lines(text);
    for (size_t i = 0; i < lines.size();) {
        Record r;
        r.header = TrimFasta(lines[i++]);
        for (; i < lines.size() && !(!lines[i].empty() && lines[i][0] == '>'); ++i)
            r.bases += TrimFasta(lines[i]);
        e.records.push_back(r);
    }
    return e;
}

// To a k-mer any non-base is alike: FillBatch may give white space kept inside a FASTA record as 'N'.
std::string WhiteSpaceAsN(std::string bases) {
    std::replace_if(
        bases.begin(), bases.end(),
        [](char c) { return std::string_view(" \t\r\n\v\f").find(c) != std::string_view::npos; }, 'N');
    return bases;
}

// What the reader's messages call the bytes.
const std::string name = "reads";

struct BatchShape {
    int32_t maxBases, maxPieces, overlap;
};

// The records' bases as FillBatch delivers them, joined piece by piece with the overlaps removed; checks
// the pieces' own properties on the way. threw: the reader threw VarnokError naming the bytes.
std::vector<std::string> ReadThroughBatches(const std::string& fileBytes, CommonCode::ReadFormat format,
                                            size_t bufferSize, const BatchShape& shape, size_t expectedRecords,
                                            bool& threw) {
    std::vector<std::string> joined;
    threw = false;
    try {
        CommonCode::BufferedReader reader(format, std::make_unique<CommonCode::MemorySource>(name, fileBytes),
                                          bufferSize);
        CommonCode::ReadBatch batch(shape.maxBases, shape.maxPieces);
        std::string previousPiece;
        for (;;) {
            const int32_t n = reader.FillBatch(batch, shape.overlap);
            FUZZ_CHECK(n == batch.NoPieces() && n <= shape.maxPieces);
            if (n == 0) break;
            int64_t used = 0;
            for (int32_t i = 0; i < n; ++i) {
                const CommonCode::ReadBatch::Piece& piece = batch.PieceAt(i);
                const std::string_view bases = batch.Bases(i);
                used += piece.length;
                FUZZ_CHECK(piece.length >= 0 && used <= shape.maxBases);
                if (piece.startsRecord) {
                    joined.emplace_back(bases);
                } else {
                    FUZZ_CHECK(!joined.empty());
                    FUZZ_CHECK(piece.length > shape.overlap);
                    const auto overlap = static_cast<size_t>(shape.overlap);
                    FUZZ_CHECK(previousPiece.size() >= overlap);
                    FUZZ_CHECK(bases.substr(0, overlap) ==
                               std::string_view(previousPiece).substr(previousPiece.size() - overlap));
                    joined.back() += bases.substr(overlap);
                }
                previousPiece.assign(bases);
                FUZZ_CHECK(joined.size() <= expectedRecords);
            }
        }
        FUZZ_CHECK(reader.FillBatch(batch, shape.overlap) == 0);
        reader.Close();
    } catch (const CommonCode::VarnokError& error) {
        threw = true;
        FUZZ_CHECK(std::string_view(error.what()).starts_with(name + ": "));
    }
    return joined;
}

std::string Gzip(std::string_view text, int level) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::string out(deflateBound(&z, text.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t option = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool fastq = (option & 1) != 0;
    const bool gzip = (option & 2) != 0;
    const bool twoMembers = (option & 4) != 0;
    static constexpr int32_t batchSizes[] = {1, 3, 7, 1000};
    static constexpr size_t bufferSizes[] = {16, 17, 31, 64, 100, 257, 1000, 4096};
    const int32_t batchSize = batchSizes[(option >> 3) & 3];
    const size_t bufferSize = bufferSizes[option >> 5];

    // Plain text that begins with a codec's magic bytes is decompressed, whatever follows: not this target's
    // case.
    if (!gzip &&
        CommonCode::Compression::Identify(text.data(), text.size()) != CommonCode::CompressionKind::none)
        return 0;
    std::string fileBytes(text);
    if (gzip) {
        const size_t cut = twoMembers ? text.size() / 2 : text.size();
        fileBytes = Gzip(text.substr(0, cut), 1 + static_cast<int>(text.size() % 9));
        if (twoMembers) fileBytes += Gzip(text.substr(cut), 6);
    }
    // The reader starts at the first record, which must begin as the format says.
    const std::string_view records = FuzzSupport::WithoutLeadingNoise(text);
    Expected expected;
    if (!records.empty() && records[0] != (fastq ? '@' : '>'))
        expected.rejected = true;
    else
        expected = fastq ? ParseFastq(records) : ParseFasta(records);

    std::vector<Record> delivered;
    bool threw = false;
    try {
        CommonCode::BufferedReader reader(
            fastq ? CommonCode::ReadFormat::fastq : CommonCode::ReadFormat::fasta,
            std::make_unique<CommonCode::MemorySource>(name, fileBytes), bufferSize);
        std::vector<CommonCode::Sequence> headers(batchSize), seqs(batchSize), qualHeaders(batchSize),
            quals(batchSize);
        for (;;) {
            const int32_t n = reader.ReadReads(batchSize, headers, seqs, &qualHeaders, &quals);
            FUZZ_CHECK(n >= 0 && n <= batchSize);
            for (int32_t i = 0; i < n; ++i)
                delivered.push_back({headers[i].ToString(), seqs[i].ToString(), qualHeaders[i].ToString(),
                                     quals[i].ToString()});
            FUZZ_CHECK(delivered.size() <= expected.records.size());
            if (n < batchSize) break;
        }
        FUZZ_CHECK(reader.ReadReads(batchSize, headers, seqs, nullptr, nullptr) == 0);
        reader.Close();
    } catch (const CommonCode::VarnokError& error) {
        threw = true;
        FUZZ_CHECK(std::string_view(error.what()).starts_with(name + ": "));
    }
    FUZZ_CHECK(threw == expected.rejected);
    if (threw) {
        FUZZ_CHECK(delivered.size() <= expected.records.size());
        FUZZ_CHECK(std::equal(delivered.begin(), delivered.end(), expected.records.begin()));
    } else {
        FUZZ_CHECK(delivered.size() == expected.records.size());
        for (size_t i = 0; i < delivered.size(); ++i)
            FUZZ_CHECK(delivered[i] == expected.records[i]);
    }

    static constexpr int32_t maxBases[] = {8, 13, 64, 1000}, maxPieces[] = {1, 2, 5, 1000},
                             overlaps[] = {0, 1, 3, 7};
    const BatchShape shape{maxBases[size % 4], maxPieces[(size / 4) % 4], overlaps[(size / 16) % 4]};
    bool batchThrew = false;
    const std::vector<std::string> joined = ReadThroughBatches(
        fileBytes, fastq ? CommonCode::ReadFormat::fastq : CommonCode::ReadFormat::fasta, bufferSize,
        shape, expected.records.size(), batchThrew);
    FUZZ_CHECK(batchThrew == expected.rejected);
    FUZZ_CHECK(joined.size() <= expected.records.size());
    if (!batchThrew) FUZZ_CHECK(joined.size() == expected.records.size());
    for (size_t i = 0; i < joined.size(); ++i) {
        const std::string want = fastq ? expected.records[i].bases : WhiteSpaceAsN(expected.records[i].bases);
        const std::string got = fastq ? joined[i] : WhiteSpaceAsN(joined[i]);
        // Only the last record may have been cut short by the fault that stopped the reader.
        if (batchThrew && i + 1 == joined.size())
            FUZZ_CHECK(want.starts_with(got));
        else
            FUZZ_CHECK(got == want);
    }
    return 0;
}

// Batches bounded in bases: the pieces BufferedReader::FillBatch delivers, put back together (each window
// after a record's first dropping the overlap it repeats), give the records the whole-record readers give,
// for FASTA (lines of any length, white space at line ends, CR LF, empty lines) and FASTQ, plain and gzip,
// with batches far smaller than the records; FdTextReader::ReadLinePart and FastaStream on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/ReadSimulator.h"
#include "kmer/kMers.h"
#include "seqio/BufferedReader.h"
#include "seqio/FdTextReader.h"
#include "seqio/ReadBatch.h"
#include "seqio/SeqFiles.h"
#include "seqio/SeqTestFiles.h"

using CommonCode::BufferedReader;
using CommonCode::FdTextReader;
using CommonCode::ReadBatch;
using CommonCode::SeqFiles;

namespace {

// Every non-base as 'N': to a k-mer they are alike, and the streamed FASTA may deliver white space so.
std::string Normalised(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (CommonCode::kMers::baseCodes[static_cast<uint8_t>(c)] < 0) c = 'N';
    return out;
}

using TestSupport::InMemory;

// The records of a file holding bytes as the whole-record reader sees them.
std::vector<std::string> WholeRecords(const std::string& bytes, CommonCode::ReadFormat format) {
    FdTextReader reads(InMemory("reads", bytes));
    std::vector<std::string> records;
    while (std::optional<std::string> r = SeqFiles::ReadRead(reads, format))
        records.push_back(Normalised(*r));
    return records;
}

// The records put back together from the pieces of batches of maxBases, checking the pieces' bounds.
std::vector<std::string> FromBatches(const std::string& bytes, CommonCode::ReadFormat format, int32_t maxBases,
                                     int32_t overlap, int32_t maxPieces = 1000) {
    BufferedReader reader(format, InMemory("reads", bytes));
    ReadBatch batch(maxBases, maxPieces);
    std::vector<std::string> records;
    while (reader.FillBatch(batch, overlap) > 0) {
        EXPECT_LE(batch.Used(), maxBases);
        EXPECT_LE(batch.NoPieces(), maxPieces);
        for (int32_t p = 0; p < batch.NoPieces(); ++p) {
            const std::string_view piece = batch.Bases(p);
            if (batch.PieceAt(p).startsRecord) {
                records.emplace_back(Normalised(piece));
                continue;
            }
            if (records.empty() || records.back().size() < static_cast<size_t>(overlap)) {
                ADD_FAILURE() << "a window with no record before it";
                return records;
            }
            EXPECT_GT(piece.size(), static_cast<size_t>(overlap)) << "a window of no k-mer position";
            std::string& record = records.back();
            EXPECT_EQ(record.substr(record.size() - static_cast<size_t>(overlap)),
                      Normalised(piece.substr(0, static_cast<size_t>(overlap))))
                << "a window must repeat the last bases of the one before";
            record += Normalised(piece.substr(static_cast<size_t>(overlap)));
        }
    }
    EXPECT_EQ(reader.FillBatch(batch, overlap), 0) << "and nothing from then on";
    return records;
}

std::string LongFasta(TestSupport::ReadSimulator& sim, bool crlf) {
    const std::string eol = crlf ? "\r\n" : "\n";
    std::string text;
    const size_t lengths[] = {0, 1, 30, 31, 32, 700, 2500, 5};
    const size_t widths[] = {7, 60, 100000};
    int r = 0;
    for (size_t length : lengths) {
        std::string bases = sim.RandomBases(length);
        for (size_t i = 3; i < bases.size(); i += 97)
            bases[i] = 'N';
        text += ">r" + std::to_string(r) + " a header" + eol;
        const size_t width = widths[r % 3];
        for (size_t i = 0; i < bases.size(); i += width) {
            text += bases.substr(i, width);
            // Trailing white space: trimmed whole when the line ends in a space, kept otherwise.
            if (i % 3 == 0) text += "  \t ";
            if (i % 5 == 1) text += " \t";
            if (i % 7 == 2) text += eol; // an empty line
            text += eol;
        }
        ++r;
    }
    text += ">last" + eol + "AC GT\tAC" + eol + "   " + eol + "\t" + eol + "acgtNNacgt"; // no line end
    return text;
}

TEST(ReadBatchTest, FastaPiecesGiveTheWholeRecords) {
    TestSupport::ReadSimulator sim(7);
    for (bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CR LF" : "LF");
        const std::string text = LongFasta(sim, crlf);
        const std::string gz = TestSupport::SeqTestDir::Gzip(text.substr(0, 1000)) +
                               TestSupport::SeqTestDir::Gzip(text.substr(1000));
        for (const bool packed : {false, true}) {
            const std::string& bytes = packed ? gz : text;
            const std::vector<std::string> whole = WholeRecords(bytes, CommonCode::ReadFormat::fasta);
            ASSERT_EQ(whole.size(), 9u);
            struct Case {
                int32_t maxBases, overlap, maxPieces;
            } cases[] = {{2, 0, 1000}, {2, 1, 1000}, {5, 4, 1000},     {31, 30, 1000},
                         {40, 30, 3},  {64, 0, 1},   {1000, 24, 1000}, {1 << 18, 30, 1000}};
            for (const Case& c : cases)
                EXPECT_EQ(FromBatches(bytes, CommonCode::ReadFormat::fasta, c.maxBases, c.overlap, c.maxPieces),
                          whole)
                    << (packed ? "gzip" : "plain") << ": batch " << c.maxBases << ", overlap " << c.overlap
                    << ", pieces " << c.maxPieces;
        }
    }
}

TEST(ReadBatchTest, FastqPiecesGiveTheWholeRecords) {
    TestSupport::ReadSimulator sim(8);
    std::string text;
    for (size_t length : {150, 0, 1, 31, 2000, 32, 3000000, 7}) {
        const std::string bases = sim.RandomBases(length);
        // Blank lines between some records are passed over by both readers.
        text += "@r\n" + bases + "\n+\n" + std::string(length, 'I') + (length % 2 ? "\n\n \r\n" : "\n");
    }
    const std::string gz = TestSupport::SeqTestDir::Gzip(text);
    for (const bool packed : {false, true}) {
        const std::string& bytes = packed ? gz : text;
        const std::vector<std::string> whole = WholeRecords(bytes, CommonCode::ReadFormat::fastq);
        ASSERT_EQ(whole.size(), 8u);
        for (auto [maxBases, overlap] : {std::pair{2, 1}, {31, 30}, {100, 24}, {1 << 18, 30}})
            EXPECT_EQ(FromBatches(bytes, CommonCode::ReadFormat::fastq, maxBases, overlap), whole)
                << (packed ? "gzip" : "plain") << ": batch " << maxBases << ", overlap " << overlap;
    }
}

TEST(ReadBatchTest, ReadLinePartGivesTheLinesInBoundedParts) {
    const std::string text = "abc\r\nabcd\n\r\n" + std::string(200000, 'x') + "\r\ntail\r";
    for (size_t maxLength : {1, 2, 3, 4, 5, 70000}) {
        FdTextReader lines(InMemory("lines.txt", text));
        std::vector<std::string> got;
        std::string line;
        std::string_view part;
        bool ended = false;
        while (lines.ReadLinePart(maxLength, part, ended)) {
            EXPECT_LE(part.size(), maxLength);
            line += part;
            if (ended) {
                got.push_back(line);
                line.clear();
            }
        }
        EXPECT_TRUE(line.empty());
        const std::vector<std::string> expected = {"abc", "abcd", "", std::string(200000, 'x'), "tail"};
        EXPECT_EQ(got, expected) << "parts of " << maxLength;
    }
}

} // namespace

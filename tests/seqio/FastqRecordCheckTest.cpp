/*
 * Checks which fault is reported for a malformed FASTQ record, and in what words. The first test
 * hands FastqRecordCheck the pieces of one record; the second feeds whole texts to FdTextReader
 * through SeqFiles::ReadReads and to BufferedReader, and wants the same message from both. The
 * helpers turn a thrown VarnokError into its text and a normal end into "no error", so that a case
 * is one string comparison.
 */
#include "seqio/FastqRecordCheck.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/VarnokError.h"
#include "seqio/BufferedReader.h"
#include "seqio/FdTextReader.h"
#include "seqio/SeqFiles.h"
#include "seqio/SeqTestFiles.h"

using namespace CommonCode;

namespace {

// The file name and record number 7 are fixed here, which is why the expected messages begin with
// "r.fq: record 7: ". Only VarnokError is caught, so an exception of another kind still fails the
// test.
std::string CheckMessage(const FastqRecordLines& lines) {
    try {
        FastqRecordCheck::Check("r.fq", 7, lines);
    } catch (const VarnokError& e) {
        return e.what();
    }
    return "no error";
}

// The first error each reader meets in the whole text, or "no error".
std::string LineReaderError(const std::string& text) {
    try {
        FdTextReader reads(TestSupport::InMemory("case.fq", text));
        std::vector<Sequence> headers(4), seqs(4);
        // Reads until a batch comes back with no records; the vectors have four entries to match
        // the batch size of 4.
        while (SeqFiles::ReadReads(4, reads, CommonCode::ReadFormat::fastq, headers, seqs, nullptr, nullptr) > 0) {
        }
    } catch (const VarnokError& e) {
        return e.what();
    }
    return "no error";
}

std::string BufferedReaderError(const std::string& text) {
    try {
        BufferedReader reader(CommonCode::ReadFormat::fastq, TestSupport::InMemory("case.fq", text));
        std::vector<Sequence> headers(4), seqs(4);
        while (reader.ReadReads(4, headers, seqs, nullptr, nullptr) > 0) {
        }
    } catch (const VarnokError& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST(FastqRecordCheckTest, FirstFaultInLineOrder) {
    struct Case {
        const char* name;
        // In order: header line, sequence length, third line, quality length, and how many of the
        // record's four lines were there.
        FastqRecordLines lines;
        std::string message; // after "r.fq: record 7: "
    };
    // Where two faults meet, the earlier line wins: {"r", 4, "", 0, 2} has a bad header and also
    // ends after two lines, and the header is reported. The line count tells an absent line from
    // an empty one: an empty third line with a count of 2 means the file ended, with a count of 4
    // it means the '+' is lacking.
    const Case cases[] = {
        {"well formed", {"@r", 4, "+", 4, 4}, ""},
        {"well formed, named again", {"@r", 0, "+r", 0, 4}, ""},
        {"header", {">r", 4, "+", 4, 4}, "header does not start with '@'"},
        {"empty header", {"", 4, "+", 4, 4}, "header does not start with '@'"},
        {"header before the end", {"r", 4, "", 0, 2}, "header does not start with '@'"},
        {"header line alone", {"@r", 0, "", 0, 1}, "file ends inside the record"},
        {"no third line", {"@r", 4, "", 0, 2}, "file ends inside the record"},
        {"third line", {"@r", 4, "-", 4, 4}, "third line does not start with '+'"},
        {"empty third line", {"@r", 4, "", 4, 4}, "third line does not start with '+'"},
        {"third line before the end", {"@r", 4, "-", 0, 3}, "third line does not start with '+'"},
        {"no quality line", {"@r", 4, "+", 0, 3}, "file ends inside the record"},
        {"short qualities", {"@r", 4, "+", 3, 4}, "quality length 3 differs from sequence length 4"},
        {"long qualities", {"@r", 0, "+", 1, 4}, "quality length 1 differs from sequence length 0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckMessage(c.lines), c.message.empty() ? "no error" : "r.fq: record 7: " + c.message)
            << c.name;
    EXPECT_THROW(FastqRecordCheck::EndsInside("r.fq", 7), VarnokError);
}

TEST(FastqRecordCheckTest, BothReadersReportTheSameFault) {
    struct Case {
        const char* name;
        const char* contents;
        const char* message; // after "<file>: "
    };
    // In the CR LF case the lengths are 1 and 2; counting the CR would make them 2 and 3. In the
    // empty bases case record 1 has no bases, yet reading must go on to find the fault in record
    // 2.
    const Case cases[] = {
        {"well formed", "@r1\nAC\n+\nII\n@r2\nACG\n+r2\nIII\n", nullptr},
        {"header", "@r1\nAC\n+\nII\nr2\nAC\n+\nII\n", "record 2: header does not start with '@'"},
        {"third line", "@r1\nAC\n-\nII\n", "record 1: third line does not start with '+'"},
        {"quality length", "@r1\nAC\n+\nII\n@r2\nACG\n+\nII\n",
         "record 2: quality length 2 differs from sequence length 3"},
        {"CR LF line ends", "@r1\r\nAC\r\n+\r\nI\r\n",
         "record 1: quality length 1 differs from sequence length 2"},
        {"ends after the bases", "@r1\nAC\n+\nII\n@r2\nAC\n", "record 2: file ends inside the record"},
        // A last line without its line end is a whole line.
        {"short last line", "@r1\nAC\n+\nII\n@r2\nAC\n+\nI",
         "record 2: quality length 1 differs from sequence length 2"},
        // Blank lines between records are passed over; records are numbered without them.
        {"blank lines between", "\n@r1\nAC\n+\nII\n\n \t\r\n\r\n@r2\nAC\n+\nII\n\n", nullptr},
        {"blank lines, then a bad header", "@r1\nAC\n+\nII\n\n\nr2\nAC\n+\nII\n",
         "record 2: header does not start with '@'"},
        {"blank lines, then a short record", "@r1\nAC\n+\nII\n \n\n@r2\nAC\n",
         "record 2: file ends inside the record"},
        // A record's own empty lines are not blank lines between records.
        {"empty bases", "@r1\n\n+\n\n\n@r2\nA\n+\n\n",
         "record 2: quality length 0 differs from sequence length 1"},
    };
    for (const Case& c : cases) {
        // A null message stands for a text that both readers take to its end without an error.
        const std::string expected = c.message == nullptr ? "no error" : std::string("case.fq: ") + c.message;
        EXPECT_EQ(LineReaderError(c.contents), expected) << c.name;
        EXPECT_EQ(BufferedReaderError(c.contents), expected) << c.name;
    }
}

/*
 * Checks the whole-record reading of SeqFiles over texts held in memory. FASTA cases cover joining
 * and trimming lines, plain and gzipped, and a record of millions of bases; FASTQ cases cover the
 * text and Sequence forms of ReadRead and the messages for malformed records. A reader keeps its
 * place between calls, so several tests make a series of calls on one reader in which each result
 * depends on those before it.
 */
#include "seqio/SeqFiles.h"

#include <gtest/gtest.h>

#include "platform/VarnokError.h"
#include "seqio/SeqTestFiles.h"

using CommonCode::FdTextReader;
using CommonCode::SeqFiles;
using CommonCode::Sequence;
using CommonCode::VarnokError;
using TestSupport::InMemory;

namespace {

// The defaulted comparison is what lets EXPECT_EQ compare whole vectors of records.
struct Record {
    std::string header, bases;
    bool operator==(const Record&) const = default;
};

std::vector<Record> ReadAllFasta(std::unique_ptr<CommonCode::ByteSource> source) {
    FdTextReader reads(std::move(source));
    std::vector<Record> records;
    std::string header;
    // The loop ends on an optional without a value, not on an empty string, so a record with a
    // header and no bases is kept, as the emptyRecords case needs.
    while (auto bases = SeqFiles::ReadRead(reads, CommonCode::ReadFormat::fasta, header))
        records.push_back({header, *bases});
    return records;
}

struct FastaCase {
    const char* name;
    std::string contents;
    std::vector<Record> expected;
};

// Trailing spaces take all trailing white space with them on every line, the first sequence line included; a
// trailing tab alone stays; blank lines add nothing; CR LF is a line end.
const FastaCase fastaCases[] = {
    {"multiline", ">a\nACG\nTTA\n\nGG\n>b\nCC\n", {{">a", "ACGTTAGG"}, {">b", "CC"}}},
    {"trimEveryLine", ">a desc  \nACG \t \nTT  \nA\t\n", {{">a desc", "ACGTTA\t"}}},
    {"crlf", ">a\r\nAC\r\nGT\r\n>b\r\nT", {{">a", "ACGT"}, {">b", "T"}}},
    {"emptyRecords", ">a\n>b\n\n>c\nA\n>d", {{">a", ""}, {">b", ""}, {">c", "A"}, {">d", ""}}},
    {"emptyHeader", ">\nAC\n", {{">", "AC"}}},
    {"noFinalLF", ">a\nAC\nGT", {{">a", "ACGT"}}},
    {"empty", "", {}},
};

TEST(SeqFilesRead, FastaJoiningAndTrimming) {
    for (const auto& c : fastaCases) {
        SCOPED_TRACE(c.name);
        // In trimEveryLine the sequence lines "ACG \t ", "TT  " and "A\t" become "ACG", "TT" and
        // "A\t", which join to "ACGTTA\t": the last ends in a tab, not a space, and so keeps it.
        EXPECT_EQ(ReadAllFasta(InMemory("r.fa", c.contents)), c.expected);
        EXPECT_EQ(ReadAllFasta(InMemory("r.fa.gz", TestSupport::SeqTestDir::Gzip(c.contents))), c.expected);
    }
}

TEST(SeqFilesRead, FastaRecordLongerThanTheLineBuffer) {
    std::string bases;
    std::string text = ">chr\n";
    for (int i = 0; i < 40000; ++i) {
        // Each line repeats one letter and the next line uses another, so a line lost, doubled or
        // out of place changes the joined bases.
        std::string line(60, "ACGT"[i % 4]);
        bases += line;
        text += line + "\n";
    }
    std::string longLine(300000, 'G'); // one line several times the reader's buffer
    text += longLine + "\n>next\nA\n";
    bases += longLine;
    // The record has 40000 * 60 + 300000 = 2700000 bases. The short record after it shows that the
    // reader still finds the next header after the long line.
    EXPECT_EQ(ReadAllFasta(InMemory("chr.fa", text)), (std::vector<Record>{{">chr", bases}, {">next", "A"}}));
}

TEST(SeqFilesRead, FastaWithoutQualityFileHasNullQualities) {
    FdTextReader reads(InMemory("r.fa", ">a\nACG\n"));
    std::string header;
    // Filled beforehand to show that the call resets both, rather than leaving them as they were.
    std::optional<std::string> qualHeader = "stale", qual = "stale";
    EXPECT_EQ(SeqFiles::ReadRead(reads, CommonCode::ReadFormat::fasta, header, qualHeader, qual), "ACG");
    EXPECT_EQ(header, ">a");
    EXPECT_EQ(qualHeader, std::nullopt);
    EXPECT_EQ(qual, std::nullopt);
}

TEST(SeqFilesRead, FastqTextFormsAndSequenceForm) {
    // The third record has empty bases and qualities, and the last line feed is a blank line after
    // it.
    FdTextReader reads(InMemory("r.fq", "@r1\nACGT\n+r1\nIIII\n@r2\nGG\n+\n##\n@r3\n\n+\n\n\n"));
    std::string header;
    std::optional<std::string> qualHeader, qual;
    EXPECT_EQ(SeqFiles::ReadRead(reads, CommonCode::ReadFormat::fastq, header, qualHeader, qual), "ACGT");
    EXPECT_EQ(header, "@r1");
    EXPECT_EQ(qualHeader, "+r1");
    EXPECT_EQ(qual, "IIII");
    // Made with 2, although the header "@r2" has three characters and must still come back whole.
    Sequence h(2), r(2), qh(2), q(2);
    EXPECT_TRUE(SeqFiles::ReadRead(reads, CommonCode::ReadFormat::fastq, h, r, qh, q));
    EXPECT_EQ(h.ToString() + r.ToString() + qh.ToString() + q.ToString(), "@r2GG+##");
    // In this form false means either an empty read or the end of the file. The header tells them
    // apart: "@r3" here, nothing after the next call.
    EXPECT_FALSE(SeqFiles::ReadRead(reads, CommonCode::ReadFormat::fastq, h, r, qh, q)); // empty read
    EXPECT_EQ(h.ToString(), "@r3");
    EXPECT_FALSE(SeqFiles::ReadRead(reads, CommonCode::ReadFormat::fastq, h, r, qh, q)); // end of file
    // At the end the four sequences are emptied, so nothing of the previous record is left in
    // them.
    EXPECT_EQ(h.Length + r.Length + qh.Length + q.Length, 0);
}

TEST(SeqFilesRead, UnknownFormatReadsNothing) {
    FdTextReader reads(InMemory("r.txt", "ACGT\n"));
    std::string header = "x";
    EXPECT_EQ(SeqFiles::ReadRead(reads, CommonCode::ReadFormat::unknown, header), std::nullopt);
    // The header is cleared even though no record was read.
    EXPECT_EQ(header, "");
}

TEST(SeqFilesRead, ReadReadsFillsBatchesAndLeavesTheRest) {
    FdTextReader reads(InMemory("r.fa", ">a\nA\n>b\nCC\n>c\nGGG\n"));
    std::vector<Sequence> headers(2, Sequence(1)), seqs(2, Sequence(1));
    EXPECT_EQ(SeqFiles::ReadReads(2, reads, CommonCode::ReadFormat::fasta, headers, seqs, nullptr, nullptr), 2);
    EXPECT_EQ(seqs[1].ToString(), "CC");
    // One record is left for a batch of two, so the return value, not the size of the vectors,
    // tells how many entries are new.
    EXPECT_EQ(SeqFiles::ReadReads(2, reads, CommonCode::ReadFormat::fasta, headers, seqs, nullptr, nullptr), 1);
    EXPECT_EQ(headers[0].ToString(), ">c");
    EXPECT_EQ(seqs[0].ToString(), "GGG");
    EXPECT_EQ(seqs[1].ToString(), "CC"); // beyond the count: as it was
    EXPECT_EQ(SeqFiles::ReadReads(2, reads, CommonCode::ReadFormat::fasta, headers, seqs, nullptr, nullptr), 0);
}

struct MalformedCase {
    const char* name;
    const char* contents;
    const char* message; // after "<file>: "
};

// Blank lines do not count towards the record number: in the last case the bad header is still in
// record 2.
const MalformedCase malformedCases[] = {
    {"badHeader", "@r1\nAC\n+\nII\nr2\nAC\n+\nII\n", "record 2: header does not start with '@'"},
    {"badPlus", "@r1\nAC\n-\nII\n", "record 1: third line does not start with '+'"},
    {"qualLength", "@r1\nAC\n+\nII\n@r2\nACG\n+\nII\n",
     "record 2: quality length 2 differs from sequence length 3"},
    {"endsInRecord", "@r1\nAC\n+\nII\n@r2\nAC\n", "record 2: file ends inside the record"},
    {"blankLinesThenBadHeader", "@r1\nAC\n+\nII\n\n \nr2\nAC\n+\nII\n",
     "record 2: header does not start with '@'"},
};

TEST(SeqFilesRead, MalformedFastqNamesFileAndRecord) {
    for (const auto& c : malformedCases) {
        SCOPED_TRACE(c.name);
        FdTextReader reads(InMemory("bad.fq", c.contents));
        // Ten entries are more than the records of any case, so a single call reaches the fault.
        // The good record before it does not make the call return a count instead of throwing.
        std::vector<Sequence> headers(10), seqs(10);
        try {
            SeqFiles::ReadReads(10, reads, CommonCode::ReadFormat::fastq, headers, seqs, nullptr, nullptr);
            // FAIL leaves the test function at once, so the cases after this one are not run; the
            // trace names the one that stopped it.
            FAIL() << "no error";
        } catch (const VarnokError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("bad.fq: ") + c.message);
        }
    }
}

} // namespace

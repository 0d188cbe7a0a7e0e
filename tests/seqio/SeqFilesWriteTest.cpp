/*
 * Checks what SeqFiles writes, byte by byte, and several helpers that work on files and paths. The
 * writing tests send records through a BinaryWriter, close it and compare the file's contents read
 * back by Slurp; one also feeds the written qualities to the quality reader to show that both
 * sides agree. The helper tests cover guessing the FASTQ quality offset, finding the line end in
 * use, splitting a path and preparing an output directory.
 */
#include "seqio/SeqFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "seqio/SeqTestFiles.h"

using CommonCode::BinaryWriter;
using CommonCode::FdTextReader;
using CommonCode::SeqFiles;
using CommonCode::Sequence;

namespace {

// Opened in binary mode so that line ends arrive unchanged. A file that cannot be opened gives an
// empty string, which then fails the comparison.
std::string Slurp(const std::string& fn) {
    std::ifstream in(fn, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A final line end does not start another line, so "AC\n" gives one length and an empty text gives
// none.
std::vector<size_t> LineLengths(const std::string& text) {
    std::vector<size_t> lengths;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lengths.push_back(line.size());
    return lengths;
}

TEST(SeqFilesWrite, FastaLineWidthsAndLengthTag) {
    TestSupport::SeqTestDir dir;
    // 130 bases fill two lines of 60 and leave 10. A read of exactly 60 gets no empty line after
    // it, and an empty read has no sequence line at all.
    struct Case {
        size_t bases;
        std::vector<size_t> lines; // after the header line
    } cases[] = {{130, {60, 60, 10}}, {60, {60}}, {61, {60, 1}}, {0, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bases);
        std::string fn = dir.Path("w.fa");
        BinaryWriter out(fn, BinaryWriter::Mode::Replace);
        std::string bases(c.bases, 'A');
        // The tag's 999 is wrong for every case; the writer must replace it with the real number
        // of bases.
        SeqFiles::WriteRead(&out, ">r7 length=999", bases, SeqFiles::formatFasta);
        out.Close();
        std::string text = Slurp(fn);
        std::string header = ">r7 length=" + std::to_string(c.bases);
        ASSERT_EQ(text.substr(0, header.size() + 1), header + "\n");
        std::vector<size_t> lines = LineLengths(text.substr(header.size() + 1));
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(SeqFilesWrite, HeaderWithoutTagOrTagAtStartIsWrittenUnchanged) {
    TestSupport::SeqTestDir dir;
    std::string fn = dir.Path("w.fa");
    BinaryWriter out(fn, BinaryWriter::Mode::Replace);
    SeqFiles::WriteRead(&out, ">plain", "AC", SeqFiles::formatFasta);
    // The tag stands at the very start of this header, so it is left at 5 although the read has 2
    // bases.
    SeqFiles::WriteRead(&out, " length=5", "AC", SeqFiles::formatFasta);
    // Without a header no header line is written, not even an empty one.
    SeqFiles::WriteRead(&out, std::nullopt, "GG", SeqFiles::formatFasta);
    // A null writer is accepted and nothing is written.
    SeqFiles::WriteRead(nullptr, ">ignored", "AC", SeqFiles::formatFasta);
    out.Close();
    EXPECT_EQ(Slurp(fn), ">plain\nAC\n length=5\nAC\nGG\n");
}

TEST(SeqFilesWrite, FastaQualityValuesTwentyPerLineAndReadBack) {
    TestSupport::SeqTestDir dir;
    std::string quals;
    // Gives the 45 values 2 to 46, all different, so a value lost or moved at a line change would
    // show.
    for (int i = 0; i < 45; ++i)
        quals += static_cast<char>(i + 2);
    std::string fn = dir.Path("w.qual");
    BinaryWriter out(fn, BinaryWriter::Mode::Replace);
    SeqFiles::WriteQual(&out, ">q length=1", quals, SeqFiles::formatFasta);
    out.Close();
    std::string text = Slurp(fn);
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, ">q length=45");
    std::vector<size_t> counts;
    while (std::getline(in, line)) {
        EXPECT_EQ(line.back(), ' ');
        // Each value is followed by a space, the last on a line included, so counting spaces
        // counts values: 45 is 20 + 20 + 5.
        counts.push_back(static_cast<size_t>(std::count(line.begin(), line.end(), ' ')));
    }
    EXPECT_EQ(counts, (std::vector<size_t>{20, 20, 5}));
    // What the writer wrote, the quality reader reads back as the same canonical values.
    FdTextReader reads(dir.Write("w.fa", ">q\n" + std::string(45, 'A') + "\n"));
    FdTextReader qualReader(fn);
    std::string header;
    std::optional<std::string> qualHeader, readBack;
    SeqFiles::ReadRead(reads, &qualReader, SeqFiles::formatFasta, header, qualHeader, readBack);
    EXPECT_EQ(readBack, quals);
}

TEST(SeqFilesWrite, FastqFourLinesAndSplitQualityFile) {
    TestSupport::SeqTestDir dir;
    std::string fq = dir.Path("w.fq"), fa = dir.Path("w.fa"), qual = dir.Path("w.qual");
    {
        BinaryWriter out(fq, BinaryWriter::Mode::Replace);
        SeqFiles::WriteRead(&out, "@r", "ACGT", "+", "IIII", SeqFiles::formatFastq);
        Sequence h(std::string_view("@s")), r(std::string_view("GG")), qh(std::string_view("+s")),
            q(std::string_view("##"));
        // The Sequence form appends to the same writer after the text form and gives the same
        // layout.
        SeqFiles::WriteRead(&out, h, r, qh, q, SeqFiles::formatFastq);
        out.Close();
    }
    EXPECT_EQ(Slurp(fq), "@r\nACGT\n+\nIIII\n@s\nGG\n+s\n##\n");
    {
        BinaryWriter reads(fa, BinaryWriter::Mode::Replace), quals(qual, BinaryWriter::Mode::Replace);
        // With two writers the bases go to the first and the qualities to the second, as decimal
        // numbers instead of characters.
        SeqFiles::WriteRead(&reads, &quals, ">r", "ACG", ">r", std::string({30, 40, 7}),
                            SeqFiles::formatFasta);
        reads.Close();
        quals.Close();
    }
    EXPECT_EQ(Slurp(fa), ">r\nACG\n");
    EXPECT_EQ(Slurp(qual), ">r\n30 40 7 \n");
}

TEST(SeqFilesHelpers, QualityOffsetAndFullHeaders) {
    TestSupport::SeqTestDir dir;
    // Builds n records of four bases whose qualities are 'h', except for the very last character
    // of the last record. That one low character decides the offset, and n decides whether it is
    // found.
    auto records = [](int n, const std::string& plus, char low) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += "@r\nACGT\n" + plus + "\n" + std::string(3, 'h') + (i == n - 1 ? low : 'h') + "\n";
        return text;
    };
    // A quality below '@', which is 64, within the first 100 records means offset 33; otherwise it
    // is 64. '@' itself is not below. The header flag is true for "+r" and false for a bare "+"; a
    // file without records gives true.
    struct Case {
        std::string contents;
        int32_t offset;
        bool fullQualHeader;
    } cases[] = {
        {records(150, "+r", '@'), 64, true},
        {records(150, "+", '?'), 64, false}, // below '@' in record 150: beyond the first 100
        {records(100, "+r", '?'), 33, true}, // in record 100: counted
        {records(3, "+r", '5'), 33, true},   // short file
        {"@r\nACGT\n+\n", 64, false},        // ends inside a record
        {"", 64, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents.substr(0, 20));
        // Starts as the opposite of the expected flag, so a call that does not set it fails.
        bool full = !c.fullQualHeader;
        EXPECT_EQ(SeqFiles::ResolveFastqQualAmbiguity(dir.Write("q.fq", c.contents), full), c.offset);
        EXPECT_EQ(full, c.fullQualHeader);
    }
}

TEST(SeqFilesHelpers, LineEndConvention) {
    TestSupport::SeqTestDir dir;
    EXPECT_EQ(SeqFiles::LFConvention(dir.Write("a", ">a\r\nAC\r\n")), "\r\n");
    // The first line end decides, even when a later one differs.
    EXPECT_EQ(SeqFiles::LFConvention(dir.Write("b", ">a\nAC\r\n")), "\n");
    EXPECT_EQ(SeqFiles::LFConvention(dir.Write("c", ">a\rAC")), "\r\n"); // no LF: the scan stops at the end
    EXPECT_EQ(SeqFiles::LFConvention(dir.Write("d", "")), "\n");
    EXPECT_EQ(SeqFiles::LFConvention(dir.WriteGzip("e", {">a\r\n"})), "\r\n");
}

TEST(SeqFilesHelpers, SplitFileName) {
    std::string dirPart, fnPart;
    SeqFiles::SplitFileName("reads.fq", dirPart, fnPart);
    // A bare file name is given the current directory as its directory part.
    EXPECT_EQ(dirPart, std::filesystem::current_path().string());
    EXPECT_EQ(fnPart, "reads.fq");
    SeqFiles::SplitFileName("/data/run1/reads.fq", dirPart, fnPart);
    EXPECT_EQ(dirPart, "/data/run1");
    EXPECT_EQ(fnPart, "reads.fq");
    // With a trailing slash the whole path is the directory, and the file part is empty.
    SeqFiles::SplitFileName("out/", dirPart, fnPart);
    EXPECT_EQ(dirPart, "out");
    EXPECT_EQ(fnPart, "");
}

TEST(SeqFilesHelpers, ValidateOutputDir) {
    TestSupport::SeqTestDir dir;
    // None of the three levels exists yet, so the call has to create the whole chain.
    std::string nested = dir.Path("a/b/c/");
    EXPECT_TRUE(SeqFiles::ValidateOutputDir(nested));
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    EXPECT_TRUE(std::filesystem::is_empty(nested)); // the test file is gone
    EXPECT_FALSE(SeqFiles::ValidateOutputDir(""));
    EXPECT_FALSE(SeqFiles::ValidateOutputDir(dir.Write("plainfile", "x")));
    // Relies on the line before, which wrote the plain file: a directory cannot be created beneath
    // it.
    EXPECT_FALSE(SeqFiles::ValidateOutputDir(dir.Path("plainfile") + "/sub"));
}

} // namespace

#include "seqio/SeqFiles.h"

#include <gtest/gtest.h>

#include "platform/VarnokError.h"
#include "seqio/SeqTestFiles.h"

using CommonCode::SeqFiles;
using CommonCode::VarnokError;

namespace {

struct FormatCase {
    const char* contents;
    CommonCode::ReadFormat expected;
};

constexpr CommonCode::ReadFormat U = CommonCode::ReadFormat::unknown, A = CommonCode::ReadFormat::fasta,
                                 Q = CommonCode::ReadFormat::fastq;

const FormatCase formatCases[] = {
    {"@r1\nACGT\n+\nIIII\n", Q},
    {">r1\nACGT\n", A},
    {"ACGT\n", U},
    {"", U},
    {"@", Q},
    {">", A},
    {"+\n", U},
    // What comes before the first record is passed over: blank lines, a UTF-8 byte-order mark before them.
    {"\n>r1\nACGT\n", A},
    {"\r\n \t\n@r1\nA\n+\nI\n", Q},
    {"\xEF\xBB\xBF>r1\nACGT\n", A},
    {"\xEF\xBB\xBF\n\n@r", Q},
    {"\xEF\xBB\xBF", U},
    {"\xEF\xBB", U},
    {"\n\n", U},
    {"\xEF\xBB>", U},
};

TEST(SeqFilesFormat, FirstCharacterDecidesPlainAndGzip) {
    TestSupport::SeqTestDir dir;
    for (const auto& c : formatCases) {
        SCOPED_TRACE(std::string("contents: ") + c.contents);
        EXPECT_EQ(SeqFiles::DetermineFileFormat(dir.Write("plain", c.contents)), c.expected);
        // Gzip is recognised by its magic bytes, whatever the name; the first decompressed character counts.
        EXPECT_EQ(SeqFiles::DetermineFileFormat(dir.WriteGzip("packed.txt", {c.contents})), c.expected);
    }
}

TEST(SeqFilesFormat, MissingFileThrowsNamingIt) {
    TestSupport::SeqTestDir dir;
    std::string fn = dir.Path("absent.fq");
    try {
        SeqFiles::DetermineFileFormat(fn);
        FAIL() << "no error for a missing file";
    } catch (const VarnokError& e) {
        EXPECT_NE(std::string(e.what()).find(fn), std::string::npos) << e.what();
    }
}

} // namespace

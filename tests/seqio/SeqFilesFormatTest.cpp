#include "seqio/SeqFiles.h"

#include <gtest/gtest.h>

#include "platform/VarnokError.h"
#include "seqio/SeqTestFiles.h"

using CommonCode::SeqFiles;
using CommonCode::VarnokError;

namespace {

struct FormatCase {
    const char* contents;
    int32_t expected;
};

const FormatCase formatCases[] = {
    {"@r1\nACGT\n+\nIIII\n", 2},
    {">r1\nACGT\n", 1},
    {"ACGT\n", 0},
    {"", 0},
    {"@", 2},
    {">", 1},
    {"+\n", 0},
    // What comes before the first record is passed over: blank lines, a UTF-8 byte-order mark before them.
    {"\n>r1\nACGT\n", 1},
    {"\r\n \t\n@r1\nA\n+\nI\n", 2},
    {"\xEF\xBB\xBF>r1\nACGT\n", 1},
    {"\xEF\xBB\xBF\n\n@r", 2},
    {"\xEF\xBB\xBF", 0},
    {"\xEF\xBB", 0},
    {"\n\n", 0},
    {"\xEF\xBB>", 0},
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

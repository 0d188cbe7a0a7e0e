/*
 * Checks the prediction of how much text an input holds. A plain file counts as its size on disk,
 * a short gzip file is measured exactly, a long one is scaled up from its start, and a FIFO gives
 * zero and is marked inexact. Compressed builds gzip bytes in memory so that the tests control
 * compression level and member layout; the bytes are then written to a file and passed to
 * InputSizeEstimate::Estimate. Total combines several files, and its result is exact when its
 * parts are.
 */
#include "seqio/InputSizeEstimate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>

#include "common/UniformFastq.h"
#include "platform/VarnokError.h"
#include "seqio/SeqTestFiles.h"

using CommonCode::InputSize;
using CommonCode::InputSizeEstimate;
using TestSupport::SeqTestDir;

namespace {

// Deflated at the given level into one member, or into members of memberText bytes each (bgzip style).
std::string Compressed(const std::string& text, int level, size_t memberText) {
    std::string bytes;
    // Each pass appends a complete gzip member. memberText must be above zero or the loop would
    // not advance, and an empty text gives no bytes at all rather than an empty member.
    for (size_t at = 0; at < text.size(); at += memberText) {
        const std::string piece = text.substr(at, memberText);
        z_stream z{};
        // 15 is the largest window size, and adding 16 makes zlib write a gzip header and trailer
        // instead of its own.
        EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
        // Room for the whole result at once, so that the single deflate call with Z_FINISH can
        // reach the end of the stream.
        std::string out(deflateBound(&z, piece.size()) + 64, '\0');
        // zlib declares the input pointer as non-const by default, though deflate does not write
        // through it.
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        z.avail_in = static_cast<uInt>(piece.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        // Cuts the buffer from its upper bound to the bytes produced; the unused zeros would
        // otherwise land between members.
        out.resize(z.total_out);
        deflateEnd(&z);
        bytes += out;
    }
    return bytes;
}

TEST(InputSizeEstimateTest, PlainFileIsItsSizeOnDisk) {
    SeqTestDir dir;
    const std::string text = TestSupport::UniformFastq(1000000, 1);
    const InputSize size = InputSizeEstimate::Estimate(dir.Write("reads.fq", text));
    EXPECT_EQ(size.diskBytes, static_cast<int64_t>(text.size()));
    EXPECT_EQ(size.textBytes, static_cast<int64_t>(text.size()));
    EXPECT_FALSE(size.compressed);
    EXPECT_TRUE(size.exact);
}

struct GzipCase {
    const char* name;
    int level;
    size_t memberText;
};

// 24 MB of text, of which only the first 4 MiB are decompressed: the scaled estimate is within 10%.
TEST(InputSizeEstimateTest, GzipFileIsEstimatedFromItsStartWithinTenPercent) {
    SeqTestDir dir;
    const std::string text = TestSupport::UniformFastq(24000000, 2);
    // With 64 KiB members the first 4 MiB of text span 64 members, so an estimate that stopped at
    // the end of the first would fall far short.
    const GzipCase cases[] = {
        {"level 6, one member", 6, text.size()},
        {"level 1, one member", 1, text.size()},
        {"level 9, members of 64 KiB", 9, 65536},
    };
    for (const GzipCase& c : cases) {
        const std::string gz = Compressed(text, c.level, c.memberText);
        const InputSize size = InputSizeEstimate::Estimate(dir.Write("reads.fq.gz", gz));
        SCOPED_TRACE(c.name);
        EXPECT_EQ(size.diskBytes, static_cast<int64_t>(gz.size()));
        EXPECT_TRUE(size.compressed);
        EXPECT_FALSE(size.exact);
        // The allowed error is a tenth of the real size, about 2.4 MB here.
        EXPECT_NEAR(static_cast<double>(size.textBytes), static_cast<double>(text.size()), 0.1 * text.size());
    }
}

TEST(InputSizeEstimateTest, GzipFileShorterThanTheSampleIsExact) {
    SeqTestDir dir;
    const std::string text = TestSupport::UniformFastq(300000, 3);
    const std::string pieces[] = {text.substr(0, 100000), text.substr(100000)};
    // The 100 zero bytes after the second member must neither add text nor make the result
    // inexact.
    const std::string twoMembers = Compressed(pieces[0], 6, pieces[0].size()) +
                                   Compressed(pieces[1], 6, pieces[1].size()) + std::string(100, '\0');
    const struct {
        const char* name;
        std::string bytes;
        int64_t textBytes;
    } cases[] = {
        {"one member", Compressed(text, 6, text.size()), static_cast<int64_t>(text.size())},
        {"two members and zero padding", twoMembers, static_cast<int64_t>(text.size())},
        {"empty text", SeqTestDir::Gzip(""), 0},
    };
    for (const auto& c : cases) {
        const InputSize size = InputSizeEstimate::Estimate(dir.Write("small.gz", c.bytes));
        EXPECT_TRUE(size.compressed) << c.name;
        EXPECT_TRUE(size.exact) << c.name;
        EXPECT_EQ(size.textBytes, c.textBytes) << c.name;
        EXPECT_EQ(size.diskBytes, static_cast<int64_t>(c.bytes.size())) << c.name;
    }
    // A truncated stream is not exact: it gives what decompressed.
    const std::string whole = Compressed(text, 6, text.size());
    // Half of the compressed bytes need not give exactly half of the text, so the result is only
    // required to lie between a third and the whole.
    const InputSize truncated =
        InputSizeEstimate::Estimate(dir.Write("cut.gz", whole.substr(0, whole.size() / 2)));
    EXPECT_FALSE(truncated.exact);
    EXPECT_GT(truncated.textBytes, static_cast<int64_t>(text.size()) / 3);
    EXPECT_LT(truncated.textBytes, static_cast<int64_t>(text.size()));
}

TEST(InputSizeEstimateTest, TotalAddsFilesAndMissingFileNamesItself) {
    SeqTestDir dir;
    const std::string text = TestSupport::UniformFastq(200000, 4);
    const std::string plain = dir.Write("a.fq", text);
    const std::string gz = dir.Write("b.fq.gz", Compressed(text, 6, text.size()));
    const InputSize total = InputSizeEstimate::Total({plain, gz});
    // The gzip file is short enough to be measured exactly, so the sum has no tolerance.
    EXPECT_EQ(total.textBytes, 2 * static_cast<int64_t>(text.size()));
    EXPECT_TRUE(total.exact);
    // The total leaves this flag false although one of its two files is gzip.
    EXPECT_FALSE(total.compressed);

    const std::string missing = dir.Path("missing.fq");
    try {
        InputSizeEstimate::Estimate(missing);
        ADD_FAILURE() << "no error for a missing file";
    } catch (const CommonCode::VarnokError& error) {
        EXPECT_EQ(std::string(error.what()).rfind(missing + ": cannot open", 0), 0u) << error.what();
    }
}

TEST(InputSizeEstimateTest, FifoIsNotOpened) {
    SeqTestDir dir;
    const std::string fifo = dir.Path("pipe.fq");
    // Nothing opens this FIFO for writing, so a blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const InputSize size = InputSizeEstimate::Estimate(fifo); // would block if it opened the FIFO
    EXPECT_EQ(size.diskBytes, 0);
    EXPECT_EQ(size.textBytes, 0);
    // A stream has no size: a total over one is not exact.
    EXPECT_FALSE(size.exact);
    const std::string plain = dir.Write("plain.fq", "@r\nACGT\n+\nIIII\n");
    EXPECT_TRUE(InputSizeEstimate::Total({plain}).exact);
    // One part of unknown size is enough to make the total inexact; the line before shows that the
    // plain file alone is exact.
    EXPECT_FALSE(InputSizeEstimate::Total({plain, fifo}).exact);
}

} // namespace

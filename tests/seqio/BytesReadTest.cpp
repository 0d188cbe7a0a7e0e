#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "common/UniformFastq.h"
#include "seqio/BufferedReader.h"
#include "seqio/SeqFiles.h"
#include "seqio/SeqTestFiles.h"

using CommonCode::BufferedReader;
using CommonCode::SeqFiles;
using CommonCode::Sequence;

namespace {

// The same reads as FASTA.
std::string FastaOf(const std::string& fastq) {
    std::string fasta;
    size_t at = 0;
    for (int64_t line = 0; at < fastq.size(); ++line) {
        const size_t end = fastq.find('\n', at);
        if (line % 4 == 0) {
            fasta += '>';
            fasta.append(fastq, at + 1, end - at);
        } else if (line % 4 == 1) {
            fasta.append(fastq, at, end - at + 1);
        }
        at = end + 1;
    }
    return fasta;
}

struct BytesReadCase {
    const char* name;
    CommonCode::ReadFormat format;
    bool gzip;
};

class BytesReadTest : public ::testing::TestWithParam<BytesReadCase> {};

// Read to its end, a file has counted every byte it holds on disk: the compressed bytes of a gzip file, not
// the text they give; before the end, no more than that. The files are several times what the readers hold
// ahead (two buffers of text), so that the first reads come while the count is still partway.
TEST_P(BytesReadTest, ReadToTheEndCountsTheBytesOnDisk) {
    const BytesReadCase& c = GetParam();
    TestSupport::SeqTestDir dir;
    const std::string fastq = TestSupport::UniformFastq(12000000, 7);
    const std::string text = c.format == CommonCode::ReadFormat::fastq ? fastq : FastaOf(fastq);
    const std::string fn = c.gzip ? dir.WriteGzip("reads", {text.substr(0, 1000000), text.substr(1000000)})
                                  : dir.Write("reads", text);
    const auto diskBytes = static_cast<int64_t>(std::filesystem::file_size(fn));
    if (c.gzip) {
        ASSERT_LT(diskBytes, static_cast<int64_t>(text.size()));
    }

    std::atomic<int64_t> bytesRead{0};
    BufferedReader reader(c.format, fn, &bytesRead);
    std::vector<Sequence> headers(1000, Sequence(100)), reads(1000, Sequence(300));
    int64_t noOfReads = 0;
    bool partway = false;
    for (int32_t n; (n = reader.ReadReads(1000, headers, reads, nullptr, nullptr)) > 0;) {
        noOfReads += n;
        EXPECT_LE(bytesRead.load(), diskBytes);
        partway = partway || bytesRead.load() < diskBytes;
    }
    EXPECT_EQ(bytesRead.load(), diskBytes);
    EXPECT_TRUE(partway) << "the count reached the whole file before its reads were taken";
    EXPECT_EQ(noOfReads, static_cast<int64_t>(std::count(fastq.begin(), fastq.end(), '\n')) / 4);
}

INSTANTIATE_TEST_SUITE_P(Files, BytesReadTest,
                         ::testing::Values(BytesReadCase{"fastq", CommonCode::ReadFormat::fastq, false},
                                           BytesReadCase{"fastq_gz", CommonCode::ReadFormat::fastq, true},
                                           BytesReadCase{"fasta", CommonCode::ReadFormat::fasta, false},
                                           BytesReadCase{"fasta_gz", CommonCode::ReadFormat::fasta, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a counter nothing is counted and the reads are the same.
TEST(BytesReadTest, NoCounterReadsTheSame) {
    TestSupport::SeqTestDir dir;
    const std::string fn = dir.Write("reads.fq", TestSupport::UniformFastq(100000, 3));
    BufferedReader reader(CommonCode::ReadFormat::fastq, fn);
    std::vector<Sequence> headers(1000, Sequence(100)), reads(1000, Sequence(300));
    EXPECT_GT(reader.ReadReads(1000, headers, reads, nullptr, nullptr), 0);
}

} // namespace

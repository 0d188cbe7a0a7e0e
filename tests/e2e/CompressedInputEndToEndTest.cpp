#include "e2e/E2eSupport.h"

namespace {

using namespace E2e;
using TestSupport::BruteForceCounter;

// Each codec with the Debian command-line tool that compresses standard input to standard output.
struct Codec {
    const char* name;
    const char* command;
};

const Codec codecs[] = {
    {"gzip", "gzip -c"},
    {"bzip2", "bzip2 -c"},
    {"xz", "xz -c -T2"},
    {"zstd", "zstd -q -c"},
};

std::string Compressed(const WorkDir& dir, const Codec& codec, const std::string& text) {
    const std::string plain = dir / "plain.tmp";
    const std::string packed = dir / "packed.tmp";
    WriteText(plain, text);
    EXPECT_EQ(std::system((std::string(codec.command) + " < '" + plain + "' > '" + packed + "'").c_str()), 0);
    return ReadFile(packed);
}

// The statistics file without the command line and the timings: the histogram and the totals.
std::string StatsBody(const std::string& fileName) {
    const std::string text = ReadFile(fileName);
    const size_t start = std::min(text.size(), text.find('\n') + 1);
    const size_t timings = text.rfind('\n', text.find(" s binning the reads\n")) + 1;
    return text.substr(start, timings - start);
}

// Reads compressed by each codec, in one stream and as two streams one after the other, give the plain
// file's count table byte for byte, its text export and its statistics; the plain file's table is the
// brute-force count.
TEST(CompressedInputEndToEndTest, EveryCodecCountsAsThePlainFile) {
    WorkDir dir("codecs");
    TestSupport::ReadSimulator sim(71);
    const std::string genome = sim.RandomBases(30000);
    const auto reads = SimulatedReads(sim, genome, 6000, 150);
    const auto counts = BruteForceCounter::Count(reads, 25, true);
    for (const bool fastq : {true, false}) {
        const std::string text = fastq ? FastqText(reads) : FastaText(reads);
        const std::string plain = dir / (fastq ? "reads.fq" : "reads.fa");
        WriteText(plain, text);
        const auto count = [&](const std::string& input, const std::string& out) {
            RunResult result = RunVarnok({dir / out, input, "-k", "25", "-t", "8", "-text",
                                          dir / (out + ".txt"), "-tmp", dir.path.string()},
                                         dir);
            EXPECT_EQ(result.status, 0) << result.output;
            EXPECT_EQ(result.output.find(input + ": "), std::string::npos) << result.output; // no warning
        };
        count(plain, "plain");
        int32_t k = 0;
        ASSERT_EQ(ReadCbt(dir / "plain_25.cbt", k), ExpectedCbt(counts, 1));
        for (const Codec& codec : codecs) {
            const size_t half = text.find(fastq ? "\n@" : "\n>", text.size() / 2) + 1;
            const struct {
                const char* shape;
                std::string bytes;
            } shapes[] = {
                {"one stream", Compressed(dir, codec, text)},
                {"two streams",
                 Compressed(dir, codec, text.substr(0, half)) + Compressed(dir, codec, text.substr(half))},
            };
            for (const auto& shape : shapes) {
                SCOPED_TRACE(std::string(codec.name) + ", " + shape.shape + (fastq ? ", FASTQ" : ", FASTA"));
                // Named without a hint of the codec: the magic bytes decide.
                const std::string input = dir / "reads.data";
                WriteText(input, shape.bytes);
                count(input, "packed");
                EXPECT_TRUE(ReadFile(dir / "packed_25.cbt") == ReadFile(dir / "plain_25.cbt"));
                EXPECT_TRUE(ReadFile(dir / "packed.txt") == ReadFile(dir / "plain.txt"));
                EXPECT_EQ(StatsBody(dir / "packed_25_stats.txt"), StatsBody(dir / "plain_25_stats.txt"));
            }
        }
    }
}

// A truncated or corrupt stream stops the run with exit status 1 and one line naming the file and the
// cause; no table is written.
TEST(CompressedInputEndToEndTest, DamagedStreamsStopTheRunWithOneLine) {
    WorkDir dir("damaged");
    TestSupport::ReadSimulator sim(72);
    const std::string text = FastqText(SimulatedReads(sim, sim.RandomBases(50000), 20000, 150));
    for (const Codec& codec : codecs) {
        const std::string whole = Compressed(dir, codec, text);
        std::string corrupt = whole;
        for (size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 8; ++i)
            corrupt[i] = static_cast<char>(~corrupt[i]);
        const struct {
            const char* damage;
            std::string bytes;
            std::string cause;
        } cases[] = {
            {"truncated", whole.substr(0, whole.size() * 2 / 3),
             std::string("truncated ") + codec.name + " stream"},
            {"corrupt", corrupt, std::string("corrupt ") + codec.name + " data"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(codec.name) + ", " + c.damage);
            const std::string input = dir / "reads.fq.packed";
            WriteText(input, c.bytes);
            RunResult result =
                RunVarnok({dir / "run", input, "-k", "25", "-t", "4", "-tmp", dir.path.string()}, dir);
            EXPECT_EQ(result.status, 1) << result.output;
            std::vector<std::string> named;
            for (const std::string& line : Lines(result.output))
                if (line.find(input) != std::string::npos && line.rfind("Counting ", 0) != 0)
                    named.push_back(line);
            ASSERT_EQ(named.size(), 1u) << result.output;
            EXPECT_EQ(named[0].rfind(input + ": " + c.cause, 0), 0u) << named[0];
            EXPECT_FALSE(fs::exists(dir / "run_25.cbt"));
        }
    }
}

// Bytes after the last whole gzip member are ignored with a warning, as `gzip -d` does, and the table is
// the plain file's; a compressed kind that is not read is named when its file is skipped.
TEST(CompressedInputEndToEndTest, TrailingGzipBytesWarnAndUnreadKindsAreNamed) {
    WorkDir dir("trailing");
    TestSupport::ReadSimulator sim(73);
    const std::string text = FastqText(SimulatedReads(sim, sim.RandomBases(20000), 3000, 120));
    WriteText(dir / "reads.fq", text);
    RunResult plain =
        RunVarnok({dir / "plain", dir / "reads.fq", "-k", "25", "-tmp", dir.path.string()}, dir);
    ASSERT_EQ(plain.status, 0) << plain.output;

    WriteText(dir / "reads.fq.gz", Compressed(dir, codecs[0], text) + "\n\nsome trailing text\n");
    RunResult trailing = RunVarnok(
        {dir / "trailing", dir / "reads.fq.gz", "-k", "25", "-t", "4", "-tmp", dir.path.string()}, dir);
    EXPECT_EQ(trailing.status, 0) << trailing.output;
    const std::string warning = dir / "reads.fq.gz" + ": trailing data after the last gzip member; ignored\n";
    EXPECT_NE(trailing.output.find(warning), std::string::npos) << trailing.output;
    EXPECT_EQ(trailing.output.find(warning), trailing.output.rfind(warning)) << "warned more than once";
    EXPECT_TRUE(ReadFile(dir / "trailing_25.cbt") == ReadFile(dir / "plain_25.cbt"));

    WriteText(dir / "reads.lz4", std::string("\x04\x22\x4d\x18\x64\x40\xa7", 7) + "compressed bytes");
    RunResult unread = RunVarnok(
        {dir / "unread", dir / "reads.lz4", dir / "reads.fq", "-k", "25", "-tmp", dir.path.string()}, dir);
    EXPECT_NE(unread.output.find(dir / "reads.lz4" + ": lz4 data: not supported; decompress it first"),
              std::string::npos)
        << unread.output;
}

} // namespace

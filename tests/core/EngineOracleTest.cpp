// The binning engine on generated reads against the brute-force count: the table handed to the sink
// (strictly ascending, in order or in blocks at their places), the histogram and every total, with knobs
// that spill every bin and bucket, count bins in slices of a small table and cut the k-mers into many
// bins and buckets.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "common/EngineRun.h"
#include "common/ReadSimulator.h"
#include "common/Sanitizers.h"
#include "platform/TempDirectory.h"

namespace {

using TestSupport::BruteForceRun;
using TestSupport::Knobs;
using TestSupport::Options;
using TestSupport::RunEngine;
using Varnok::InputFile;
using Varnok::ReadFormat;

constexpr int64_t cap = CommonCode::maxCount;

// Reads sampled from a genome with errors, of several lengths, with N and other non-bases, lower case,
// reads shorter than k and empty ones.
std::vector<std::string> MixedReads(uint64_t seed, size_t genomeBases, size_t noReads) {
    TestSupport::ReadSimulator sim(seed);
    const std::string genome = sim.RandomBases(genomeBases);
    std::vector<std::string> reads;
    for (size_t length : {size_t{40}, size_t{97}, size_t{150}}) {
        std::vector<std::string> some = sim.Reads(genome, noReads / 3, length, 0.01);
        reads.insert(reads.end(), some.begin(), some.end());
    }
    for (size_t r = 0; r < reads.size(); ++r) {
        std::string& read = reads[r];
        if (r % 7 == 0) read[(r * 13) % read.size()] = 'N';
        if (r % 11 == 0) read.replace(5, 4, "NRYn");
        if (r % 5 == 0)
            for (size_t i = 10; i < 30; ++i)
                read[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(read[i])));
        if (r % 40 == 0) read.resize(r % 17);
    }
    reads.push_back("");
    reads.push_back("acgtnACGTN");
    return reads;
}

class EngineOracleTest : public ::testing::Test {
protected:
    std::vector<InputFile> Write(const std::vector<std::vector<std::string>>& sets) {
        std::vector<InputFile> files;
        for (size_t f = 0; f < sets.size(); ++f) {
            const bool fastq = f % 2 == 1;
            files.push_back({dir.Path() + "reads" + std::to_string(next++) + (fastq ? ".fq" : ".fa"),
                             fastq ? ReadFormat::fastq : ReadFormat::fasta});
            if (fastq)
                TestSupport::WriteFastq(files.back().path, sets[f]);
            else
                TestSupport::WriteFasta(files.back().path, sets[f], f == 2 ? 13 : 0);
        }
        return files;
    }
    static std::vector<std::string> All(const std::vector<std::vector<std::string>>& sets) {
        std::vector<std::string> all;
        for (const auto& set : sets)
            all.insert(all.end(), set.begin(), set.end());
        return all;
    }
    CommonCode::TempDirectory dir{std::filesystem::temp_directory_path().string()};
    int next = 0;
};

// Every k from 1 to 31, canonical and not, with tiny knobs: a few bins and buckets, tables of 2^10 slots
// and a pool of 16 spare chunks of 256 bytes, which from k = 9 on the table alone is more than; one and
// four threads in turn.
TEST_F(EngineOracleTest, EveryMerSizeGivesTheBruteForceCount) {
    const std::vector<std::vector<std::string>> sets = {MixedReads(1, 3000, 90), MixedReads(2, 3000, 90)};
    const std::vector<InputFile> files = Write(sets);
    const std::vector<std::string> reads = All(sets);
    for (int32_t k = 1; k <= 31; ++k)
        for (bool canonical : {true, false}) {
            const int32_t threads = (k + canonical) % 2 == 0 ? 4 : 1;
            const bool inBlocks = k % 2 == 0;
            const std::string what = "k " + std::to_string(k) + (canonical ? " canonical" : "") +
                                     ", threads " + std::to_string(threads) + (inBlocks ? ", in blocks" : "");
            const TestSupport::RunOutcome run =
                RunEngine(Options(k, canonical, 1, threads), files, {"", 8, 8, 10, 16, 256}, inBlocks);
            TestSupport::ExpectRun(run, BruteForceRun(reads, k, canonical, 1), what);
            if (k >= 9) {
                EXPECT_TRUE(run.mustSpill) << what << ": too few k-mers to fill the pool";
            }
        }
}

// Long k-mers (128-bit words) at the edges of the width and between, canonical and not, with the same tiny
// knobs: every bin and bucket spilled, tables sliced, one and four threads, in order and in blocks.
TEST_F(EngineOracleTest, LongMerSizesGiveTheBruteForceCount) {
    const std::vector<std::vector<std::string>> sets = {MixedReads(21, 4000, 150), MixedReads(22, 4000, 150)};
    const std::vector<InputFile> files = Write(sets);
    const std::vector<std::string> reads = All(sets);
    for (int32_t k : {32, 33, 41, 43, 47, 62, 63})
        for (bool canonical : {true, false}) {
            const int32_t threads = (k + canonical) % 2 == 0 ? 4 : 1;
            const bool inBlocks = (k + canonical) % 3 != 0;
            const std::string what = "k " + std::to_string(k) + (canonical ? " canonical" : "") +
                                     ", threads " + std::to_string(threads) + (inBlocks ? ", in blocks" : "");
            const TestSupport::Expected expected = BruteForceRun(reads, k, canonical, 1);
            ASSERT_GT(expected.longTable.size(), 1000u) << what;
            const TestSupport::RunOutcome run =
                RunEngine(Options(k, canonical, 1, threads), files, {"", 8, 8, 10, 16, 256}, inBlocks);
            TestSupport::ExpectRun(run, expected, what);
            EXPECT_TRUE(run.mustSpill) << what << ": too few k-mers to fill the pool";
        }
}

// A k-mer that is its own reverse complement (even k only) is counted once in canonical runs, every
// occurrence on one half of its pair, as at k <= 31; at the cap and with a minimum count too.
TEST_F(EngineOracleTest, PalindromesAtEvenLongKAreCountedOnce) {
    TestSupport::ReadSimulator sim(23);
    std::vector<std::string> reads;
    for (const int32_t k : {32, 42, 62}) {
        for (int p = 0; p < 20; ++p) {
            const std::string half = sim.RandomBases(static_cast<size_t>(k / 2));
            const std::string palindrome = half + TestSupport::BruteForceCounter::ReverseComplement(half);
            // Each palindrome on both strands, some several times, among random bases.
            for (int copy = 0; copy <= p % 3; ++copy)
                reads.push_back(sim.RandomBases(10) + palindrome + sim.RandomBases(7));
        }
    }
    TestSupport::WriteFasta(dir.Path() + "palindromes.fa", reads);
    const std::vector<InputFile> files = {{dir.Path() + "palindromes.fa", ReadFormat::fasta}};
    for (const int32_t k : {32, 42, 62})
        for (const uint32_t start : {uint32_t{0}, uint32_t{cap}})
            for (const int32_t minCount : {1, 2}) {
                Knobs knobs{"", 4, 4, 10, 4, 256};
                knobs.startCount = start;
                const std::string what = "k " + std::to_string(k) + ", start " + std::to_string(start) +
                                         ", min " + std::to_string(minCount);
                const TestSupport::Expected expected = BruteForceRun(reads, k, true, minCount, start);
                int64_t palindromes = 0;
                for (const auto& [mer, counts] : expected.longTable) {
                    std::string text;
                    for (const uint64_t half : {mer.first, mer.second})
                        for (int b = 0; b < 32; ++b)
                            text += "ACGT"[(half >> (62 - 2 * b)) & 3];
                    text.resize(static_cast<size_t>(k));
                    palindromes += text == TestSupport::BruteForceCounter::ReverseComplement(text);
                }
                EXPECT_GE(palindromes, minCount == 1 ? 20 : 13) << what;
                TestSupport::ExpectRun(RunEngine(Options(k, true, minCount, 2), files, knobs, minCount == 2),
                                       expected, what);
            }
}

// Deep reads of a short genome: most k-mers count more on a strand than the narrow bucket entries of
// k <= 43 hold (63 at k = 41, 15 at k = 43), others less, so that buckets mix the short and the long form,
// spilled and read back, in canonical and strand-specific runs.
TEST_F(EngineOracleTest, CountsBeyondTheShortEntriesAtLongK) {
    TestSupport::ReadSimulator sim(24);
    const std::string genome = sim.RandomBases(600);
    std::vector<std::string> reads = sim.Reads(genome, 1500, 120, 0.004);
    TestSupport::WriteFasta(dir.Path() + "deep.fa", reads);
    const std::vector<InputFile> files = {{dir.Path() + "deep.fa", ReadFormat::fasta}};
    for (const int32_t k : {41, 43})
        for (const bool canonical : {true, false}) {
            const std::string what = "k " + std::to_string(k) + (canonical ? ", canonical" : "");
            const TestSupport::Expected expected = BruteForceRun(reads, k, canonical, 1);
            const int64_t fits = k == 41 ? 63 : 15;
            int64_t beyond = 0, within = 0;
            for (const auto& [mer, counts] : expected.longTable) {
                const bool over = counts.first > fits || counts.second > fits;
                beyond += over;
                within += !over;
            }
            EXPECT_GT(beyond, 200) << what;
            EXPECT_GT(within, 200) << what;
            const TestSupport::RunOutcome run = RunEngine(Options(k, canonical, 1, canonical ? 3 : 1), files,
                                                          {"", 8, 8, 10, 8, 256}, !canonical);
            TestSupport::ExpectRun(run, expected, what);
            EXPECT_TRUE(run.mustSpill) << what << ": too few k-mers to fill the pool";
        }
}

struct KnobCase {
    const char* name;
    int32_t threads, bins, buckets, tableBits, poolChunks, chunkBytes;
    bool spills; // the case's pool holds less than the table (MustSpill), or else far more than the input
};

// The knobs one at a time and together, each in both modes and at two minimum counts.
const KnobCase kKnobCases[] = {
    {"planned by the engine", 4, 0, 0, 0, 0, 0, false},
    {"every bin and bucket spilled", 4, 64, 64, 10, 4, 512, true},
    {"one bin, counted in slices of a small table", 1, 1, 16, 10, 100000, 4096, false},
    {"one bin, sliced and spilled", 4, 1, 4, 10, 8, 256, true},
    {"many bins and buckets, spilled", 1, 1024, 1024, 10, 64, 128, true},
    {"many bins and buckets on four threads", 4, 1024, 1024, 10, 64, 512, false},
    {"thousands of buckets of a few k-mers", 2, 64, 4096, 12, 64, 256, false},
};

TEST_F(EngineOracleTest, KnobsChangeNothingOfTheCount) {
    const std::vector<std::vector<std::string>> sets = {MixedReads(3, 20000, 1200),
                                                        MixedReads(4, 20000, 1200), MixedReads(5, 5000, 600)};
    const std::vector<InputFile> files = Write(sets);
    const std::vector<std::string> reads = All(sets);
    const int32_t k = 23;
    for (bool canonical : {true, false})
        for (int32_t minCount : {1, 3}) {
            if (!TestSupport::ModeTakenUnderThreadSanitizer(canonical, minCount)) continue;
            const TestSupport::Expected expected = BruteForceRun(reads, k, canonical, minCount);
            for (const KnobCase& c : kKnobCases) {
                const Knobs knobs{c.name, c.bins, c.buckets, c.tableBits, c.poolChunks, c.chunkBytes};
                const std::string what = std::string(c.name) +
                                         (canonical ? ", canonical" : ", not canonical") + ", min " +
                                         std::to_string(minCount);
                const TestSupport::RunOutcome run =
                    RunEngine(Options(k, canonical, minCount, c.threads), files, knobs, minCount == 3);
                TestSupport::ExpectRun(run, expected, what);
                if (c.spills) {
                    // With the minimum at 3 the table's short entries may fit the pool: only the full table
                    // is sure to overflow it.
                    if (minCount == 1) {
                        EXPECT_TRUE(run.mustSpill) << what << ": too few k-mers to fill the pool";
                    }
                } else {
                    EXPECT_EQ(run.result.peakTemporaryBytes, 0) << what;
                }
            }
        }
}

// Reads of one unit repeated, long poly-A and poly-C runs (super-k-mers of the most k-mers a record
// holds), and runs between random bases: a few minimizers take nearly everything. Bins of such runs are
// counted in a table of 2^10 slots, spilled.
TEST_F(EngineOracleTest, HotMinimizersGiveTheBruteForceCount) {
    TestSupport::ReadSimulator sim(7);
    std::vector<std::string> reads;
    std::string unit = "ACGTTGCAAGT", repeated;
    for (int i = 0; i < 200; ++i)
        repeated += unit;
    for (int r = 0; r < 160; ++r) {
        const std::string left = sim.RandomBases(30 + r % 50), right = sim.RandomBases(20 + r % 70);
        reads.push_back(left + std::string(100 + static_cast<size_t>(r) * 7 % 400, 'A') + right);
        reads.push_back(repeated.substr(static_cast<size_t>(r) % 11, 300 + static_cast<size_t>(r) % 200));
        if (r % 10 == 0) reads.push_back(std::string(2000 + static_cast<size_t>(r), r % 20 ? 'C' : 'T'));
    }
    TestSupport::WriteFasta(dir.Path() + "hot.fa", reads);
    const std::vector<InputFile> files = {{dir.Path() + "hot.fa", ReadFormat::fasta}};
    for (int32_t k : {13, 21, 31})
        for (bool canonical : {true, false}) {
            const std::string what =
                "k " + std::to_string(k) + (canonical ? ", canonical" : ", not canonical");
            TestSupport::ExpectRun(
                RunEngine(Options(k, canonical, 1, 4), files, {"", 64, 32, 10, 8, 512}, canonical),
                BruteForceRun(reads, k, canonical, 1), what);
        }
}

// One bin that takes every read, in a pool of a few chunks: whatever its size, the bin may end the reading
// with every chunk of the pool, none of which can be spilled while it is counted. Input sizes one read
// apart meet every fill of the pool; each is counted with one bucket and with eight.
TEST_F(EngineOracleTest, ABinThatFillsThePoolIsCounted) {
    TestSupport::ReadSimulator sim(13);
    const std::string genome = sim.RandomBases(3000);
    std::vector<std::string> reads;
    for (int32_t noReads = 1; noReads <= 45; ++noReads) {
        reads.push_back(sim.Reads(genome, 1, 100, 0.01)[0]);
        TestSupport::WriteFasta(dir.Path() + "grown.fa", reads);
        for (int32_t buckets : {1, 8}) {
            Knobs knobs{"", 1, buckets, 10, 0, 256};
            knobs.poolBytes = 16 * 256;
            const std::string what =
                std::to_string(noReads) + " reads, " + std::to_string(buckets) + " buckets";
            TestSupport::ExpectRun(RunEngine(Options(21, true, 1, 1),
                                             {{dir.Path() + "grown.fa", ReadFormat::fasta}}, knobs,
                                             buckets == 8),
                                   BruteForceRun(reads, 21, true, 1), what);
        }
    }
}

// Each half of a k-mer seen a second time starts high: at the cap from the first repeat, one below it, or
// a thousand up. The table and the histogram hold the capped halves, the totals every occurrence, the
// started ones included, and every k-mer with a half at the cap is counted as capped.
TEST_F(EngineOracleTest, CountsStopAtTheCap) {
    TestSupport::ReadSimulator sim(8);
    std::vector<std::string> reads = {std::string(20, 'A') + std::string(5, 'T') + "C", std::string(9, 'T'),
                                      "GG", "ACGTACGTNNACGT"};
    const std::string genome = sim.RandomBases(400);
    for (const std::string& read : sim.Reads(genome, 60, 50, 0.02))
        reads.push_back(read);
    TestSupport::WriteFasta(dir.Path() + "cap.fa", reads);
    const std::vector<InputFile> files = {{dir.Path() + "cap.fa", ReadFormat::fasta}};
    for (uint32_t start : {uint32_t{cap}, uint32_t{cap - 1}, uint32_t{cap - 7}, uint32_t{1000}})
        for (int32_t k : {1, 2, 5})
            for (bool canonical : {true, false}) {
                Knobs knobs{"", 4, 4, 10, 4, 256};
                knobs.startCount = start;
                const Varnok::CountOptions options = Options(k, canonical, k == 5 ? 2 : 1, k == 2 ? 1 : 3);
                const std::string what = "start " + std::to_string(start) + ", k " + std::to_string(k) +
                                         (canonical ? ", canonical" : ", not canonical");
                const TestSupport::Expected expected =
                    BruteForceRun(reads, k, canonical, options.minCount, start);
                TestSupport::ExpectRun(RunEngine(options, files, knobs, canonical), expected, what);
                if (start >= cap - 7) {
                    EXPECT_GT(expected.totals.cappedMers, 0) << what;
                }
            }
}

// A minimum count above every count drops the whole table: no entry, every occurrence dropped, the
// histogram as it was.
TEST_F(EngineOracleTest, AMinimumAboveEveryCountDropsEverything) {
    const std::vector<std::vector<std::string>> sets = {MixedReads(9, 4000, 300)};
    const std::vector<InputFile> files = Write(sets);
    const TestSupport::Expected expected = BruteForceRun(All(sets), 17, true, 1000000);
    ASSERT_TRUE(expected.table.empty());
    ASSERT_GT(expected.totals.totalMersDropped, 0);
    TestSupport::ExpectRun(RunEngine(Options(17, true, 1000000, 2), files, {"", 16, 16, 10, 8, 256}, true),
                           expected, "min 1000000");
}

// Many small files, some of them empty or of no bases, and files of no recognised format, which are
// passed over unread: the run counts the others as one input.
TEST_F(EngineOracleTest, ManySmallFilesCountAsOneInput) {
    TestSupport::ReadSimulator sim(10);
    const std::string genome = sim.RandomBases(2000);
    std::vector<InputFile> files;
    std::vector<std::string> counted;
    for (int f = 0; f < 150; ++f) {
        const std::string path = dir.Path() + "small" + std::to_string(f);
        const ReadFormat format = f % 25 == 7 ? ReadFormat::unknown
                                  : f % 2     ? ReadFormat::fastq
                                              : ReadFormat::fasta;
        const std::vector<std::string> reads = format == ReadFormat::unknown
                                                   ? std::vector<std::string>(3, genome.substr(0, 100))
                                                   : sim.Reads(genome, static_cast<size_t>(f % 4), 60, 0.01);
        if (format == ReadFormat::fastq)
            TestSupport::WriteFastq(path, reads);
        else
            TestSupport::WriteFasta(path, reads);
        if (format != ReadFormat::unknown) counted.insert(counted.end(), reads.begin(), reads.end());
        files.push_back({path, format});
    }
    for (int32_t threads : {1, 4}) {
        TestSupport::ExpectRun(
            RunEngine(Options(15, true, 1, threads), files, {"", 32, 16, 10, 8, 256}, threads == 4),
            BruteForceRun(counted, 15, true, 1), "threads " + std::to_string(threads));
    }
}

} // namespace

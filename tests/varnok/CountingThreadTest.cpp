/*
 * Runs whole counts through CountingHarness on generated FASTA files and compares the results with
 * counts taken directly from the same reads in memory. Each of those tests keeps the reads it
 * writes, so ExpectedStats::Of and CountingHarness::Oracle work from the text while the harness
 * works from the file. Totals are read straight after the counting, the table only through
 * MergeAll, and the stress test looks into the stores between SortAndStabilise and MergeAll. The
 * last two tests pass plain numbers to FlushAfterFile and need neither files nor threads.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "common/ReadSimulator.h"
#include "varnok/CountingHarness.h"

using TestSupport::CountingHarness;
using TestSupport::ExpectedStats;

namespace {

// For the tests that do not check which stores were used; the stress test passes smaller sizes of
// its own because it must fill its tables.
const auto kSmallTables = TestSupport::SmallSettings(20000, {50000, 100000, 200000, 400000, 800000});

struct StatsCase {
    const char* name;
    int k;
    std::vector<std::string> reads;
};

std::vector<std::string> Repeat(const std::string& read, size_t times) {
    return std::vector<std::string>(times, read);
}

// The seed is fixed, so every run sees the same reads, but all cases draw from one generator: a
// draw added early changes the reads of the cases after it.
std::vector<StatsCase> StatsCases() {
    TestSupport::ReadSimulator sim(7);
    std::vector<std::string> mixed;
    // Lengths from 0 to 180 at k = 19 mix empty reads and reads too short for a k-mer with
    // ordinary ones.
    std::uniform_int_distribution<int> length(0, 180);
    for (int i = 0; i < 2345; ++i) {
        std::string read = sim.RandomBases(static_cast<size_t>(length(sim.Rng())));
        for (auto& c : read)
            if ((sim.Rng()() % 97) == 0) c = 'N';
        mixed.push_back(read);
    }
    // The short reads have 10 and 24 bases, so k = 25 yields nothing. Of the two 25-base reads the
    // first holds one k-mer and the second none, as its N in the middle lies in the only window.
    // The 150 As hold one 21-mer 130 times over (150 - 21 + 1).
    return {
        {"shorter than k", 25, {"ACGTACGTAC", "ACGTACGTACGTACGTACGTACGT"}},
        {"exactly k", 25, {"ACGTACGTACGTACGTACGTACGTA", "ACGTACGTACGTNCGTACGTACGTA"}},
        {"length L", 21, {std::string(150, 'A'), sim.RandomBases(77)}},
        {"N bases", 5, {"ACGTNACGTACGTNNACGTA", "NNNNNNNN", "acgtnACGTa"}},
        {"batch of 0 after 2000 reads", 15, Repeat(sim.RandomBases(40), 2000)},
        {"empty file", 25, {}},
        {"mixed lengths and Ns", 19, mixed},
    };
}

// The counting statistics: the totals after the joins equal the counts taken from the text,
// whatever the number of threads, and every read passed the progress counter once.
TEST(CountingThreadConcurrent, StatisticsMatchTheReadsOnAnyThreadCount) {
    for (const StatsCase& c : StatsCases()) {
        const ExpectedStats expected = ExpectedStats::Of(c.reads, c.k);
        for (int32_t noThreads : {1, 3, 8}) {
            // A new harness for each thread count keeps the totals and progressReads of one run
            // out of the next.
            CountingHarness harness(c.k, noThreads, true, kSmallTables);
            const std::string fileName = harness.FileName("reads.fa");
            TestSupport::WriteFasta(fileName, c.reads);
            harness.CountFile(fileName);
            EXPECT_EQ(harness.Totals(), expected) << c.name << " on " << noThreads << " threads";
            // Reads that give no k-mer must pass the progress counter too, so the whole list is
            // expected here.
            EXPECT_EQ(harness.Counters().progressReads.load(), static_cast<int64_t>(c.reads.size()))
                << c.name;
        }
    }
}

// Every store the tables use (singleton tables flushed to files, low-repetition files, full dictionaries
// spilling into overflow tables) comes back in the count table with the brute-force count.
TEST(CountingThreadStress, TinyTablesCountEveryKmerExactly) {
    TestSupport::ReadSimulator sim(11);
    const std::string genome = sim.RandomBases(30000);
    for (bool canonical : {true, false}) {
        const int k = 21;
        CountingHarness harness(k, 4, canonical,
                                TestSupport::SmallSettings(3000, {2000, 4000, 8000, 16000, 32000}));
        std::vector<std::string> files, allReads;
        // Three files are the fewest for which FlushAfterFile can ask for a flush, after the
        // second; the check of lowRepFiles below depends on it.
        for (int f = 0; f < 3; ++f) {
            auto reads = sim.Reads(genome, 1500, 100, 0.01);
            files.push_back(harness.FileName("reads" + std::to_string(f) + ".fa"));
            TestSupport::WriteFasta(files.back(), reads);
            allReads.insert(allReads.end(), reads.begin(), reads.end());
        }
        harness.CountFiles(files);
        harness.SortAndStabilise(); // the flusher has finished: its lists are complete
        auto& tables = harness.Tables();
        size_t flushedSingletonFiles = 0, lowRepFiles = 0;
        for (const auto& run : tables.TemporaryRuns())
            (run.kind == MerCollections::TemporaryRun::Kind::lowRepetition ? lowRepFiles
                                                                           : flushedSingletonFiles)++;
        size_t overflowTables = 0;
        // Adds one for each of the harness's four threads that has an overflow table, so the bound
        // must follow the thread count given above.
        for (int32_t t = 0; t < 4; ++t)
            overflowTables += tables.OverflowMers(t) != nullptr;
        // These three checks show that the data really went through each store; without them the
        // table could match while everything stayed in memory.
        EXPECT_GT(flushedSingletonFiles, 0u);
        EXPECT_GT(lowRepFiles, 0u);
        EXPECT_GT(overflowTables, 0u);
        EXPECT_EQ(harness.MergeAll(), CountingHarness::Oracle(allReads, k, canonical))
            << "canonical " << canonical;
    }
}

// A read longer than a batch is counted in windows overlapping by k-1: its k-mers and statistics
// are those of tiling it whole, also with non-bases on and around the window edges.
TEST(CountingThreadConcurrent, LongReadsTiledInWindowsCountAsWhole) {
    TestSupport::ReadSimulator sim(5);
    const int k = 11;
    std::vector<std::string> reads;
    // With batches of 50 and k = 11 a window starts every 40 bases, so one window covers 50 bases
    // and two cover 90. The lengths sit just below, on and above those limits, and at 10 and 11
    // around k itself.
    for (size_t length : {10, 11, 49, 50, 51, 60, 89, 90, 91, 1000, 5003}) {
        std::string read = sim.RandomBases(length);
        // Base 40 is the first of the second window and base 49 the last of the first, so both Ns
        // lie in the overlap that the two windows share.
        if (length > 60) read[49] = read[40] = 'N';
        reads.push_back(read);
    }
    for (bool canonical : {true, false}) {
        CountingHarness harness(k, 2, canonical, kSmallTables);
        harness.batchBases = 50;
        const std::string fileName = harness.FileName("long.fa");
        TestSupport::WriteFasta(fileName, reads);
        harness.CountFile(fileName);
        EXPECT_EQ(harness.Totals(), ExpectedStats::Of(reads, k));
        EXPECT_EQ(harness.MergeAll(), CountingHarness::Oracle(reads, k, canonical));
    }
}

// 600 entries of 1000 slots are past the half-full mark, which leaves the file number alone to
// decide. Neither the first nor the last file may flush, so one or two files never do.
TEST(CountingThreadTest, LowRepetitionFlushOnlyBetweenTheSecondAndTheLastButOneFile) {
    struct Case {
        int32_t noOfFiles;
        std::vector<int32_t> flushedAfter;
    } cases[] = {{1, {}}, {2, {}}, {3, {2}}, {5, {2, 3, 4}}};
    for (const Case& c : cases) {
        std::vector<int32_t> flushed;
        for (int32_t fileNo = 1; fileNo <= c.noOfFiles; ++fileNo)
            if (Varnok::CountingThread::FlushAfterFile(fileNo, c.noOfFiles, 600, 1000))
                flushed.push_back(fileNo);
        EXPECT_EQ(flushed, c.flushedAfter) << c.noOfFiles << " files";
    }
}

TEST(CountingThreadTest, LowRepetitionFlushOnlyOnceTheDictionariesAreHalfFull) {
    // File 3 of 5 is one that may flush, so only the fill decides here. The limit is inclusive
    // (500 of 1000 flushes, 499 does not), more entries than slots still count as full, and 0 of 0
    // flushes.
    struct Case {
        int64_t entries, slots;
        bool flushed;
    } cases[] = {{0, 1000, false}, {499, 1000, false}, {500, 1000, true}, {1500, 1000, true}, {0, 0, true}};
    for (const Case& c : cases)
        EXPECT_EQ(Varnok::CountingThread::FlushAfterFile(3, 5, c.entries, c.slots), c.flushed)
            << c.entries << " of " << c.slots;
}

} // namespace

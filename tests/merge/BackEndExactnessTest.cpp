// The whole back end against a brute-force count: generated reads counted into tiny tables (so that
// singleton tables fill and flush, dictionaries fill and overflow, and low-repetition files are written),
// the tables sorted, everything merged, and the count table compared entry by entry.
#include <gtest/gtest.h>

#include <thread>

#include "common/BruteForceCounter.h"
#include "common/ReadSimulator.h"
#include "kmer/kMers.h"
#include "merge/CountTableWriter.h"
#include "merge/MergeTestSupport.h"
#include "tables/MerTables.h"

using namespace Varnok;

namespace {

// One layout under test. The sizes are far below real ones on purpose, so that a few hundred reads
// already reach the fill and flush paths. expectedSingletonPartitions pins down the partition
// count that the sizes and thread count are meant to give.
struct Case {
    const char* name;
    int32_t noThreads;
    int64_t dictionarySize;
    int32_t maxTableSize;
    bool flushSingletons;
    bool canonical;
    int32_t expectedSingletonPartitions;
};

class BackEndExactnessStressTest : public ::testing::TestWithParam<Case> {};

// Counts reads as the counting threads do: each thread takes every noThreads-th read.
void CountReads(MerCollections::MerTables& tables, const std::vector<std::string>& reads, int32_t merSize,
                int32_t noThreads) {
    std::vector<std::thread> threads;
    // Every thread gets its own copy of t, because the loop changes it while threads run. The rest
    // is captured by reference, which holds because all threads are joined before the function
    // returns.
    for (int32_t t = 0; t < noThreads; ++t)
        threads.emplace_back([&, t] {
            for (size_t r = static_cast<size_t>(t); r < reads.size(); r += static_cast<size_t>(noThreads)) {
                // Called before each read, so the k-mers of one read are kept apart from those of
                // the read this thread counted before it.
                tables.PassReadBoundary(t);
                const std::string& read = reads[r];
                // Adding merSize to i, instead of subtracting it from the size, keeps a read
                // shorter than 17 bases from wrapping the unsigned arithmetic; such a read gives
                // no k-mers.
                for (size_t i = 0; i + static_cast<size_t>(merSize) <= read.size(); ++i) {
                    uint64_t packed;
                    // A window that cannot be packed is skipped, and the scan goes on one base
                    // further.
                    if (CommonCode::kMers::CondenseMer(std::string_view(read).substr(i, merSize), merSize,
                                                       packed))
                        tables.AddOrIncrement(packed, merSize, t);
                }
            }
            tables.SetThreadIdle(t);
        });
    for (auto& thread : threads)
        thread.join();
}

} // namespace

TEST_P(BackEndExactnessStressTest, CountTableEqualsBruteForceCount) {
    const Case c = GetParam();
    constexpr int32_t merSize = 17;
    MergeTest::TempDir dir;
    // The fixed seed gives every layout the same genome and reads, so a failure can be repeated.
    TestSupport::ReadSimulator simulator(1234);
    const std::string genome = simulator.RandomBases(4000);
    // Three "input files"; low-repetition flushes run between them.
    std::vector<std::vector<std::string>> files;
    std::vector<std::string> allReads;
    for (int f = 0; f < 3; ++f) {
        files.push_back(simulator.Reads(genome, 300, 70, 0.01));
        allReads.insert(allReads.end(), files.back().begin(), files.back().end());
    }

    MerCollections::MerTablesSettings settings;
    settings.minTableSize = 60;
    settings.maxTableSize = c.maxTableSize;
    settings.possibleSingletonSizes = {256, 512, 1024, 2048, 4096};
    CommonCode::AbortState abort;
    MerCollections::MerTables tables(c.dictionarySize, merSize, dir.path.string() + "/", c.noThreads,
                                     c.flushSingletons, false, c.canonical, abort, settings);
    // Checked before any counting: with another partition count the case would still pass or fail,
    // but no longer for the layout it is named after.
    ASSERT_EQ(tables.NoSingletonPartitions(), c.expectedSingletonPartitions);
    for (size_t f = 0; f < files.size(); ++f) {
        CountReads(tables, files[f], merSize, c.noThreads);
        // Flushes follow files 1 and 2 but not the last one, whose k-mers go to the merge straight
        // from memory.
        if (f + 1 < files.size()) tables.FlushLowRepMers(static_cast<int32_t>(f + 1));
    }
    // CountReads has joined its threads, so nothing is added while the tables are sorted. The
    // merge inputs are taken last, from tables in their final state.
    tables.SortTables(c.noThreads);
    tables.Stabilise();
    const MerCollections::MergeInputs inputs = tables.TakeMergeInputs();
    // The runs are tallied before the merge, since the merge deletes their files.
    size_t lowRepFiles = 0, singletonFiles = 0;
    for (const auto& run : inputs.temporaryRuns)
        (run.kind == MerCollections::TemporaryRun::Kind::lowRepetition ? lowRepFiles : singletonFiles)++;

    const std::string cbtFN = dir.File("exact.cbt");
    MergeCounters counters;
    {
        CommonCode::BinaryWriter cbt(cbtFN, CommonCode::BinaryWriter::Mode::Replace);
        CountTableWriter sink(cbt, merSize);
        MergePipeline::MergeAndWrite(inputs, sink, 1, counters, abort);
        // Closed before the table is read back, so that all buffered bytes are in the file.
        cbt.Close();
    }

    const auto expected = TestSupport::BruteForceCounter::Count(allReads, merSize, c.canonical);
    const auto table = MergeTest::ReadCountTable(cbtFN);
    // Must stop the test on a mismatch, as the loop below advances e without testing for the end.
    ASSERT_EQ(table.size(), expected.size());
    auto e = expected.begin();
    int64_t ones = 0;
    // Walking both in step also checks the order: the table's packed order has to agree with the
    // alphabetical order of the brute-force k-mers.
    for (size_t i = 0; i < table.size(); ++i, ++e) {
        ASSERT_EQ(CommonCode::kMers::ExpandMer(table[i].mer, merSize), e->first) << "entry " << i;
        ASSERT_EQ(table[i].first, e->second.first) << e->first;
        ASSERT_EQ(table[i].second, e->second.second) << e->first;
        // Both directions together must give 1, so (1, 0) and (0, 1) count and (1, 1) does not.
        ones += e->second.first + e->second.second == 1;
    }
    EXPECT_EQ(counters.countOneMers, ones);
    // The run exercised the temporary files, and the merge deleted every one of them.
    if (c.flushSingletons) {
        // Asked only of layouts that flush singletons; the held-back layout may finish without
        // such a file.
        EXPECT_GT(singletonFiles, 0u);
    }
    EXPECT_GT(lowRepFiles, 0u);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        EXPECT_EQ(entry.path().filename(), "exact.cbt") << entry.path() << " was left behind";
}

INSTANTIATE_TEST_SUITE_P(Layouts, BackEndExactnessStressTest,
                         ::testing::Values(Case{"OnePartitionOneThread", 1, 100, 40000000, true, true, 1},
                                           Case{"FourPartitionsThreeThreads", 3, 1000, 200, true, true, 4},
                                           Case{"SixteenPartitionsHeldBack", 2, 2000, 100, false, true, 16},
                                           Case{"FourPartitionsNonCanonical", 3, 1000, 400, true, false, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// The whole back end against a brute-force count: generated reads counted into tiny tables (so that
// singleton tables fill and flush, dictionaries fill and overflow, and low-repetition files are written),
// the tables sorted, everything merged, and the count table compared entry by entry.
#include <gtest/gtest.h>

#include <thread>

#include "common/BruteForceCounter.h"
#include "common/ReadSimulator.h"
#include "kmer/kMers.h"
#include "merge/MergeTestSupport.h"
#include "tables/MerTables.h"

using namespace Varnok;
using MerCollections::LowRepMerBuffer;

namespace {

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
    for (int32_t t = 0; t < noThreads; ++t)
        threads.emplace_back([&, t] {
            for (size_t r = static_cast<size_t>(t); r < reads.size(); r += static_cast<size_t>(noThreads)) {
                tables.PassReadBoundary(t);
                const std::string& read = reads[r];
                for (size_t i = 0; i + static_cast<size_t>(merSize) <= read.size(); ++i) {
                    uint64_t packed;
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

// Writes the low-repetition files of one flush between input files: every partition dictionary gives up its
// entries counted at most 3 times into the culled buffers, which go sorted to files in the file format the
// merge reads (filled buffers whole, unreached slots as k-mer 0 with count 0; the last one up to its index).
void FlushLowReps(MerCollections::MerTables& tables, int32_t fileNo) {
    const int32_t capacity = tables.repeatedMers[0]->Capacity();
    tables.StartCulling(capacity + tables.noOfPartitions, capacity);
    for (int32_t p = 0; p < tables.noOfPartitions; ++p)
        if (tables.repeatedMers[p]->Reduce(3, tables) > 0) tables.repeatedMersFull[p] = false;
    std::vector<std::pair<MerCollections::LowRepMerBuffer*, int32_t>> buffers;
    for (auto& b : tables.filledCulledBuffers)
        buffers.emplace_back(b.get(), static_cast<int32_t>(b->keys.size()));
    LowRepMerBuffer* last = tables.culledBuffer.load();
    buffers.emplace_back(last, std::min(last->idx.load(), static_cast<int32_t>(last->keys.size())));
    for (size_t seq = 0; seq < buffers.size(); ++seq) {
        auto [buffer, n] = buffers[seq];
        if (n == 0) continue;
        std::vector<std::pair<uint64_t, uint64_t>> entries;
        for (int32_t i = 0; i < n; ++i)
            entries.emplace_back(buffer->keys[i], static_cast<uint64_t>(buffer->values[i]));
        std::sort(entries.begin(), entries.end());
        const std::string fn =
            tables.tempDirectory + "lowreps." + std::to_string(fileNo) + "." + std::to_string(seq);
        MergeTest::WriteLowRepFile(fn, entries);
        tables.flushedLowRepsFNs.push_back(fn);
        tables.firstFlushedLowRepsMer.push_back(entries.front().first);
        tables.lastFlushedLowRepsMer.push_back(entries.back().first);
        tables.flushedLowRepsCount.push_back(n);
    }
    tables.filledCulledBuffers.clear();
    tables.culledBuffer = nullptr;
    tables.currentCulledBuffer.reset();
}

} // namespace

TEST_P(BackEndExactnessStressTest, CountTableEqualsBruteForceCount) {
    const Case c = GetParam();
    constexpr int32_t merSize = 17;
    MergeTest::ResetMergeCounters();
    MergeTest::TempDir dir;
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
    MerCollections::MerTables tables(c.dictionarySize, merSize, dir.path.string() + "/", c.noThreads,
                                     c.flushSingletons, false, c.canonical, settings);
    ASSERT_EQ(tables.noSingletonPartitions, c.expectedSingletonPartitions);
    for (size_t f = 0; f < files.size(); ++f) {
        CountReads(tables, files[f], merSize, c.noThreads);
        if (f + 1 < files.size()) FlushLowReps(tables, static_cast<int32_t>(f));
    }
    tables.Stabilise();
    for (auto& d : tables.repeatedMers)
        d->Sort();
    for (auto& d : tables.overflowMers)
        if (d) d->Sort();
    std::vector<MerCollections::SingletonCollection*> singletons;
    for (int32_t p = 0; p < tables.noSingletonPartitions; ++p) {
        singletons.push_back(tables.singletonFilters[p].load());
        if (singletons.back()) singletons.back()->Sort(true);
    }
    size_t flushedFiles = tables.flushedLowRepsFNs.size();
    for (const auto& fns : tables.flushedSingletonFNs)
        flushedFiles += fns.size();

    const std::string cbtFN = dir.File("exact.cbt");
    {
        CommonCode::BinaryWriter cbt(cbtFN, CommonCode::BinaryWriter::Mode::Replace);
        CountTableWriter header(cbt, merSize);
        Program::MergeAndWrite(
            c.noThreads, cbt, 1, tables.repeatedMers, tables.overflowMers, singletons,
            tables.singletonsWaitingFlush, tables.flushedSingletonFNs, tables.firstFlushedSingletonMer,
            tables.lastFlushedSingletonMer, tables.flushedSingletonsCount, tables.flushedLowRepsFNs,
            tables.firstFlushedLowRepsMer, tables.lastFlushedLowRepsMer, tables.flushedLowRepsCount);
        cbt.Close();
    }

    const auto expected = TestSupport::BruteForceCounter::Count(allReads, merSize, c.canonical);
    const auto table = MergeTest::ReadCountTable(cbtFN);
    ASSERT_EQ(table.size(), expected.size());
    auto e = expected.begin();
    int64_t ones = 0;
    for (size_t i = 0; i < table.size(); ++i, ++e) {
        ASSERT_EQ(CommonCode::kMers::ExpandMer(table[i].mer, merSize), e->first) << "entry " << i;
        ASSERT_EQ(table[i].first, e->second.first) << e->first;
        ASSERT_EQ(table[i].second, e->second.second) << e->first;
        ones += e->second.first + e->second.second == 1;
    }
    EXPECT_EQ(Program::countOneMers, ones);
    // The run exercised the temporary files, and the merge deleted every one of them.
    if (c.flushSingletons) {
        EXPECT_GT(flushedFiles, tables.flushedLowRepsFNs.size());
    }
    EXPECT_FALSE(tables.flushedLowRepsFNs.empty());
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        EXPECT_EQ(entry.path().filename(), "exact.cbt") << entry.path() << " was left behind";
}

INSTANTIATE_TEST_SUITE_P(Layouts, BackEndExactnessStressTest,
                         ::testing::Values(Case{"OnePartitionOneThread", 1, 100, 40000000, true, true, 1},
                                           Case{"FourPartitionsThreeThreads", 3, 1000, 200, true, true, 4},
                                           Case{"SixteenPartitionsHeldBack", 2, 2000, 100, false, true, 16},
                                           Case{"FourPartitionsNonCanonical", 3, 1000, 400, true, false, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

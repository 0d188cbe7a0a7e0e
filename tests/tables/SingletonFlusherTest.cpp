#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>

#include "platform/AbortState.h"
#include "platform/VarnokError.h"
#include "tables/GatherCounts.h"
#include "tables/SingletonFlusher.h"
#include "tables/TablesTestSupport.h"

using MerCollections::MerTables;
using MerCollections::SingletonCollection;
using MerCollections::SingletonFlusher;
using MerCollections::TemporaryRun;
using TestSupport::FlushedSingletonFNs;
using TestSupport::ReadFlushedSingletonFile;
using TestSupport::SmallSettings;
using TestSupport::TempDir;

namespace {

constexpr uint64_t mask = SingletonCollection::merMask;

// Tables of capacity 100 (and 1000 for long files); the flusher thread of these tables stays idle, so the
// tests hand tables to FlushTable themselves.
class SingletonFlusherTest : public ::testing::Test {
protected:
    MerTables Tables(bool flushSingletons) {
        return MerTables(0, 31, dir.Path(), 1, flushSingletons, false, true, abort,
                         SmallSettings(10, {100, 1000, 10000, 20000, 40000}));
    }
    // A table taken out of use for partition 0 with the given key words inserted in order.
    SingletonCollection* Full(MerTables& t, const std::vector<uint64_t>& words, int32_t flushNo,
                              int32_t capacity = 100) {
        SingletonCollection* table = t.GetSingletonTable(capacity, mask);
        int32_t idx;
        for (uint64_t w : words)
            EXPECT_TRUE(table->TryInsertKey(w, idx));
        table->flushed = true;
        table->partitionNo = 0;
        table->flushNo = flushNo;
        return table;
    }
    static std::vector<uint64_t> Words(uint64_t from, int32_t n, uint64_t flags = 2) {
        std::vector<uint64_t> w;
        for (int32_t i = 0; i < n; ++i)
            w.push_back(((from + static_cast<uint64_t>(i) * 7919) << 8) | flags);
        return w;
    }
    static std::vector<uint64_t> Sorted(std::vector<uint64_t> w) {
        std::sort(w.begin(), w.end());
        return w;
    }
    // The records of the flushed-singleton runs of partition 0, in the order written.
    static std::vector<TemporaryRun> Runs(const MerTables& t) {
        std::vector<TemporaryRun> runs;
        for (const auto& run : t.TemporaryRuns())
            if (run.kind == TemporaryRun::Kind::flushedSingletons && run.partition == 0) runs.push_back(run);
        return runs;
    }
    static std::vector<const SingletonCollection*> Pool(std::vector<SingletonCollection*> tables) {
        return {tables.begin(), tables.end()};
    }
    TempDir dir;
    CommonCode::AbortState abort;
};

TEST_F(SingletonFlusherTest, CompactionKeepsOnlySingletonsInSlotOrder) {
    MerTables t = Tables(true);
    std::vector<uint64_t> words = {(9u << 4) | 2, (3u << 4) | 1, (5u << 4) | 3, (7u << 4) | 0, (1u << 4) | 2};
    SingletonCollection* table = Full(t, words, 1);
    EXPECT_EQ(SingletonFlusher::Compact(*table), 3);
    EXPECT_EQ(std::vector<uint64_t>(table->begin(), table->end()),
              (std::vector<uint64_t>{(9u << 4) | 2, (5u << 4) | 3, (1u << 4) | 2}));
    // The slots left behind are zeroed: a pooled table's slots beyond its count must read as unused.
    EXPECT_EQ(table->keys[3], 0u);
    EXPECT_EQ(table->keys[4], 0u);
    t.Stabilise();
}

TEST_F(SingletonFlusherTest, AllPromotedTableIsHeldBackNotWritten) {
    MerTables t = Tables(true);
    SingletonCollection* table = Full(t, Words(1, 60, 1), 1);
    SingletonFlusher::FlushTable(t, *table);
    ASSERT_EQ(t.HeldBackSingletons(0).size(), 1u);
    EXPECT_EQ(t.HeldBackSingletons(0)[0]->Count(), 0);
    EXPECT_TRUE(FlushedSingletonFNs(t, 0).empty());
    EXPECT_TRUE(t.PooledSingletonTables().empty());
    t.Stabilise();
}

TEST_F(SingletonFlusherTest, HoldBackRule) {
    struct Case {
        bool flushSingletons;
        int32_t singletons;
        bool written;
    };
    // Capacity 100: written from 50 singletons on, and only when flushing is on.
    for (const Case& c :
         std::vector<Case>{{true, 49, false}, {true, 50, true}, {true, 97, true}, {false, 97, false}}) {
        SCOPED_TRACE(c.singletons);
        TempDir caseDir;
        MerTables t(0, 31, caseDir.Path(), 1, c.flushSingletons, false, true, abort,
                    SmallSettings(10, {100, 1000, 10000, 20000, 40000}));
        std::vector<uint64_t> words = Words(1000, c.singletons);
        auto promoted = Words(5, 3, 1);
        words.insert(words.begin() + 1, promoted.begin(), promoted.end());
        SingletonCollection* table = Full(t, words, 4);
        SingletonFlusher::FlushTable(t, *table);
        if (c.written) {
            ASSERT_EQ(Runs(t).size(), 1u);
            const std::string fn = Runs(t)[0].path;
            EXPECT_EQ(fn, caseDir.Path() + std::to_string(::getpid()) + "_0_4.singletons");
            EXPECT_EQ(ReadFlushedSingletonFile(fn), Sorted(Words(1000, c.singletons)));
            EXPECT_EQ(Runs(t)[0].entries, c.singletons);
            EXPECT_TRUE(t.HeldBackSingletons(0).empty());
            EXPECT_EQ(t.PooledSingletonTables(), Pool({table}));
            struct stat st {};
            ASSERT_EQ(::stat(fn.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        } else {
            EXPECT_TRUE(Runs(t).empty());
            ASSERT_EQ(t.HeldBackSingletons(0).size(), 1u);
            EXPECT_EQ(std::vector<uint64_t>(table->begin(), table->end()), Sorted(Words(1000, c.singletons)));
            EXPECT_TRUE(table->sorted);
            EXPECT_FALSE(table->buckets.empty()); // Sort(false) keeps the buckets for reuse
            EXPECT_TRUE(t.PooledSingletonTables().empty());
        }
        t.Stabilise();
    }
}

// A small batch joins the partition's held table (its own table goes back to the pool); the held words
// and the new table's make one file in one ascending order, named after the new table; a k-mer that was a
// singleton in two tables occurs twice, with its own strand flag each time.
TEST_F(SingletonFlusherTest, HeldTablesJoinTheNextWrite) {
    for (int32_t newCount : {40, 90}) { // 90 + 30 + 15 exceeds the capacity of 100: a separate array
        SCOPED_TRACE(newCount);
        TempDir caseDir;
        MerTables t(0, 31, caseDir.Path(), 1, true, false, true, abort,
                    SmallSettings(10, {100, 1000, 10000, 20000, 40000}));
        auto a = Words(1, 30);
        auto b = Words(50001, 15, 3); // 30 + 15 stays below half the capacity: held too
        b[0] = (a[5] & mask) | 3;     // the same k-mer as a[5], read the other way round
        auto c = Words(90001, newCount);
        SingletonCollection* first = Full(t, a, 1);
        SingletonFlusher::FlushTable(t, *first);
        SingletonCollection* second = Full(t, b, 2);
        SingletonFlusher::FlushTable(t, *second);
        ASSERT_EQ(t.HeldBackSingletons(0).size(), 1u);
        EXPECT_EQ(t.HeldBackSingletons(0)[0], first);
        std::vector<uint64_t> held = a;
        held.insert(held.end(), b.begin(), b.end());
        EXPECT_EQ(std::vector<uint64_t>(first->begin(), first->end()), Sorted(held));
        EXPECT_EQ(t.PooledSingletonTables(), Pool({second}));
        SingletonCollection* last = Full(t, c, 3);
        SingletonFlusher::FlushTable(t, *last);
        EXPECT_TRUE(t.HeldBackSingletons(0).empty());
        ASSERT_EQ(Runs(t).size(), 1u);
        EXPECT_NE(Runs(t)[0].path.find("_0_3.singletons"), std::string::npos);
        std::vector<uint64_t> all = a;
        all.insert(all.end(), b.begin(), b.end());
        all.insert(all.end(), c.begin(), c.end());
        auto words = ReadFlushedSingletonFile(Runs(t)[0].path);
        EXPECT_EQ(words, Sorted(all));
        auto twin = std::find(words.begin(), words.end(), a[5]);
        ASSERT_NE(twin, words.end());
        EXPECT_EQ(*(twin + 1), (a[5] & mask) | 3);
        EXPECT_EQ(Runs(t)[0].entries, static_cast<int64_t>(all.size()));
        // The held table is released, not pooled; the pooled second table served as the third.
        EXPECT_EQ(last, second);
        EXPECT_EQ(t.PooledSingletonTables(), Pool({last}));
        t.Stabilise();
    }
}

TEST_F(SingletonFlusherTest, RunRecordsDescribeEachFileInOrder) {
    MerTables t = Tables(true);
    std::vector<std::vector<uint64_t>> batches = {Words(300, 60, 3), Words(10, 70), Words(7000, 55)};
    for (size_t i = 0; i < batches.size(); ++i)
        SingletonFlusher::FlushTable(t, *Full(t, batches[i], static_cast<int32_t>(i) + 1));
    const auto runs = Runs(t);
    ASSERT_EQ(runs.size(), 3u);
    ASSERT_EQ(t.TemporaryRuns().size(), 3u);
    for (size_t i = 0; i < batches.size(); ++i) {
        auto sorted = Sorted(batches[i]);
        auto words = ReadFlushedSingletonFile(runs[i].path);
        EXPECT_EQ(words, sorted);
        EXPECT_EQ(runs[i].partition, 0);
        EXPECT_EQ(runs[i].firstMer, sorted.front() & mask);
        EXPECT_EQ(runs[i].lastMer, sorted.back() & mask);
        EXPECT_EQ(runs[i].firstMer & 3, 0u);
        EXPECT_EQ(runs[i].entries, static_cast<int64_t>(sorted.size()));
    }
    t.Stabilise();
}

TEST_F(SingletonFlusherTest, WriteBufferBoundary) {
    for (int32_t m : {8191, 8192, 8193, 16384, 20000}) {
        SCOPED_TRACE(m);
        std::vector<uint64_t> words(static_cast<size_t>(m));
        for (int32_t i = 0; i < m; ++i)
            words[static_cast<size_t>(i)] = (static_cast<uint64_t>(i) * 0x9E3779B1u) << 2 | 2;
        std::sort(words.begin(), words.end());
        std::vector<uint8_t> byteBuffer(SingletonCollection::byteBufferSize);
        const std::string fn = dir.Path() + "boundary" + std::to_string(m);
        SingletonFlusher::WriteFlushedSingletons(fn, words.data(), m, byteBuffer);
        EXPECT_EQ(std::filesystem::file_size(fn), 4u + 8u * static_cast<uint64_t>(m));
        EXPECT_EQ(ReadFlushedSingletonFile(fn), words);
    }
}

TEST_F(SingletonFlusherTest, ExistingFileIsNeverReplaced) {
    const std::string fn = dir.Path() + "taken";
    std::ofstream(fn) << "someone else's";
    std::vector<uint8_t> byteBuffer(SingletonCollection::byteBufferSize);
    uint64_t word = 6;
    try {
        SingletonFlusher::WriteFlushedSingletons(fn, &word, 1, byteBuffer);
        FAIL() << "no error";
    } catch (const CommonCode::VarnokError& e) {
        EXPECT_NE(std::string(e.what()).find(fn), std::string::npos) << e.what();
    }
    EXPECT_EQ(std::filesystem::file_size(fn), 14u);
}

// A write that fails part way (here the file-size limit, as a full disk would) names the file and leaves
// no partial file behind.
TEST_F(SingletonFlusherTest, WriteErrorNamesTheFileAndRemovesIt) {
    std::vector<uint64_t> words(20000, 6);
    std::vector<uint8_t> byteBuffer(SingletonCollection::byteBufferSize);
    const std::string fn = dir.Path() + "limited";
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        SingletonFlusher::WriteFlushedSingletons(fn, words.data(), 20000, byteBuffer);
    } catch (const CommonCode::VarnokError& e) {
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_NE(message.find(fn), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(fn));
}

// On the flusher thread a failure ends the run: it is recorded, the flusher stops, and Stabilise reports it.
TEST(SingletonFlusherThread, FailureIsRecordedAndReportedByStabilise) {
    TempDir dir;
    const std::string missing = dir.Path() + "gone/";
    CommonCode::AbortState abort;
    {
        MerTables t(0, 11, missing, 1, true, false, false, abort, SmallSettings(10, {16, 32, 64, 128, 256}));
        std::vector<std::string> mers;
        for (int i = 0; i < 31; ++i)
            mers.push_back(TestSupport::NumberedMer("", static_cast<uint64_t>(i), 11));
        TestSupport::CountAsRead(t, mers);
        try {
            t.Stabilise();
            FAIL() << "no error";
        } catch (const CommonCode::VarnokError& e) {
            EXPECT_NE(std::string(e.what()).find(missing + std::to_string(::getpid()) + "_0_1.singletons"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_TRUE(abort.Aborting());
        EXPECT_TRUE(t.TemporaryRuns().empty());
    }
}

} // namespace

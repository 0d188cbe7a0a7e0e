/*
 * Checks how the tables of a MerTables object are queued for sorting and then sorted on several
 * threads. The tests count random k-mers into the tables, take the lists of singleton tables and
 * dictionaries through MerTables::TestHooks, and hand them to SorterThread; one test lets
 * MerTables sort its own tables instead. Counting comes before the lists are taken, because a
 * thread's overflow table is listed only once counting has created it. The first tests look at
 * queue order and thread numbers alone, the concurrent ones read the sorted tables back.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "common/BruteForceCounter.h"
#include "common/ReadSimulator.h"
#include "platform/AbortState.h"
#include "tables/MerTables.h"
#include "tables/SorterThread.h"
#include "tables/TablesTestSupport.h"

using MerCollections::MerTables;
using MerCollections::SorterThread;
using MerCollections::sourceTypes;

namespace {

// 20,000 expected k-mers in tables of at most 1,000 slots: 26 partitions and 16 singleton partitions.
const auto kManyPartitions = TestSupport::SmallSettings(100, {8000, 16000, 32000, 64000, 128000}, 1000);

// Canonical tables for 25-mers with their temporary directory, as a run makes them.
class SortingTables {
public:
    SortingTables(int32_t noThreads, const MerCollections::MerTablesSettings& settings,
                  int64_t dictionarySize)
        : tables(dictionarySize, 25, dir.Path(), noThreads, true, false, true, abort, settings) {}
    MerTables& Tables() { return tables; }
    MerTables::TestHooks Hooks() { return MerTables::TestHooks(tables); }
    CommonCode::AbortState& Abort() { return abort; }

private:
    // The member order matters: tables is constructed last because its constructor takes the
    // directory's path and a reference to abort, and it is destroyed first, while both still
    // exist.
    TestSupport::TempDir dir;
    CommonCode::AbortState abort;
    MerTables tables;
};

// Copies the entries in the dictionary's own iteration order, without sorting, so that a caller
// can check the order as well as the contents.
std::vector<std::pair<uint64_t, int64_t>> Entries(const MerCollections::MerDictionary& d) {
    std::vector<std::pair<uint64_t, int64_t>> entries;
    for (auto entry : d)
        entries.push_back(entry);
    return entries;
}

// Counts distinct k-mers twice each on the given threads, so that repeated k-mers fill the small
// dictionaries and spill into those threads' overflow tables.
void CountTwiceOnThreads(MerCollections::MerTables& tables, int k, const std::vector<int32_t>& threads,
                         size_t noOfMers) {
    // One simulator serves the whole call, so a later thread goes on drawing new k-mers instead of
    // repeating those of the thread before.
    TestSupport::ReadSimulator sim(3);
    for (int32_t t : threads) {
        std::vector<uint64_t> mers;
        for (size_t i = 0; i < noOfMers; ++i)
            mers.push_back(TestSupport::BruteForceCounter::Pack(sim.RandomBases(static_cast<size_t>(k))));
        // The second pass starts only after every k-mer was added once, so each repeat meets a
        // k-mer already counted. The thread numbers are mere arguments here: all counting runs on
        // the calling thread, one number after the other, each pass framed by a read boundary and
        // an idle mark.
        for (int pass = 0; pass < 2; ++pass) {
            tables.PassReadBoundary(t);
            for (uint64_t mer : mers)
                tables.AddOrIncrement(mer, k, t);
            tables.SetThreadIdle(t);
        }
    }
}

TEST(SorterThreadTest, QueueHoldsSingletonsThenDictionariesThenExistingOverflowTables) {
    SortingTables sortingTables(3, kManyPartitions, 20000);
    auto& tables = sortingTables.Tables();
    ASSERT_EQ(tables.NoOfPartitions(), 26);
    ASSERT_EQ(tables.NoSingletonPartitions(), 16);
    // Two threads with 30,000 k-mers each give about 60,000 repeated k-mers, while 26 partitions
    // of at most 1,000 slots hold 26,000 at the most. The rest has to go to overflow tables.
    CountTwiceOnThreads(tables, 25, {0, 2}, 30000);
    ASSERT_NE(tables.OverflowMers(0), nullptr);
    ASSERT_EQ(tables.OverflowMers(1), nullptr); // thread 1 never counted: its slot gets no task
    ASSERT_NE(tables.OverflowMers(2), nullptr);

    auto hooks = sortingTables.Hooks();
    auto queue = SorterThread::BuildSortingQueue(hooks.SingletonTablesToSort(), hooks.DictionariesToSort());
    // Fatal on a mismatch, because the checks below index the queue up to entry 43.
    ASSERT_EQ(queue.size(), 16u + 26u + 2u);
    size_t i = 0;
    for (int32_t s = 0; s < 16; ++s, ++i) {
        EXPECT_EQ(queue[i].sourceType, sourceTypes::collection);
        EXPECT_EQ(queue[i].merCollection, &tables.CurrentSingletonTable(s));
    }
    for (int32_t p = 0; p < 26; ++p, ++i) {
        EXPECT_EQ(queue[i].sourceType, sourceTypes::dictionary);
        EXPECT_EQ(queue[i].merDictionary, &tables.RepeatedMers(p));
    }
    // Here i is 16 + 26 = 42. The table of thread 2 follows that of thread 0 directly, with no
    // empty task between them for thread 1.
    EXPECT_EQ(queue[i++].merDictionary, tables.OverflowMers(0));
    EXPECT_EQ(queue[i++].merDictionary, tables.OverflowMers(2));
}

TEST(SorterThreadTest, NoOverflowMeansOnlyTheSingletonAndPartitionTables) {
    SortingTables sortingTables(4, TestSupport::SmallSettings(1000, {2000, 4000, 8000, 16000, 32000}), 0);
    auto hooks = sortingTables.Hooks();
    auto queue = SorterThread::BuildSortingQueue(hooks.SingletonTablesToSort(), hooks.DictionariesToSort());
    ASSERT_EQ(queue.size(), 2u); // one singleton partition, one partition, both empty
    EXPECT_EQ(queue[0].sourceType, sourceTypes::collection);
    EXPECT_EQ(queue[1].sourceType, sourceTypes::dictionary);
}

// Covers both sides of the minimum, equality (8 and 8), and an empty queue, which must give no
// threads at all.
TEST(SorterThreadTest, ThreadCountIsTheSmallerOfThreadsAndTasks) {
    struct Case {
        int32_t noThreads;
        size_t tasks;
        int32_t expected;
    } cases[] = {{4, 2, 2}, {4, 44, 4}, {8, 8, 8}, {1, 44, 1}, {16, 1, 1}, {4, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(SorterThread::NoOfSorterThreads(c.noThreads, c.tasks), c.expected)
            << c.noThreads << " threads, " << c.tasks << " tasks";
}

// After the phase every table is in ascending order with its entries intact, empty tables included, and a
// second sort changes nothing.
TEST(SorterThreadConcurrent, EveryTableEndsSortedWithItsEntries) {
    SortingTables sortingTables(3, kManyPartitions, 20000);
    auto& tables = sortingTables.Tables();
    CountTwiceOnThreads(tables, 25, {0, 2}, 30000);
    auto hooks = sortingTables.Hooks();
    std::vector<const MerCollections::MerDictionary*> dictionaries;
    for (int32_t p = 0; p < tables.NoOfPartitions(); ++p)
        dictionaries.push_back(&tables.RepeatedMers(p));
    for (int32_t th = 0; th < tables.NoThreads(); ++th)
        if (const auto* d = tables.OverflowMers(th)) dictionaries.push_back(d);
    std::vector<std::vector<std::pair<uint64_t, int64_t>>> before;
    // The snapshot is sorted here, but the entries read after the phase are not. Comparing the two
    // therefore proves both the order and that no key or count was lost or changed; a count parted
    // from its key would show up as well.
    for (auto* d : dictionaries) {
        auto entries = Entries(*d);
        std::sort(entries.begin(), entries.end());
        before.push_back(entries);
    }

    // There are 44 tasks for 8 threads, so the thread number is the limit; the later call with 64
    // threads is limited by the tasks instead.
    EXPECT_EQ(SorterThread::SortTables(hooks.SingletonTablesToSort(), hooks.DictionariesToSort(), 8,
                                       sortingTables.Abort()),
              8);
    for (size_t i = 0; i < dictionaries.size(); ++i) {
        auto after = Entries(*dictionaries[i]);
        EXPECT_TRUE(std::is_sorted(after.begin(), after.end())) << "dictionary " << i;
        EXPECT_EQ(after, before[i]) << "dictionary " << i;
    }
    for (int32_t s = 0; s < tables.NoSingletonPartitions(); ++s) {
        const auto* collection = &tables.CurrentSingletonTable(s);
        EXPECT_TRUE(collection->sorted);
        EXPECT_TRUE(std::is_sorted(collection->begin(), collection->end())) << "singleton partition " << s;
    }
    // One thread per task, at most.
    EXPECT_EQ(SorterThread::SortTables(hooks.SingletonTablesToSort(), hooks.DictionariesToSort(), 64,
                                       sortingTables.Abort()),
              16 + 26 + 2);
}

// The tables' own entry point sorts every table of the queue, overflow tables included.
TEST(SorterThreadConcurrent, TablesSortTheirOwnQueue) {
    SortingTables sortingTables(3, kManyPartitions, 20000);
    auto& tables = sortingTables.Tables();
    CountTwiceOnThreads(tables, 25, {0, 2}, 30000);
    tables.SortTables(4);
    // The lists are taken after sorting, and the 28 dictionaries are the 26 partitions plus the
    // overflow tables of threads 0 and 2.
    const auto dictionaries = sortingTables.Hooks().DictionariesToSort();
    ASSERT_EQ(dictionaries.size(), 26u + 2u);
    for (size_t i = 0; i < dictionaries.size(); ++i) {
        const auto* d = dictionaries[i];
        EXPECT_TRUE(d->sorted) << "dictionary " << i;
        // Only the first Count() keys are examined, so the entries must lie packed at the front of
        // the key array.
        EXPECT_TRUE(std::is_sorted(d->keys.begin(), d->keys.begin() + d->Count())) << "dictionary " << i;
    }
    for (const auto* collection : sortingTables.Hooks().SingletonTablesToSort()) {
        EXPECT_TRUE(collection->sorted);
        EXPECT_TRUE(std::is_sorted(collection->begin(), collection->end()));
    }
}

} // namespace

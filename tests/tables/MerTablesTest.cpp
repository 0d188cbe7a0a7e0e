/*
 * Tests how the mer tables are sized, how singleton tables move between counting, the flusher
 * thread, the pool and temporary files, and what is finally handed to the merge. Layout cases
 * check pure arithmetic, while the others build a MerTables in a temporary directory with tiny
 * capacities, so that a few hundred mers are enough to fill tables. Full singleton tables are
 * swapped out and queued, and the flusher writes them as runs or holds them back once no thread is
 * still inside an earlier read. Stabilise ends the flusher, and the merge inputs can be taken only
 * after it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/AbortState.h"
#include "tables/GatherCounts.h"
#include "tables/HashHelpers.h"
#include "tables/MerTables.h"
#include "tables/SingletonFlusher.h"
#include "tables/TablesTestSupport.h"

using MerCollections::MerTables;
using MerCollections::MerTablesSettings;
using MerCollections::SingletonCollection;
using TestSupport::CountAsRead;
using TestSupport::FlushedSingletonFNs;
using TestSupport::NumberedMer;
using TestSupport::SmallSettings;
using TestSupport::TempDir;

namespace {

// One expected result of PlanLayout. firstRequests lists only the leading singleton requests, and
// an empty list leaves just the checks on the last request and on the capacities.
struct LayoutCase {
    int64_t dictionarySize;
    bool canonical;
    int32_t noOfPartitions;
    int32_t partitionSize;
    int32_t noSingletonPartitions;
    int32_t singletonPrefixBits;
    std::vector<int32_t> firstRequests;
};

// The size gets a quarter added and is doubled when mers are not canonical. For 100,000,000 that
// gives 125,000,000, and 125,000,000 / 40,000,000 + 1 = 4 partitions of 31,250,000 slots. Not
// canonical, it gives 250,000,000 and 7 partitions of 35,714,285. A size of 0 falls back to the
// minimum table size of 5,000,000 in a single partition.
TEST(MerTablesLayout, WorkedSizes) {
    const std::vector<LayoutCase> cases = {
        {0, true, 1, 5000000, 1, 0, {10000000}},
        {100000000, true, 4, 31250000, 1, 0, {62500000}},
        {100000000, false, 7, 35714285, 4, 2, {71428568, 53571426, 35714284, 17857142}},
        {1000000000, true, 32, 39062500, 16, 4, {78124992}},
        {2000000000, true, 63, 39682539, 32, 5, {}},
    };
    const MerTablesSettings defaults = MerTablesSettings::Defaults();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dictionarySize);
        MerTables::Layout l = MerTables::PlanLayout(c.dictionarySize, c.canonical, defaults);
        EXPECT_EQ(l.noOfPartitions, c.noOfPartitions);
        EXPECT_EQ(l.partitionSize, c.partitionSize);
        EXPECT_EQ(l.noSingletonPartitions, c.noSingletonPartitions);
        EXPECT_EQ(l.singletonPrefixBits, c.singletonPrefixBits);
        // Must stop the test on a mismatch, because the loops below index the requests by
        // position.
        ASSERT_EQ(l.singletonRequests.size(), static_cast<size_t>(c.noSingletonPartitions));
        // The share is divided before it is multiplied, so rounding loss grows with the factor.
        // For 7 partitions, 2 * 35,714,285 / 4 = 17,857,142, and the first request is 4 times
        // that, 71,428,568 rather than 71,428,570.
        for (size_t s = 0; s < c.firstRequests.size(); ++s)
            EXPECT_EQ(l.singletonRequests[s], c.firstRequests[s]);
        // Requests fall linearly: the last one is a single share.
        EXPECT_EQ(l.singletonRequests.back(), (2 * c.partitionSize) / c.noSingletonPartitions);
        for (size_t s = 0; s < l.singletonRequests.size(); ++s)
            EXPECT_EQ(l.singletonCapacities[s], MerTables::RoundUpSingletonSize(
                                                    l.singletonRequests[s], defaults.possibleSingletonSizes));
    }
}

// The constructor refuses singleton capacities that do not exceed the number of threads, so the
// smallest default sets how many threads the defaults can serve. The strict ascent keeps every
// size a distinct step for rounding up.
TEST(MerTablesLayout, DefaultSingletonSizesAscendAboveAnyThreadCount) {
    const auto sizes = MerTablesSettings::Defaults().possibleSingletonSizes;
    for (size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_GT(sizes[i], 1024);
        if (i > 0) {
            EXPECT_GT(sizes[i], sizes[i - 1]);
        }
    }
    EXPECT_EQ(MerTablesSettings::Defaults().minTableSize, 5000000);
    EXPECT_EQ(MerTablesSettings::Defaults().maxTableSize, 40000000);
}

// Picks the first size strictly greater than the request, so an exact match moves up a step: 100
// gives 200. When no size is greater, the largest is used, which makes 5000 end at 1600, below
// what was requested.
TEST(MerTablesLayout, RoundUpSingletonSize) {
    const std::array<int32_t, 5> sizes = {100, 200, 400, 800, 1600};
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {0, 100}, {99, 100}, {100, 200}, {101, 200}, {799, 800}, {800, 1600}, {1600, 1600}, {5000, 1600}};
    for (auto [request, expected] : cases)
        EXPECT_EQ(MerTables::RoundUpSingletonSize(request, sizes), expected) << request;
}

TEST(MerTablesConstruction, AppliesTheLayout) {
    TempDir dir;
    // size = (800 + 200) * 2 = 2000, 2000 / 300 + 1 = 7 partitions of 285 slots, 4 singleton partitions.
    const auto settings = SmallSettings(50, {100, 200, 400, 800, 1600}, 300);
    CommonCode::AbortState abort;
    MerTables t(800, 25, dir.Path(), 3, true, false, false, abort, settings);
    // Planned from the same size and settings as the object above, so the partition count asserted
    // here ties the constructor's result to PlanLayout.
    MerTables::Layout l = MerTables::PlanLayout(800, false, settings);
    ASSERT_EQ(l.noOfPartitions, 7);
    EXPECT_EQ(t.NoOfPartitions(), 7);
    EXPECT_EQ(t.NoSingletonPartitions(), 4);
    EXPECT_EQ(t.SingletonPrefixBits(), 2);
    for (int32_t p = 0; p < 7; ++p) {
        EXPECT_EQ(t.RepeatedMers(p).Capacity(), 285);
        EXPECT_FALSE(t.PartitionFull(p));
    }
    ASSERT_EQ(t.NoThreads(), 3);
    for (int32_t th = 0; th < 3; ++th)
        EXPECT_EQ(t.OverflowMers(th), nullptr);
    // Requests 570/4 * (4 - s) = 568, 426, 284, 142.
    const std::vector<int32_t> capacities = {800, 800, 400, 200};
    // Each capacity is the first allowed size above its request: 568 and 426 both become 800, 284
    // becomes 400 and 142 becomes 200.
    for (int32_t s = 0; s < 4; ++s) {
        EXPECT_EQ(t.CurrentSingletonTable(s).Capacity(), capacities[static_cast<size_t>(s)]);
        EXPECT_EQ(t.NoSwappedSingletonTables(s), 0);
        EXPECT_TRUE(FlushedSingletonFNs(t, s).empty());
        EXPECT_TRUE(t.HeldBackSingletons(s).empty());
    }
    EXPECT_TRUE(t.TemporaryRuns().empty());
    // The flusher runs from construction until Stabilise, even when nothing was ever queued.
    EXPECT_TRUE(t.FlusherRunning());
    t.Stabilise();
    EXPECT_FALSE(t.FlusherRunning());
}

// The smallest capacity equals the thread count of 8, which is already too small: it has to be
// strictly greater.
TEST(MerTablesConstruction, RejectsSingletonCapacitiesNotAboveTheThreadCount) {
    TempDir dir;
    CommonCode::AbortState abort;
    EXPECT_THROW(
        MerTables(0, 21, dir.Path(), 8, true, false, true, abort, SmallSettings(50, {8, 100, 200, 300, 400})),
        std::invalid_argument);
}

// Follows tables through the pool. A returned table is reused only for a request of its own
// capacity, and NoSingletonTables counts tables created, so neither a return nor a reuse changes
// it.
TEST(MerTablesPool, GetAndReturnSingletonTables) {
    TempDir dir;
    CommonCode::AbortState abort;
    MerTables t(0, 21, dir.Path(), 1, true, false, true, abort,
                SmallSettings(50, {100, 200, 400, 800, 1600}));
    const uint64_t mask = SingletonCollection::merMask;
    const size_t stored = t.NoSingletonTables();
    SingletonCollection* a = t.GetSingletonTable(200, mask); // empty pool: a new table
    EXPECT_EQ(a->Capacity(), 200);
    EXPECT_EQ(t.NoSingletonTables(), stored + 1);
    int32_t idx;
    ASSERT_TRUE(a->TryInsertKey((uint64_t{7} << 40) | 2, idx));
    t.ReturnSingletonTable(a);
    SingletonCollection* b = t.GetSingletonTable(400, mask); // no pooled table of that capacity
    EXPECT_NE(b, a);
    EXPECT_EQ(b->Capacity(), 400);
    // The request for 400 must leave the returned table of 200 in the pool, or the next request
    // could not get it back.
    ASSERT_EQ(t.PooledSingletonTables().size(), 1u);
    SingletonCollection* c = t.GetSingletonTable(200, mask); // the pooled one, cleared
    EXPECT_EQ(c, a);
    EXPECT_TRUE(t.PooledSingletonTables().empty());
    EXPECT_EQ(c->Count(), 0);
    EXPECT_TRUE(c->TryInsertKey((uint64_t{7} << 40) | 3, idx)); // the earlier key is gone
    EXPECT_EQ(t.NoSingletonTables(), stored + 2);
    t.Stabilise();
}

// Fills singleton tables of all four partitions while thread 1 stays inside a read, so that the flusher
// cannot take the first one; then lets it go and stabilises at once.
TEST(MerTablesStabilise, HandlesEveryQueuedTable) {
    TempDir dir;
    const auto settings = SmallSettings(20, {40, 80, 160, 320, 640}, 30);
    CommonCode::AbortState abort;
    MerTables t(50, 11, dir.Path(), 2, true, false, false, abort, settings);
    ASSERT_EQ(t.NoSingletonPartitions(), 4);
    // Puts thread 1 inside a read before any counting starts, so every table swapped out below has
    // to stay in the queue.
    t.PassReadBoundary(1);
    std::vector<std::string> mers;
    // The first base selects the singleton partition, as four partitions use two prefix bits. All
    // 2,800 mers are distinct, so each remains a singleton and the total at the end can be
    // compared with the number of mers.
    for (int32_t s = 0; s < 4; ++s)
        for (int i = 0; i < 700; ++i)
            mers.push_back(NumberedMer(std::string(1, "ACGT"[s]), static_cast<uint64_t>(i), 11));
    CountAsRead(t, mers);
    int32_t swapped = 0;
    for (int32_t s = 0; s < 4; ++s)
        swapped += t.NoSwappedSingletonTables(s);
    // More swaps than partitions means that at least one partition has several tables queued,
    // which a single flush per partition would not clear.
    ASSERT_GT(swapped, 4);
    // Has to come before Stabilise, since the flusher waits for this thread before it takes the
    // first table.
    t.SetThreadIdle(1);
    t.Stabilise();
    EXPECT_EQ(t.NoTablesAwaitingFlush(), 0u);
    // Every swapped table was written (files, each taking in held ones), held back, or pooled.
    size_t written = 0, held = 0;
    int64_t singletons = 0;
    for (const auto& run : t.TemporaryRuns()) {
        ASSERT_EQ(run.kind, MerCollections::TemporaryRun::Kind::flushedSingletons);
        ++written;
        singletons += run.entries;
    }
    for (int32_t s = 0; s < 4; ++s) {
        held += t.HeldBackSingletons(s).size();
        // Held-back tables contain only live singletons, so their count is used directly. The
        // current tables are scanned entry by entry instead, counting those with the bit of value
        // 2, which marks a mer that is still a singleton.
        for (const auto* h : t.HeldBackSingletons(s))
            singletons += h->Count();
        for (uint64_t w : t.CurrentSingletonTable(s))
            singletons += (w & 2) != 0 ? 1 : 0;
    }
    EXPECT_GT(written, 0u);
    // All swaps happened while the flusher was blocked, so no pooled table was taken out again and
    // the pool holds one table for each run written.
    EXPECT_EQ(t.PooledSingletonTables().size(), written);
    // Not an equality, because a run that takes in held-back tables accounts for several swapped
    // tables with one file.
    EXPECT_LE(written + held, static_cast<size_t>(swapped));
    EXPECT_EQ(singletons, static_cast<int64_t>(mers.size()));
}

// Thread 1 is never set idle and Stabilise is never called, so the destructor alone has to end the
// flusher's wait. If it did not, this test would hang rather than fail.
TEST(MerTablesStabilise, DestructorStopsAFlusherThatWaitsForABusyThread) {
    TempDir dir;
    CommonCode::AbortState abort;
    auto t = std::make_unique<MerTables>(0, 11, dir.Path(), 2, true, false, false, abort,
                                         SmallSettings(10, {40, 80, 160, 320, 640}));
    t->PassReadBoundary(1); // never leaves its read
    std::vector<std::string> mers;
    for (int i = 0; i < 100; ++i)
        mers.push_back(NumberedMer("", static_cast<uint64_t>(i), 11));
    CountAsRead(*t, mers);
    // Without a swapped table the flusher would have nothing to wait for, and the test would pass
    // without exercising the wait.
    ASSERT_GT(t->NoSwappedSingletonTables(0), 0);
    t.reset(); // returns: the flusher gives up its wait
    SUCCEED();
}

// The merge's inputs in their fixed order: dictionaries then overflow tables, the non-empty singleton tables
// of each partition (current first), the low-repetition runs in the order written and then the
// flushed-singleton runs by partition, though flushed-singleton runs were recorded first. Taken once, after
// Stabilise; the files stay on disk for the merge.
TEST(MerTablesMergeInputs, TakenOnceInTheirFixedOrder) {
    TempDir dir;
    CommonCode::AbortState abort;
    // Singleton tables of 1,000 slots, which this test never fills: the flusher thread stays idle, and the
    // full tables are handed to FlushTable here, in a known order.
    auto t = std::make_unique<MerTables>(50, 11, dir.Path(), 2, true, false, false, abort,
                                         SmallSettings(20, {1000, 2000, 3000, 4000, 5000}, 30));
    ASSERT_EQ(t->NoSingletonPartitions(), 4);
    // Does by hand what a swap does during counting: fills a table, marks it flushed and gives it
    // its partition and flush number. The flush number is part of the key, so two flushes of one
    // partition share no mers, and it also ends up in the file name. Flag 2 makes live singletons
    // and flag 1 promoted ones.
    auto flushTable = [&](int32_t s, int32_t flushNo, int32_t n, uint64_t flags) {
        SingletonCollection* table = t->GetSingletonTable(1000, SingletonCollection::merMask);
        int32_t idx;
        for (int32_t i = 0; i < n; ++i)
            ASSERT_TRUE(table->TryInsertKey((static_cast<uint64_t>(flushNo * 10000 + i) << 8) | flags, idx));
        table->flushed = true;
        table->partitionNo = s;
        table->flushNo = flushNo;
        MerCollections::SingletonFlusher::FlushTable(*t, *table);
    };
    // Shared by all calls of repeats, so the second call continues at 200 and brings in new mers
    // instead of raising the counts of earlier ones.
    uint64_t next = 0;
    // Each mer is counted twice in a row, so its second occurrence moves it from the singleton
    // table to the dictionaries. All begin with G, which also leaves entries in the current table
    // of partition 2.
    auto repeats = [&](int n, int32_t threadNo) {
        std::vector<std::string> mers;
        for (int i = 0; i < n; ++i) {
            mers.push_back(NumberedMer("G", next, 11));
            mers.push_back(NumberedMer("G", next++, 11));
        }
        CountAsRead(*t, mers, threadNo);
    };
    flushTable(2, 1, 600, 2); // written
    flushTable(0, 1, 700, 2); // written
    flushTable(1, 1, 100, 2); // held back
    flushTable(3, 1, 50, 1);  // all promoted: held back, empty
    repeats(200, 0);          // fills the dictionaries: thread 0 gets an overflow table
    t->FlushLowRepMers(1);
    flushTable(2, 2, 550, 2);
    repeats(100, 1);
    t->FlushLowRepMers(2);
    CountAsRead(*t, {NumberedMer("C", 1, 11)});           // the current table of partition 1 has an entry
    EXPECT_THROW(t->TakeMergeInputs(), std::logic_error); // the flusher is still running
    t->Stabilise();

    using Kind = MerCollections::TemporaryRun::Kind;
    // A copy, because TakeMergeInputs empties the list that it is compared with later.
    const auto recorded = t->TemporaryRuns();
    std::vector<std::string> lowRepRuns, singletonRuns;
    for (const auto& run : recorded)
        (run.kind == Kind::lowRepetition ? lowRepRuns : singletonRuns).push_back(run.path);
    // At least two, one for each FlushLowRepMers call. Their recorded order is kept as the
    // expected order.
    ASSERT_GE(lowRepRuns.size(), 2u);
    ASSERT_EQ(singletonRuns.size(), 3u);
    ASSERT_EQ(recorded.front().kind, Kind::flushedSingletons);
    const std::string prefix = dir.Path() + std::to_string(::getpid()) + "_";
    std::vector<std::string> expectedRuns = lowRepRuns;
    // Partition number, then flush number. Partition 2 was flushed before partition 0, so this
    // order shows that the runs are sorted and not just passed on as recorded.
    for (const char* name : {"0_1", "2_1", "2_2"})
        expectedRuns.push_back(prefix + name + ".singletons");
    std::vector<const MerCollections::MerDictionary*> expectedDictionaries;
    for (int32_t p = 0; p < t->NoOfPartitions(); ++p)
        expectedDictionaries.push_back(&t->RepeatedMers(p));
    ASSERT_NE(t->OverflowMers(0), nullptr);
    expectedDictionaries.push_back(t->OverflowMers(0));
    // Whether thread 1 needed an overflow table depends on the room left after the first
    // low-repetition flush, so it is expected only if present.
    if (t->OverflowMers(1)) expectedDictionaries.push_back(t->OverflowMers(1));
    ASSERT_EQ(t->HeldBackSingletons(1).size(), 1u);
    ASSERT_EQ(t->HeldBackSingletons(3).size(), 1u);
    // Partition 0 has only an empty current table, as its full one was written. Partition 1 has
    // one entry in its current table plus the held-back 100. Partition 2 has the repeated G mers.
    // Partition 3 holds back a table, but its 50 entries were all promoted, so it is left out as
    // empty.
    const std::vector<std::vector<const SingletonCollection*>> expectedSingletons = {
        {}, {&t->CurrentSingletonTable(1), t->HeldBackSingletons(1)[0]}, {&t->CurrentSingletonTable(2)}, {}};

    const MerCollections::MergeInputs inputs = t->TakeMergeInputs();
    EXPECT_EQ(std::vector<const MerCollections::MerDictionary*>(inputs.dictionaries.begin(),
                                                                inputs.dictionaries.end()),
              expectedDictionaries);
    ASSERT_EQ(inputs.singletonTables.size(), 4u);
    for (size_t s = 0; s < 4; ++s)
        EXPECT_EQ(std::vector<const SingletonCollection*>(inputs.singletonTables[s].begin(),
                                                          inputs.singletonTables[s].end()),
                  expectedSingletons[s])
            << "singleton partition " << s;
    std::vector<std::string> runs;
    for (const auto& run : inputs.temporaryRuns)
        runs.push_back(run.path);
    EXPECT_EQ(runs, expectedRuns);

    EXPECT_TRUE(t->TemporaryRuns().empty()); // the files are the merge's now
    EXPECT_THROW(t->TakeMergeInputs(), std::logic_error);
    // From here on only the run paths in inputs may be used, since its table pointers refer to
    // tables of the destroyed object. Destruction must not delete files that were already handed
    // over.
    t.reset();
    for (const auto& run : inputs.temporaryRuns)
        EXPECT_TRUE(std::filesystem::exists(run.path)) << run.path;
}

} // namespace

#include <gtest/gtest.h>

#include <thread>

#include "platform/AbortState.h"
#include "tables/GatherCounts.h"
#include "tables/HashHelpers.h"
#include "tables/MerTables.h"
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

struct LayoutCase {
    int64_t dictionarySize;
    bool canonical;
    int32_t noOfPartitions;
    int32_t partitionSize;
    int32_t noSingletonPartitions;
    int32_t singletonPrefixBits;
    std::vector<int32_t> firstRequests;
};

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
        ASSERT_EQ(l.singletonRequests.size(), static_cast<size_t>(c.noSingletonPartitions));
        for (size_t s = 0; s < c.firstRequests.size(); ++s)
            EXPECT_EQ(l.singletonRequests[s], c.firstRequests[s]);
        // Requests fall linearly: the last one is a single share.
        EXPECT_EQ(l.singletonRequests.back(), (2 * c.partitionSize) / c.noSingletonPartitions);
        for (size_t s = 0; s < l.singletonRequests.size(); ++s)
            EXPECT_EQ(l.singletonCapacities[s], MerTables::RoundUpSingletonSize(
                                                    l.singletonRequests[s], defaults.possibleSingletonSizes));
    }
}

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
    for (int32_t s = 0; s < 4; ++s) {
        EXPECT_EQ(t.CurrentSingletonTable(s).Capacity(), capacities[static_cast<size_t>(s)]);
        EXPECT_EQ(t.NoSwappedSingletonTables(s), 0);
        EXPECT_TRUE(FlushedSingletonFNs(t, s).empty());
        EXPECT_TRUE(t.HeldBackSingletons(s).empty());
    }
    EXPECT_TRUE(t.TemporaryRuns().empty());
    EXPECT_TRUE(t.FlusherRunning());
    t.Stabilise();
    EXPECT_FALSE(t.FlusherRunning());
}

TEST(MerTablesConstruction, RejectsSingletonCapacitiesNotAboveTheThreadCount) {
    TempDir dir;
    CommonCode::AbortState abort;
    EXPECT_THROW(
        MerTables(0, 21, dir.Path(), 8, true, false, true, abort, SmallSettings(50, {8, 100, 200, 300, 400})),
        std::invalid_argument);
}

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
    t.PassReadBoundary(1);
    std::vector<std::string> mers;
    for (int32_t s = 0; s < 4; ++s)
        for (int i = 0; i < 700; ++i)
            mers.push_back(NumberedMer(std::string(1, "ACGT"[s]), static_cast<uint64_t>(i), 11));
    CountAsRead(t, mers);
    int32_t swapped = 0;
    for (int32_t s = 0; s < 4; ++s)
        swapped += t.NoSwappedSingletonTables(s);
    ASSERT_GT(swapped, 4);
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
        for (const auto* h : t.HeldBackSingletons(s))
            singletons += h->Count();
        for (uint64_t w : t.CurrentSingletonTable(s))
            singletons += (w & 2) != 0 ? 1 : 0;
    }
    EXPECT_GT(written, 0u);
    EXPECT_EQ(t.PooledSingletonTables().size(), written);
    EXPECT_LE(written + held, static_cast<size_t>(swapped));
    EXPECT_EQ(singletons, static_cast<int64_t>(mers.size()));
}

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
    ASSERT_GT(t->NoSwappedSingletonTables(0), 0);
    t.reset(); // returns: the flusher gives up its wait
    SUCCEED();
}

} // namespace

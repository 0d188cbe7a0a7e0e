#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/AbortState.h"
#include "tables/GatherCounts.h"
#include "tables/MerTables.h"
#include "tables/TablesTestSupport.h"

using MerCollections::MerTables;
using TestSupport::BruteForceCounter;
using TestSupport::GatherCounts;
using TestSupport::NumberedMer;
using TestSupport::PackBruteForce;
using TestSupport::SmallSettings;
using TestSupport::TempDir;

namespace {

constexpr int32_t k = 25;
constexpr int32_t tableSlots = 4096;

// Every singleton table of these tables has 4,096 slots; the dictionary takes 200,000 entries.
MerTables SmallTables(const std::string& dir, CommonCode::AbortState& abort) {
    return MerTables(0, k, dir, 1, true, false, true, abort,
                     SmallSettings(200000, {1024, 2048, tableSlots, tableSlots, tableSlots}));
}

std::vector<std::string> Tile(const std::string& read) {
    std::vector<std::string> mers;
    for (size_t i = 0; i + k <= read.size(); ++i)
        mers.push_back(read.substr(i, k));
    return mers;
}

// A record that repeats a random unit of unitBases bases noUnits times, cut into reads of readBases
// overlapping by k - 1 (as a long record is cut into windows).
std::vector<std::string> RepeatedUnitReads(int32_t unitBases, int32_t noUnits, int32_t readBases) {
    std::mt19937 rng(29);
    std::string unit;
    for (int32_t i = 0; i < unitBases; ++i)
        unit.push_back("ACGT"[rng() & 3]);
    std::string record;
    for (int32_t u = 0; u < noUnits; ++u)
        record += unit;
    std::vector<std::string> reads;
    for (size_t start = 0; start + k <= record.size(); start += static_cast<size_t>(readBases - (k - 1)))
        reads.push_back(record.substr(start, static_cast<size_t>(readBases)));
    return reads;
}

// A read that fills many singleton tables: at its next read boundary the thread waits until the flusher,
// which could not touch those tables while the read lasted, has caught up.
TEST(SingletonBacklog, AReadBoundaryWaitsForTheFlusherToCatchUp) {
    TempDir dir;
    CommonCode::AbortState abort;
    MerTables t = SmallTables(dir.Path(), abort);
    t.PassReadBoundary(0);
    for (uint64_t n = 0; n < 40 * tableSlots; ++n)
        t.AddOrIncrement(BruteForceCounter::Pack(NumberedMer("", n, k)), k, 0);
    EXPECT_GT(t.NoTablesInFlight(), 30);
    t.PassReadBoundary(0);
    EXPECT_LE(static_cast<int32_t>(t.NoTablesAwaitingFlush()), t.NoSingletonPartitions());
    EXPECT_LE(t.NoTablesInFlight(), t.FlushBacklogLimit());
    t.SetThreadIdle(0);
    t.Stabilise();
}

// The unit has five times as many k-mers as a table: read in order on one thread, no k-mer comes again
// while its first occurrence is in the current table, so every occurrence is a singleton and the tables
// fill once every 4,096 k-mers. However fast the flusher is, the tables in flight stay within the limit
// and what one read fills, and the counts stay exact.
TEST(SingletonBacklog, TablesInMemoryStayBoundedWhenEveryOccurrenceIsASingleton) {
    TempDir dir;
    CommonCode::AbortState abort;
    MerTables t = SmallTables(dir.Path(), abort);
    const std::vector<std::string> reads = RepeatedUnitReads(5 * tableSlots, 40, 1000);
    for (const std::string& read : reads)
        TestSupport::CountAsRead(t, Tile(read));
    t.Stabilise();
    // A read of 976 k-mers fills at most one table beyond those a boundary lets pass.
    EXPECT_LE(t.PeakTablesInFlight(), t.FlushBacklogLimit() + 1);
    // Current, in flight and the pool's spares: none held beyond those.
    EXPECT_LE(t.NoSingletonTables(), static_cast<size_t>(t.FlushBacklogLimit() + 3));
    EXPECT_GT(t.NoSwappedSingletonTables(0), 100);
    EXPECT_EQ(GatherCounts(t), PackBruteForce(BruteForceCounter::Count(reads, k, true)));
}

// As above on four threads taking the reads in turn: threads wait at read boundaries while others count
// into the tables the flusher waits for; each thread may run one table past the limit.
TEST(SingletonBacklogConcurrent, FourThreadsStayWithinTheBacklogAndCountExactly) {
    TempDir dir;
    CommonCode::AbortState abort;
    constexpr int32_t noThreads = 4;
    MerTables t(0, k, dir.Path(), noThreads, true, false, true, abort,
                SmallSettings(200000, {1024, 2048, tableSlots, tableSlots, tableSlots}));
    const std::vector<std::string> reads = RepeatedUnitReads(5 * tableSlots, 20, 1000);
    std::vector<std::thread> threads;
    for (int32_t th = 0; th < noThreads; ++th)
        threads.emplace_back([&, th] {
            for (size_t r = static_cast<size_t>(th); r < reads.size(); r += noThreads)
                TestSupport::CountAsRead(t, Tile(reads[r]), th);
        });
    for (std::thread& thread : threads)
        thread.join();
    t.Stabilise();
    EXPECT_LE(t.PeakTablesInFlight(), t.FlushBacklogLimit() + noThreads);
    EXPECT_EQ(GatherCounts(t), PackBruteForce(BruteForceCounter::Count(reads, k, true)));
}

// Every k-mer comes twice in a row: each full table holds promoted markers only and compacts to no
// singletons at all, so it is held back rather than written. Held-back batches join one table: the tables
// in memory do not grow with the number of tables filled.
TEST(SingletonBacklog, TablesThatCompactToFewWordsShareOneHeldTable) {
    TempDir dir;
    CommonCode::AbortState abort;
    MerTables t = SmallTables(dir.Path(), abort);
    std::vector<std::string> read;
    std::mt19937_64 rng(31);
    for (uint64_t n = 0; n < 20 * tableSlots; ++n) {
        // Every 97th k-mer once only: a few true singletons in each table.
        const std::string mer = NumberedMer("", rng() >> 14, k);
        read.push_back(mer);
        if (n % 97 != 0) read.push_back(mer);
    }
    for (size_t from = 0; from < read.size(); from += 1000)
        TestSupport::CountAsRead(t, std::vector<std::string>(read.begin() + static_cast<ptrdiff_t>(from),
                                                             read.begin() + static_cast<ptrdiff_t>(std::min(
                                                                                from + 1000, read.size()))));
    t.Stabilise();
    EXPECT_GE(t.NoSwappedSingletonTables(0), 15);
    EXPECT_LE(t.HeldBackSingletons(0).size(), 1u);
    EXPECT_LE(t.NoSingletonTables(), static_cast<size_t>(t.FlushBacklogLimit() + 3));
    std::vector<std::string> asReads;
    for (const std::string& mer : read)
        asReads.push_back(mer);
    EXPECT_EQ(GatherCounts(t), PackBruteForce(BruteForceCounter::Count(asReads, k, true)));
}

} // namespace

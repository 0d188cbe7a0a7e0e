/*
 * Counts k-mers of simulated reads with eight threads in deliberately small tables and compares
 * the result with a brute-force count of the same reads. CountConcurrently joins its threads
 * before the test calls Stabilise, and the counts are gathered only after that, when no thread
 * writes any more. Before the comparison the test checks that tables were swapped, filled and
 * overflowed, because equal counts would prove little if those paths had not run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/BruteForceCounter.h"
#include "common/ReadSimulator.h"
#include "kmer/kMers.h"
#include "platform/AbortState.h"
#include "tables/GatherCounts.h"
#include "tables/MerTables.h"
#include "tables/TablesTestSupport.h"

using MerCollections::MerTables;
using TestSupport::BruteForceCounter;
using TestSupport::GatherCounts;
using TestSupport::PackBruteForce;
using TestSupport::SmallSettings;
using TestSupport::TempDir;

namespace {

// One parameter set. With flushSingletons the full singleton tables must show up as files, without
// it as held-back tables; inexactCount weakens the comparison from equality to an upper bound.
struct StressCase {
    int32_t k;
    bool canonical;
    bool flushSingletons;
    bool inexactCount;
    uint64_t seed;
};

// Counting threads as the driver runs them: batches of reads taken from a shared position, idle while
// taking a batch, a read boundary before each read.
void CountConcurrently(MerTables& t, const std::vector<std::string>& reads, int32_t k, int32_t noThreads) {
    // Each fetch_add claims the next 16 reads for one thread, so no read is counted twice: the
    // first claims give 0 to 15, 16 to 31 and so on.
    std::atomic<size_t> next{0};
    constexpr size_t batch = 16;
    std::vector<std::thread> threads;
    for (int32_t threadNo = 0; threadNo < noThreads; ++threadNo) {
        threads.emplace_back([&, threadNo] {
            std::vector<uint64_t> merSet;
            std::vector<uint8_t> merValid;
            while (true) {
                // Set before the exit test below, so a thread that finds no reads left ends in the
                // idle state.
                t.SetThreadIdle(threadNo);
                size_t first = next.fetch_add(batch);
                if (first >= reads.size()) break;
                for (size_t r = first; r < std::min(first + batch, reads.size()); ++r) {
                    t.PassReadBoundary(threadNo);
                    int32_t n = CommonCode::kMers::GenerateMersFromRead(reads[r], k, merSet, merValid);
                    for (int32_t i = 0; i < n; ++i)
                        if (merValid[static_cast<size_t>(i)])
                            t.AddOrIncrement(merSet[static_cast<size_t>(i)], k, threadNo);
                }
            }
        });
    }
    // The threads hold references to next, reads and t, so they must end before this function
    // returns.
    for (auto& th : threads)
        th.join();
}

class CountingStress : public ::testing::TestWithParam<StressCase> {};

// Many threads, tables small enough that singleton tables fill and are flushed or held, dictionaries fill
// and overflow tables grow, over reads that repeat every k-mer many times: the multiset of counts
// gathered from every table and file equals a brute-force count (exact counting), or never exceeds it
// (inexact counting, which drops full singleton tables).
TEST_P(CountingStress, CountsMatchBruteForce) {
    const StressCase c = GetParam();
    constexpr int32_t noThreads = 8;
    TestSupport::ReadSimulator sim(c.seed);
    std::string genome = sim.RandomBases(4000);
    std::vector<std::string> reads = sim.Reads(genome, 4000, 80, 0.01); // 80x
    // An N at position 40 lies in k of the read's k-mers, for k = 25 those starting at 16 to 40.
    // This exercises the merValid filter.
    for (size_t i = 0; i < reads.size(); i += 97)
        reads[i][40] = 'N';

    // dir and abort are declared before t and so are destroyed after it.
    TempDir dir;
    // 8 partitions of 300 slots, 4 singleton partitions with tables of 1024, 512, 512 and 256.
    auto settings = SmallSettings(300, {64, 128, 256, 512, 1024}, 100);
    CommonCode::AbortState abort;
    MerTables t(600, c.k, dir.Path(), noThreads, c.flushSingletons, c.inexactCount, c.canonical, abort,
                settings);
    CountConcurrently(t, reads, c.k, noThreads);
    t.Stabilise();

    size_t swapped = 0, files = 0, held = 0;
    for (int32_t s = 0; s < t.NoSingletonPartitions(); ++s) {
        swapped += static_cast<size_t>(t.NoSwappedSingletonTables(s));
        files += TestSupport::FlushedSingletonFNs(t, s).size();
        held += t.HeldBackSingletons(s).size();
    }
    bool anyFull = false;
    for (int32_t p = 0; p < t.NoOfPartitions(); ++p)
        anyFull |= t.PartitionFull(p);
    int64_t overflowEntries = 0;
    for (int32_t th = 0; th < t.NoThreads(); ++th)
        if (const auto* o = t.OverflowMers(th)) overflowEntries += o->Count();
    EXPECT_GT(swapped, 10u);
    // Inexact counting drops full singleton tables, so neither files nor held-back tables can be
    // demanded there.
    if (!c.inexactCount) {
        EXPECT_GT(c.flushSingletons ? files : held, 0u);
    }
    EXPECT_TRUE(anyFull);
    EXPECT_GT(overflowEntries, 0);

    auto expected = PackBruteForce(BruteForceCounter::Count(reads, c.k, c.canonical));
    auto counted = GatherCounts(t);
    if (!c.inexactCount) {
        // Equal sizes, together with finding every expected k-mer below, also rule out extra
        // k-mers in the tables.
        ASSERT_EQ(counted.size(), expected.size());
        size_t mismatches = 0;
        for (const auto& [mer, counts] : expected) {
            auto it = counted.find(mer);
            if (it == counted.end() || it->second != counts) {
                // Only the first five mismatches are printed, but all are counted for the check
                // after the loop.
                if (++mismatches <= 5)
                    ADD_FAILURE() << CommonCode::kMers::ExpandMer(mer, c.k) << " expected " << counts.first
                                  << "/" << counts.second;
            }
        }
        EXPECT_EQ(mismatches, 0u);
    } else {
        // Runs over the counted k-mers, since dropped ones may be absent; a k-mer that the reads
        // do not contain is still an error.
        for (const auto& [mer, counts] : counted) {
            auto it = expected.find(mer);
            ASSERT_NE(it, expected.end());
            EXPECT_LE(counts.first, it->second.first);
            EXPECT_LE(counts.second, it->second.second);
        }
    }
}

// The second case is the only one that counts the strands without canonical form, the third the
// only one that holds singleton tables back, the fifth the only inexact one.
INSTANTIATE_TEST_SUITE_P(Tables, CountingStress,
                         ::testing::Values(StressCase{25, true, true, false, 1},
                                           StressCase{21, false, true, false, 2},
                                           StressCase{31, true, false, false, 3},
                                           StressCase{17, true, true, false, 4},
                                           StressCase{25, true, true, true, 5}));

} // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "merge/MerBuffer.h"

using Varnok::MerBuffer;

TEST(MerBufferTest, SortMovesCountPairsWithTheirKmers) {
    struct Case {
        int32_t entries;
        uint64_t range; // keys drawn from [base, base + range)
        uint64_t base;
    };
    std::mt19937_64 rng(9);
    // A buffer without recorded runs goes to the array sorter: small and large sizes, narrow ranges, every
    // key equal (range 1), and keys over all 64 bits (range 0).
    for (const Case c : {Case{0, 0, 0}, Case{1, 0, 0}, Case{100, 50, 1u << 20}, Case{4095, 0, 0},
                         Case{4096, 1000, 0xFF00000000000000}, Case{150000, 0, 0}, Case{150000, 1, 77},
                         Case{187500, uint64_t{1} << 40, 0x1234567800000000}}) {
        MerBuffer buffer(0, std::max(c.entries, 1));
        std::vector<std::pair<uint64_t, uint64_t>> expected;
        for (int32_t i = 0; i < c.entries; ++i) {
            const uint64_t mer = c.base + (c.range ? rng() % c.range : rng());
            // The count pair is a function of the k-mer, so the pairing survives any order of equal keys.
            buffer.mers[i] = mer;
            buffer.counts[i] = mer * 0x9E3779B97F4A7C15ull;
            expected.emplace_back(mer, buffer.counts[i]);
        }
        buffer.activeMers = c.entries;
        buffer.Sort();
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(buffer.activeMers, c.entries);
        for (int32_t i = 0; i < c.entries; ++i) {
            ASSERT_EQ(buffer.mers[i], expected[i].first) << c.entries << " at " << i;
            ASSERT_EQ(buffer.counts[i], expected[i].second) << c.entries << " at " << i;
        }
        // Sorting twice (the arrays may have been exchanged with the scratch arrays) keeps the capacity.
        const int32_t capacity = buffer.Capacity();
        buffer.Sort();
        EXPECT_EQ(buffer.Capacity(), capacity);
        EXPECT_TRUE(std::is_sorted(buffer.mers.begin(), buffer.mers.begin() + c.entries));
    }
}

TEST(MerBufferTest, SortMergesTheRunsOfAFillAndDistrustsBadRuns) {
    std::mt19937_64 rng(21);
    struct Case {
        std::vector<int32_t> runLengths;
        bool spoilARun; // one run out of order: the merge must not be trusted with it
    };
    for (const Case& c : {Case{{5, 0}, false}, Case{{1, 1}, false}, Case{{3000, 20000, 7, 150000, 1}, false},
                          Case{{100, 100, 100}, true}, Case{{40000, 40000, 40000, 40000, 40000}, true},
                          Case{std::vector<int32_t>(100, 1500), false}}) {
        int32_t total = 0;
        for (int32_t l : c.runLengths)
            total += l;
        MerBuffer buffer(0, total);
        std::vector<std::pair<uint64_t, uint64_t>> expected;
        for (int32_t l : c.runLengths) {
            if (l == 0) continue;
            buffer.StartRun(buffer.activeMers);
            std::vector<uint64_t> run(static_cast<size_t>(l));
            for (auto& m : run)
                m = rng() % 5000000; // many k-mers in several runs
            std::sort(run.begin(), run.end());
            for (uint64_t m : run) {
                buffer.mers[buffer.activeMers] = m;
                buffer.counts[buffer.activeMers++] = m ^ 0x5555;
                expected.emplace_back(m, m ^ 0x5555);
            }
        }
        if (c.spoilARun)
            std::swap(buffer.mers[1], buffer.mers[2]), std::swap(buffer.counts[1], buffer.counts[2]);
        buffer.Sort();
        std::sort(expected.begin(), expected.end());
        for (int32_t i = 0; i < total; ++i) {
            ASSERT_EQ(buffer.mers[i], expected[i].first) << i;
            ASSERT_EQ(buffer.counts[i], expected[i].second) << i;
        }
        EXPECT_TRUE(buffer.runStarts.empty());
    }
}

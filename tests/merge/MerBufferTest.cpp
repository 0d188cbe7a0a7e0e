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
    // Small buffers take the quicksort, large ones the radix passes; narrow ranges leave bytes to skip,
    // a range of 1 makes every key equal and 0 draws from all 64 bits.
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

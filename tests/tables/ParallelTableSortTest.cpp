#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tables/ParallelTableSort.h"
#include "tables/SorterThread.h"

using MerCollections::ParallelTableSort;

namespace {

// Keys as a canonical count table holds them (the top bits skewed), a few repeated, with values tied to
// their keys so that a value left behind by a swap shows.
std::vector<uint64_t> SkewedKeys(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> keys(n);
    for (auto& k : keys)
        k = (rng() >> (rng() & 3)) & ~uint64_t{3};
    for (size_t i = 0; i < n; i += 1000)
        keys[i] = keys[n / 2];
    return keys;
}

TEST(ParallelTableSortConcurrent, PiecesEndAscendingWithTheirValues) {
    for (int32_t noThreads : {3, 8}) {
        for (bool withValues : {true, false}) {
            auto keys = SkewedKeys(ParallelTableSort::minParallelEntries + 17, noThreads);
            std::vector<CommonCode::CountPair> values(keys.size());
            for (size_t i = 0; i < keys.size(); ++i)
                values[i] = keys[i] * 7 + 1;
            auto expected = keys;
            std::sort(expected.begin(), expected.end());
            ParallelTableSort::SortKeys(keys.data(), withValues ? values.data() : nullptr,
                                        static_cast<int32_t>(keys.size()), noThreads);
            EXPECT_EQ(keys, expected) << noThreads << " threads";
            if (!withValues) continue;
            for (size_t i = 0; i < keys.size(); ++i)
                ASSERT_EQ(values[i], keys[i] * 7 + 1);
        }
    }
}

// Sorted on several threads, a table ends as its own one-thread Sort leaves it: the same entries in the same
// order, marked sorted, and its buckets and links released (the bytes it holds drop by at least one
// 4-byte bucket and one 4-byte link a slot).
TEST(ParallelTableSortConcurrent, DictionaryEndsAsItsOwnSortLeavesIt) {
    const int32_t n = ParallelTableSort::minParallelEntries + 5000;
    const int32_t capacity = n + 100;
    MerCollections::MerDictionary parallel(capacity, 31), single(capacity, 31);
    std::mt19937_64 rng(9);
    for (int32_t i = 0; i < n; ++i) {
        uint64_t key = rng() & ~uint64_t{3};
        parallel.Add(key, i);
        single.Add(key, i);
    }
    const int64_t unsortedBytes = parallel.MemoryBytes();
    EXPECT_EQ(parallel.Sort(4), n);
    EXPECT_EQ(single.Sort(), n);
    EXPECT_TRUE(parallel.sorted);
    EXPECT_TRUE(parallel.buckets.empty());
    EXPECT_EQ(parallel.MemoryBytes(), single.MemoryBytes());
    EXPECT_GE(unsortedBytes - parallel.MemoryBytes(), int64_t{8} * capacity);
    EXPECT_EQ(parallel.Capacity(), parallel.Count()); // no links left to give the capacity
    ASSERT_EQ(parallel.Count(), single.Count());
    for (int32_t i = 0; i < n; ++i) {
        ASSERT_EQ(parallel.keys[i], single.keys[i]) << i;
        ASSERT_EQ(parallel.values[i], single.values[i]) << i;
    }
}

TEST(ParallelTableSortConcurrent, SingletonTableEndsAsItsOwnSortLeavesIt) {
    using MerCollections::SingletonCollection;
    const int32_t n = ParallelTableSort::minParallelEntries + 5000;
    const int32_t capacity = n + 100;
    SingletonCollection parallel(capacity, 31, SingletonCollection::merMask);
    SingletonCollection single(capacity, 31, SingletonCollection::merMask);
    std::mt19937_64 rng(10);
    int32_t slot;
    for (int32_t i = 0; i < n; ++i) {
        const uint64_t word = (rng() & SingletonCollection::merMask) | SingletonCollection::singletonFlag;
        ASSERT_EQ(parallel.TryInsertKey(word, slot), single.TryInsertKey(word, slot));
    }
    ASSERT_GT(parallel.Count(), ParallelTableSort::minParallelEntries);
    const int64_t unsortedBytes = parallel.MemoryBytes();
    EXPECT_EQ(parallel.Sort(true, 4), single.Count());
    EXPECT_EQ(single.Sort(true), parallel.Count());
    EXPECT_TRUE(parallel.sorted);
    EXPECT_EQ(parallel.MemoryBytes(), single.MemoryBytes());
    EXPECT_GE(unsortedBytes - parallel.MemoryBytes(), int64_t{8} * capacity);
    EXPECT_TRUE(std::equal(parallel.begin(), parallel.end(), single.begin(), single.end()));
    EXPECT_TRUE(std::is_sorted(parallel.begin(), parallel.end()));
}

TEST(ParallelTableSortTest, ThreadsAreSharedByEntriesOnlyWhenTablesAreFewerThanThreads) {
    MerCollections::MerDictionary big(10000, 25), small(10000, 25), empty(10, 25);
    for (uint64_t i = 0; i < 9000; ++i)
        big.Add(i << 8, 1);
    for (uint64_t i = 0; i < 1000; ++i)
        small.Add(i << 8, 1);
    using MerCollections::SorterTask;
    using MerCollections::sourceTypes;
    std::deque<SorterTask> tasks{{nullptr, &big, sourceTypes::dictionary, 1},
                                 {nullptr, &small, sourceTypes::dictionary, 1},
                                 {nullptr, &empty, sourceTypes::dictionary, 1}};
    MerCollections::SorterThread::ShareOutThreads(tasks, 10);
    EXPECT_EQ(tasks[0].noThreads, 9);
    EXPECT_EQ(tasks[1].noThreads, 1);
    EXPECT_EQ(tasks[2].noThreads, 1);
    for (int32_t noThreads : {3, 2}) { // as many or more tables than threads: one thread each
        for (auto& task : tasks)
            task.noThreads = 1;
        MerCollections::SorterThread::ShareOutThreads(tasks, noThreads);
        for (const auto& task : tasks)
            EXPECT_EQ(task.noThreads, 1);
    }
}

} // namespace

#include "tables/MerDictionary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "platform/VarnokError.h"
#include "tables/LowRepMerBuffer.h"

using MerCollections::CulledBuffers;
using MerCollections::LowRepMerBuffer;
using MerCollections::MerDictionary;

namespace {

constexpr int32_t merSize = 31;
constexpr int64_t forward = int64_t{1} << 32;

// Random left-aligned 31-mers (low two bits zero), distinct.
std::vector<uint64_t> DistinctMers(size_t n, uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> mers;
    while (mers.size() < n) {
        mers.push_back(rng() & ~uint64_t{3});
        if (mers.size() == n) {
            std::sort(mers.begin(), mers.end());
            mers.erase(std::unique(mers.begin(), mers.end()), mers.end());
            std::shuffle(mers.begin(), mers.end(), rng);
        }
    }
    return mers;
}

int32_t ChainedEntries(const MerDictionary& d) {
    int32_t total = 0;
    for (auto [length, buckets] : d.CheckHashTable())
        if (length > 0) total += length * buckets;
    return total;
}

TEST(MerDictionaryTest, SizesFollowCapacity) {
    struct Case {
        int32_t capacity, buckets;
    };
    for (Case c : {Case{1, 1}, Case{3, 4}, Case{8, 10}, Case{30, 40}, Case{5000000, 6666666}}) {
        MerDictionary d(c.capacity, merSize);
        EXPECT_EQ(d.lengthBuckets, c.buckets) << c.capacity;
        EXPECT_EQ(d.lengthEntries, c.capacity);
        EXPECT_EQ(d.fullTrigger, c.capacity);
        EXPECT_EQ(d.Capacity(), c.capacity);
        EXPECT_EQ(d.Count(), 0);
        auto shape = d.CheckHashTable();
        EXPECT_EQ(shape[-1], 0);
        EXPECT_EQ(shape[-2], c.buckets);
        EXPECT_EQ(shape[-3], c.capacity);
    }
}

TEST(MerDictionaryTest, CapacityBelowOneIsAnError) {
    for (int32_t capacity : {0, -1, -1000000})
        EXPECT_THROW(MerDictionary(capacity, merSize), CommonCode::VarnokError);
}

TEST(MerDictionaryTest, AddReportsFullExactlyAtTheLastSlotAndNeverStoresBeyond) {
    const auto mers = DistinctMers(7, 1);
    MerDictionary d(5, merSize);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(d.Add(mers[i], forward * (i + 1)), i == 4) << i;
    EXPECT_EQ(d.TryAdd(mers[5], 1), MerDictionary::AddResult::NoRoom);
    EXPECT_TRUE(d.Add(mers[6], 1));
    EXPECT_EQ(d.Count(), 5);
    EXPECT_EQ(d.keys.size(), 5u);
    EXPECT_FALSE(d.UpdateIfPresent(mers[5], 1));
    EXPECT_FALSE(d.UpdateIfPresent(mers[6], 1));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(d.UpdateIfPresent(mers[i], 1));

    MerDictionary e(3, merSize);
    EXPECT_EQ(e.TryAdd(mers[0], 1), MerDictionary::AddResult::Added);
    EXPECT_EQ(e.TryAdd(mers[1], 1), MerDictionary::AddResult::Added);
    EXPECT_EQ(e.TryAdd(mers[2], 1), MerDictionary::AddResult::AddedNowFull);
}

TEST(MerDictionaryTest, UpdateIfPresentOnEmptyAndOnAMerInTwoSlots) {
    MerDictionary empty(10, merSize);
    EXPECT_FALSE(empty.UpdateIfPresent(0, 1));
    EXPECT_FALSE(empty.UpdateIfPresent(0x1234ull << 40, 1));

    MerDictionary d(10, merSize);
    const uint64_t mer = 0xABCDEFull << 40;
    d.Add(mer, forward);
    d.Add(mer, 2 * forward);
    EXPECT_TRUE(d.UpdateIfPresent(mer, 5));
    EXPECT_EQ(d.values[0], forward);
    EXPECT_EQ(d.values[1], 2 * forward + 5);
}

// Entries seeded a few occurrences below the cap, then counted past it by many threads at once, each
// thread a mix of both strands: every half stops at 2,147,483,647, no half carries into the other, entries
// below the cap keep their exact counts, and the occurrences over the cap are all accounted for.
TEST(MerDictionaryTest, ConcurrentIncrementsSaturateEachHalfAtTheCap) {
    constexpr uint64_t cap = 2147483647;
    constexpr int32_t noThreads = 8, addsPerThread = 30000;
    struct Entry {
        uint64_t forwardStart, reverseStart;
        bool forwardAdds, reverseAdds; // which strands the threads count
    };
    const Entry entries[] = {
        {cap - 1000, 0, true, false},   // the forward half passes the cap
        {0, cap - 1000, false, true},   // the reverse half passes it and must not carry into the forward
        {cap - 5, cap - 7, true, true}, // both pass it
        {cap, 3, false, true},          // already at the cap; the other half counts on exactly
        {1000, 2000, true, true},       // far below: exact
    };
    const auto mers = DistinctMers(std::size(entries), 11);
    MerDictionary d(16, merSize);
    for (size_t e = 0; e < std::size(entries); ++e)
        d.Add(mers[e], (entries[e].forwardStart << 32) | entries[e].reverseStart);

    std::vector<std::thread> threads;
    for (int32_t t = 0; t < noThreads; ++t)
        threads.emplace_back([&] {
            for (int32_t i = 0; i < addsPerThread; ++i)
                for (size_t e = 0; e < std::size(entries); ++e) {
                    if (entries[e].forwardAdds) {
                        EXPECT_TRUE(d.UpdateIfPresent(mers[e], forward));
                    }
                    if (entries[e].reverseAdds) {
                        EXPECT_TRUE(d.UpdateIfPresent(mers[e], 1));
                    }
                }
        });
    for (auto& thread : threads)
        thread.join();

    constexpr uint64_t added = uint64_t{noThreads} * addsPerThread;
    uint64_t over = 0;
    for (size_t e = 0; e < std::size(entries); ++e) {
        const Entry& x = entries[e];
        const uint64_t f = x.forwardStart + (x.forwardAdds ? added : 0);
        const uint64_t r = x.reverseStart + (x.reverseAdds ? added : 0);
        over += (f > cap ? f - cap : 0) + (r > cap ? r - cap : 0);
        EXPECT_EQ(d.values[e], (std::min(f, cap) << 32) | std::min(r, cap)) << e;
    }
    EXPECT_EQ(d.OccurrencesOverCap(), static_cast<int64_t>(over));
}

TEST(MerDictionaryTest, MatchesAMapOracle) {
    const auto mers = DistinctMers(3000, 2);
    std::mt19937 rng(3);
    MerDictionary d(4000, merSize);
    std::map<uint64_t, int64_t> oracle;
    for (int step = 0; step < 40000; ++step) {
        uint64_t mer = mers[rng() % mers.size()];
        int64_t inc = rng() % 2 ? forward : 1;
        if (!d.UpdateIfPresent(mer, inc)) d.Add(mer, inc);
        oracle[mer] += inc;
    }
    ASSERT_EQ(d.Count(), static_cast<int32_t>(oracle.size()));
    EXPECT_EQ(ChainedEntries(d), d.Count());
    std::map<uint64_t, int64_t> stored;
    for (auto [k, v] : d)
        stored[k] += v;
    EXPECT_EQ(stored, oracle);
}

TEST(MerDictionaryTest, ResizeGrowsByFiveQuartersAndKeepsEntries) {
    struct Case {
        int32_t capacity, newSlots, newBuckets;
    };
    for (Case c : {Case{8, 10, 12}, Case{3, 3, 5}, Case{1000, 1250, 1666}}) {
        MerDictionary d(c.capacity, merSize);
        const auto mers = DistinctMers(c.capacity, 4);
        for (int32_t i = 0; i < c.capacity; ++i)
            d.Add(mers[i], forward * (i + 1));
        d.Resize();
        EXPECT_EQ(d.lengthEntries, c.newSlots);
        EXPECT_EQ(d.Capacity(), c.newSlots);
        EXPECT_EQ(d.fullTrigger, c.newSlots);
        EXPECT_EQ(d.lengthBuckets, c.newBuckets);
        EXPECT_EQ(d.Count(), c.capacity);
        EXPECT_EQ(ChainedEntries(d), c.capacity);
        for (int32_t i = 0; i < c.capacity; ++i) {
            EXPECT_EQ(d.keys[i], mers[i]);
            EXPECT_TRUE(d.UpdateIfPresent(mers[i], 1));
            EXPECT_EQ(d.values[i], forward * (i + 1) + 1);
        }
    }
}

TEST(MerDictionaryTest, ResizeStopsAtTheSlotLimit) {
    MerDictionary d(1, merSize);
    d.lengthEntries = 1800000000; // only the sizes matter: the limit is checked before anything is allocated
    EXPECT_THROW(d.Resize(), CommonCode::VarnokError);
}

// Totals are high half + low half; minReps 3 culls totals 1 to 3.
TEST(MerDictionaryTest, ReduceKeepsTotalsAboveThreeInOrderAndCullsTheRest) {
    const auto mers = DistinctMers(8, 5);
    const std::vector<int64_t> values = {2 * forward + 2, 1 * forward + 2,  1, 4 * forward, 3, 4,
                                         forward,         100 * forward + 7};
    MerDictionary d(10, merSize);
    for (size_t i = 0; i < mers.size(); ++i)
        d.Add(mers[i], values[i]);
    CulledBuffers culled;
    culled.StartCulling(20, 16);
    EXPECT_EQ(d.Reduce(3, culled), 4);
    ASSERT_EQ(d.Count(), 4);
    const std::vector<size_t> kept = {0, 3, 5, 7};
    for (size_t j = 0; j < kept.size(); ++j) {
        EXPECT_EQ(d.keys[j], mers[kept[j]]);
        EXPECT_EQ(d.values[j], values[kept[j]]);
        EXPECT_TRUE(d.UpdateIfPresent(mers[kept[j]], 0));
    }
    EXPECT_EQ(ChainedEntries(d), 4);
    for (size_t i : {1, 2, 4, 6})
        EXPECT_FALSE(d.UpdateIfPresent(mers[i], 0));
    LowRepMerBuffer* buf = culled.culledBuffer.load();
    EXPECT_EQ(culled.filledCulledBuffers.size(), 0u);
    ASSERT_EQ(buf->idx.load(), 4);
    std::map<uint64_t, int64_t> inBuffer, expected;
    for (int j = 0; j < 4; ++j)
        inBuffer[buf->keys[j]] = buf->values[j];
    for (size_t i : {1, 2, 4, 6})
        expected[mers[i]] = values[i];
    EXPECT_EQ(inBuffer, expected);
    // Room again: the table takes new entries after its survivors.
    EXPECT_FALSE(d.Add(mers[1], forward));
    EXPECT_EQ(d.Count(), 5);
}

TEST(MerDictionaryTest, ReduceWhereEverythingSurvivesChangesNothing) {
    const auto mers = DistinctMers(50, 6);
    MerDictionary d(50, merSize);
    for (size_t i = 0; i < mers.size(); ++i)
        d.Add(mers[i], forward * 4 + static_cast<int64_t>(i));
    CulledBuffers culled;
    culled.StartCulling(10, 8);
    EXPECT_EQ(d.Reduce(3, culled), 0);
    ASSERT_EQ(d.Count(), 50);
    for (size_t i = 0; i < mers.size(); ++i)
        EXPECT_EQ(d.keys[i], mers[i]);
    EXPECT_EQ(culled.culledBuffer.load()->idx.load(), 0);
}

// Counts are unsigned halves: a k-mer seen 2^31 times or more as stored is deep, not a low repetition.
TEST(MerDictionaryTest, ReduceKeepsKmersWithTheHighHalfAtOrAbove2To31) {
    const auto mers = DistinctMers(3, 9);
    const std::vector<CommonCode::CountPair> values = {CommonCode::CountPair{0x80000000u} << 32,
                                                       ~CommonCode::CountPair{0}, 2};
    MerDictionary d(4, merSize);
    for (size_t i = 0; i < mers.size(); ++i)
        d.Add(mers[i], values[i]);
    CulledBuffers culled;
    culled.StartCulling(10, 8);
    EXPECT_EQ(d.Reduce(3, culled), 1);
    ASSERT_EQ(d.Count(), 2);
    EXPECT_EQ(d.values[0], values[0]);
    EXPECT_EQ(d.values[1], values[1]);
}

// A thread that read the culled buffer before it was replaced, and reaches the replacement only after
// that one has filled its spare slots too, must neither write past the arrays nor lose its entry: it goes
// round the hand-over again and stores into a third buffer.
TEST(CulledBuffersTest, LateReservationGoesRoundAgain) {
    CulledBuffers culled;
    culled.StartCulling(10, 8);
    LowRepMerBuffer* stale = culled.culledBuffer.load();
    std::vector<uint64_t> keys(9);
    std::vector<CommonCode::CountPair> values(9);
    for (int i = 0; i < 9; ++i) {
        keys[i] = uint64_t(i + 1) << 40;
        values[i] = i + 1;
    }
    LowRepMerBuffer* buf = stale;
    culled.Cull(buf, keys.data(), values.data(), 9); // 8 fill the first buffer, the 9th starts the second
    ASSERT_EQ(buf->bufferNo, 2);
    EXPECT_EQ(buf->keys[0], keys[8]);
    buf->idx.store(10); // the second buffer's slots, spare ones included, are all taken
    const uint64_t lateKey = 0xABCull << 40;
    const CommonCode::CountPair lateValue = 3;
    LowRepMerBuffer* late = stale;
    culled.Cull(late, &lateKey, &lateValue, 1);
    ASSERT_EQ(culled.filledCulledBuffers.size(), 2u);
    EXPECT_EQ(late, culled.culledBuffer.load());
    EXPECT_EQ(late->bufferNo, 3);
    EXPECT_EQ(late->keys[0], lateKey);
    EXPECT_EQ(late->values[0], lateValue);
    EXPECT_EQ(late->idx.load(), 1);
    EXPECT_EQ(culled.filledCulledBuffers[1]->keys.size(), 10u);
    for (size_t j = 1; j < 10; ++j)
        EXPECT_EQ(culled.filledCulledBuffers[1]->values[j], 0) << j;
}

// Several partitions reduce at once into one small culled buffer, which fills and is replaced many times.
// Every culled entry must land in exactly one buffer slot, inside the arrays, and the buffers must be
// numbered in hand-over order.
TEST(MerDictionaryConcurrentTest, ReduceFromManyThreadsReplacesFilledBuffers) {
    constexpr int noPartitions = 8, perTable = 3000;
    const auto mers = DistinctMers(noPartitions * perTable, 7);
    std::vector<std::unique_ptr<MerDictionary>> tables;
    std::map<uint64_t, int64_t> expectedCulled;
    std::vector<int32_t> expectedKept(noPartitions);
    std::mt19937 rng(8);
    for (int p = 0; p < noPartitions; ++p) {
        tables.push_back(std::make_unique<MerDictionary>(perTable, merSize));
        for (int i = 0; i < perTable; ++i) {
            uint64_t mer = mers[p * perTable + i];
            int64_t v = static_cast<int64_t>(rng() % 3) * forward + static_cast<int64_t>(rng() % 3);
            if (v == 0) v = 1;
            if (i % 4 == 0) v = 5 * forward; // survives
            tables[p]->Add(mer, v);
            if ((v >> 32) + (v & 0xFFFFFFFF) <= 3)
                expectedCulled[mer] = v;
            else
                ++expectedKept[p];
        }
    }
    CulledBuffers culled;
    constexpr int limit = 97;
    culled.StartCulling(limit + noPartitions, limit);
    std::vector<int32_t> culledCounts(noPartitions);
    std::vector<std::thread> threads;
    for (int p = 0; p < noPartitions; ++p)
        threads.emplace_back([&, p] { culledCounts[p] = tables[p]->Reduce(3, culled); });
    for (auto& t : threads)
        t.join();

    int32_t totalCulled = 0;
    for (int32_t c : culledCounts)
        totalCulled += c;
    EXPECT_EQ(totalCulled, static_cast<int32_t>(expectedCulled.size()));
    std::vector<LowRepMerBuffer*> all;
    for (auto& b : culled.filledCulledBuffers)
        all.push_back(b.get());
    all.push_back(culled.culledBuffer.load());
    EXPECT_GE(all.size(), expectedCulled.size() / (limit + noPartitions));
    std::map<uint64_t, int64_t> found;
    int32_t nonEmpty = 0;
    for (size_t n = 0; n < all.size(); ++n) {
        EXPECT_EQ(all[n]->bufferNo, static_cast<int32_t>(n) + 1);
        EXPECT_EQ(all[n]->keys.size(), static_cast<size_t>(limit + noPartitions));
        EXPECT_EQ(all[n]->bufferActive.load(), n + 1 == all.size());
        for (size_t j = 0; j < all[n]->keys.size(); ++j) {
            if (all[n]->values[j] == 0) continue;
            ++nonEmpty;
            EXPECT_TRUE(found.emplace(all[n]->keys[j], all[n]->values[j]).second);
        }
    }
    EXPECT_EQ(nonEmpty, totalCulled);
    EXPECT_EQ(found, expectedCulled);
    for (int p = 0; p < noPartitions; ++p)
        EXPECT_EQ(tables[p]->Count(), expectedKept[p]);
}

TEST(MerDictionaryTest, SortOrdersSlotsAndReleasesBuckets) {
    MerDictionary empty(4, merSize);
    EXPECT_EQ(empty.Sort(), 0);
    EXPECT_EQ(empty.begin() != empty.end(), false);

    const auto mers = DistinctMers(500, 9);
    MerDictionary d(600, merSize);
    for (size_t i = 0; i < mers.size(); ++i)
        d.Add(mers[i], static_cast<int64_t>(mers[i] >> 7));
    EXPECT_EQ(d.Sort(), 500);
    EXPECT_TRUE(d.sorted);
    EXPECT_TRUE(d.buckets.empty());
    EXPECT_TRUE(d.entries.empty());
    EXPECT_EQ(d.Capacity(), 500);
    uint64_t previous = 0;
    int n = 0;
    for (auto [k, v] : d) {
        EXPECT_TRUE(n == 0 || k > previous);
        EXPECT_EQ(v, static_cast<int64_t>(k >> 7));
        previous = k;
        ++n;
    }
    EXPECT_EQ(n, 500);
    std::swap(d.keys[0], d.keys[1]); // a second Sort must not sort again
    EXPECT_EQ(d.Sort(), 500);
    EXPECT_GT(d.keys[0], d.keys[1]);
}

// Eight threads count occurrences into one small table that fills part-way, in many rounds started
// together so that additions to one bucket collide: every occurrence is counted exactly once, in the table
// or (when it had no room) in the thread's own overflow map, nothing is stored beyond the capacity, and
// every stored entry stays reachable from its bucket.
// Block size 0: every thread adds with TryAdd; otherwise each reserves blocks of slots of that size.
class MerDictionaryConcurrentTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(MerDictionaryConcurrentTest, EightThreadsAddAndUpdateOneTable) {
    constexpr int noThreads = 8, perThread = 3000, rounds = 40;
    constexpr int32_t capacity = 300;
    const int32_t blockSize = GetParam();
    const auto mers = DistinctMers(500, 10);
    for (int round = 0; round < rounds; ++round) {
        MerDictionary d(capacity, merSize);
        std::vector<std::map<uint64_t, int64_t>> overflow(noThreads), oracle(noThreads);
        std::vector<MerDictionary::SlotBlock> blocks(noThreads);
        std::atomic<bool> full{false};
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < noThreads; ++t) {
            threads.emplace_back([&, t] {
                std::mt19937 rng(100 * round + t);
                ready.fetch_add(1);
                while (ready.load() < noThreads) {
                }
                for (int n = 0; n < perThread; ++n) {
                    uint64_t mer = mers[rng() % mers.size()];
                    int64_t inc = rng() % 2 ? forward : 1;
                    oracle[t][mer] += inc;
                    if (d.UpdateIfPresent(mer, inc)) continue;
                    auto known = overflow[t].find(mer);
                    if (known != overflow[t].end()) {
                        known->second += inc;
                        continue;
                    }
                    // As the counting tables do: once any thread finds the table full, new entries go
                    // elsewhere (and blocks still held keep their unfilled slots).
                    if (full.load(std::memory_order_relaxed)) {
                        overflow[t][mer] += inc;
                        continue;
                    }
                    auto result =
                        blockSize == 0 ? d.TryAdd(mer, inc) : d.TryAdd(blocks[t], blockSize, mer, inc);
                    if (result != MerDictionary::AddResult::Added)
                        full.store(true, std::memory_order_relaxed);
                    if (result == MerDictionary::AddResult::NoRoom) overflow[t][mer] += inc;
                }
            });
        }
        for (auto& th : threads)
            th.join();
        ASSERT_EQ(d.Count(), capacity);
        ASSERT_EQ(d.keys.size(), static_cast<size_t>(capacity));
        // Only the blocks still held when the table filled leave slots unfilled, each at most blockSize - 1.
        const int32_t chained = ChainedEntries(d);
        ASSERT_LE(chained, capacity);
        ASSERT_GE(chained, capacity - noThreads * std::max(blockSize - 1, 0)) << "round " << round;
        std::map<uint64_t, int64_t> expected, counted;
        for (auto& m : oracle)
            for (auto [k, v] : m)
                expected[k] += v;
        int32_t enumerated = 0;
        for (auto [k, v] : d) {
            counted[k] += v;
            ++enumerated;
        }
        ASSERT_EQ(enumerated, chained) << "round " << round;
        for (int32_t i = 0; i < capacity; ++i)
            ASSERT_TRUE(d.values[i] != 0 || d.keys[i] == 0) << "round " << round << " slot " << i;
        for (auto& m : overflow)
            for (auto [k, v] : m)
                counted[k] += v;
        ASSERT_EQ(counted, expected) << "round " << round;

        // Unfilled slots are neither kept nor culled; a block reserved before the reduction is not reused.
        CulledBuffers culled;
        culled.StartCulling(capacity + 1, capacity);
        // About half of the k-mers have totals up to 48 (24,000 occurrences of 500 k-mers).
        const int32_t noCulled = d.Reduce(48, culled);
        int32_t culledEmpty = 0;
        for (int32_t j = 0; j < noCulled; ++j)
            culledEmpty += culled.culledBuffer.load()->values[j] == 0 ? 1 : 0;
        EXPECT_EQ(culledEmpty, 0) << "round " << round;
        EXPECT_EQ(d.Count() + noCulled, chained) << "round " << round;
        EXPECT_EQ(ChainedEntries(d), d.Count());
        for (int32_t i = d.Count(); i < capacity; ++i)
            ASSERT_TRUE(d.keys[i] == 0 && d.values[i] == 0) << "round " << round << " slot " << i;
        ASSERT_LT(d.Count(), capacity) << "round " << round;
        if (blockSize > 0) {
            const int32_t kept = d.Count();
            ASSERT_NE(d.TryAdd(blocks[0], blockSize, mers[0] | 1, forward), MerDictionary::AddResult::NoRoom);
            EXPECT_EQ(d.keys[kept], mers[0] | 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, MerDictionaryConcurrentTest, ::testing::Values(0, 4, 32));

} // namespace

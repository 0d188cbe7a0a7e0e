/*
 * Checks a fixed-capacity table of 64-bit k-mer words, first on one thread and then with eight
 * threads colliding on the same keys. A word holds the k-mer above its two lowest bits, which are
 * flags that lookups ignore. The tests lean on the two results of TryInsertKey: true with a new
 * slot, or false with either the slot already holding the k-mer or -1 when there is no room. On
 * one thread slots are given out in insertion order, so expected slot numbers can be written down
 * directly. Sorting and clearing are then checked for what they keep, release and make usable
 * again.
 */
#include "tables/SingletonCollection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "platform/VarnokError.h"

using MerCollections::SingletonCollection;

namespace {

constexpr int32_t merSize = 31;
constexpr uint64_t mask = SingletonCollection::merMask;
constexpr uint64_t singleton = SingletonCollection::singletonFlag;
constexpr uint64_t reverse = SingletonCollection::strandFlag;

// Duplicates are dropped after the draw, so the result could fall short of n, though with this
// many random bits that is very unlikely. The sort is there because unique removes only adjacent
// repeats; the shuffle then undoes it, so that tables are not filled in ascending order.
std::vector<uint64_t> DistinctMers(size_t n, uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> mers;
    while (mers.size() < n)
        mers.push_back(rng() & mask);
    std::sort(mers.begin(), mers.end());
    mers.erase(std::unique(mers.begin(), mers.end()), mers.end());
    std::shuffle(mers.begin(), mers.end(), rng);
    return mers;
}

TEST(SingletonCollectionTest, SizesSerialNumbersAndBuffer) {
    struct Case {
        int32_t capacity, buckets;
    };
    // Buckets number four thirds of the capacity, rounded down: 1 gives 1, 9 gives 12 and 1000
    // gives 1333.
    for (Case c : {Case{1, 1}, Case{3, 4}, Case{9, 12}, Case{1000, 1333}}) {
        SingletonCollection s(c.capacity, merSize, mask);
        EXPECT_EQ(s.buckets.size(), static_cast<size_t>(c.buckets));
        EXPECT_EQ(s.Capacity(), c.capacity);
        EXPECT_EQ(s.length, c.capacity);
        EXPECT_EQ(s.Count(), 0);
        EXPECT_EQ(s.byteBuffer.size(), 65536u);
        EXPECT_FALSE(s.flushed || s.sorted || s.lastBuffer);
    }
}

TEST(SingletonCollectionTest, CapacityBelowOneIsAnError) {
    for (int32_t capacity : {0, -5})
        EXPECT_THROW(SingletonCollection(capacity, merSize, mask), CommonCode::VarnokError);
}

TEST(SingletonCollectionTest, FlagsTakeNoPartInEquality) {
    const uint64_t mer = 0x1B2C3D4E5F60718Cull & mask;
    SingletonCollection s(10, merSize, mask);
    // -2 is neither a slot nor the no-room result, so an index that was never written shows.
    int32_t first = -2;
    EXPECT_TRUE(s.TryInsertKey(mer | singleton, first));
    EXPECT_EQ(first, 0);
    struct Case {
        uint64_t word;
        bool sameEntry;
    };
    // The first three words differ from the stored one in flags alone and must find its slot. The
    // last two flip the lowest and the highest k-mer bit, so a comparison that lost either end of
    // the word would wrongly match them.
    for (Case c : {Case{mer | singleton | reverse, true}, Case{mer, true}, Case{mer | reverse, true},
                   Case{mer ^ 4, false}, Case{mer ^ (uint64_t{1} << 63), false}}) {
        int32_t idx = -2;
        bool inserted = s.TryInsertKey(c.word, idx);
        EXPECT_EQ(inserted, !c.sameEntry) << std::hex << c.word;
        if (c.sameEntry)
            EXPECT_EQ(idx, first);
        else
            EXPECT_EQ(s.keys[idx], c.word);
    }
    EXPECT_EQ(s.keys[first], mer | singleton); // the flags of the first insertion stay
    EXPECT_EQ(s.Count(), 3);
}

TEST(SingletonCollectionTest, AllAMerWithSingletonFlagIsAnEntry) {
    SingletonCollection s(4, merSize, mask);
    int32_t idx = -2;
    // The k-mer bits are all zero here, so only the flag tells this word from the zero of an
    // unused slot. Word 3 is the same k-mer with the strand flag added.
    EXPECT_TRUE(s.TryInsertKey(2, idx));
    EXPECT_EQ(s.keys[idx], 2u);
    EXPECT_FALSE(s.TryInsertKey(3, idx));
    EXPECT_EQ(idx, 0);
}

TEST(SingletonCollectionTest, NoRoomStoresNothing) {
    const auto mers = DistinctMers(5, 1);
    SingletonCollection s(3, merSize, mask);
    int32_t idx = -2;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(s.TryInsertKey(mers[i] | singleton, idx));
    for (int i = 3; i < 5; ++i) {
        idx = -2;
        EXPECT_FALSE(s.TryInsertKey(mers[i] | singleton, idx));
        EXPECT_EQ(idx, -1);
    }
    EXPECT_EQ(s.Count(), 3);
    EXPECT_EQ(s.keys.size(), 3u);
    // A full table must still find what it holds: the search for an existing entry has to come
    // before the no-room answer.
    EXPECT_FALSE(s.TryInsertKey(mers[1] | singleton | reverse, idx));
    EXPECT_EQ(idx, 1);
    EXPECT_EQ(std::vector<uint64_t>(s.begin(), s.end()),
              (std::vector<uint64_t>{mers[0] | singleton, mers[1] | singleton, mers[2] | singleton}));
}

TEST(SingletonCollectionTest, ClearForgetsEveryKey) {
    const auto mers = DistinctMers(50, 2);
    SingletonCollection s(50, merSize, mask);
    int32_t idx;
    for (auto m : mers)
        s.TryInsertKey(m | singleton, idx);
    s.flushed = true;
    s.partitionNo = 3;
    s.Clear();
    EXPECT_EQ(s.Count(), 0);
    EXPECT_FALSE(s.flushed);
    EXPECT_EQ(s.partitionNo, 3);
    EXPECT_TRUE(std::all_of(s.keys.begin(), s.keys.end(), [](uint64_t k) { return k == 0; }));
    // Reinserting in reverse order gives each k-mer a different slot from before, so a bucket or
    // link surviving Clear would show as a false duplicate or a wrong index.
    for (size_t i = 0; i < mers.size(); ++i) {
        EXPECT_TRUE(s.TryInsertKey(mers[mers.size() - 1 - i] | singleton | reverse, idx));
        EXPECT_EQ(idx, static_cast<int32_t>(i));
    }
}

TEST(SingletonCollectionTest, SortKeepsOrReleasesBuckets) {
    for (bool returnBucket : {false, true}) {
        const auto mers = DistinctMers(200, 3);
        SingletonCollection s(300, merSize, mask);
        int32_t idx;
        for (size_t i = 0; i < mers.size(); ++i)
            s.TryInsertKey(mers[i] | singleton | (i % 2), idx);
        EXPECT_EQ(s.Sort(returnBucket), 200);
        EXPECT_TRUE(s.sorted);
        EXPECT_EQ(s.buckets.empty(), returnBucket);
        EXPECT_EQ(s.Capacity(), 300);
        std::vector<uint64_t> words(s.begin(), s.end());
        ASSERT_EQ(words.size(), 200u);
        EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
        std::vector<uint64_t> expected;
        for (size_t i = 0; i < mers.size(); ++i)
            expected.push_back(mers[i] | singleton | (i % 2));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(words, expected);
        // Putting two words out of order behind the table's back shows whether the next Sort does
        // any work: they must stay swapped, because the table is already marked sorted.
        std::swap(s.keys[0], s.keys[1]);
        EXPECT_EQ(s.Sort(true), 200); // no second sort
        EXPECT_GT(s.keys[0], s.keys[1]);
        // This holds even after Sort(true) has emptied the buckets: the second insertion can only
        // be recognised as a duplicate if lookups work again.
        s.Clear(); // a sorted table can serve again
        EXPECT_TRUE(s.TryInsertKey(mers[0] | singleton, idx));
        EXPECT_FALSE(s.TryInsertKey(mers[0] | singleton, idx));
        EXPECT_EQ(idx, 0);
    }
    SingletonCollection empty(5, merSize, mask);
    EXPECT_EQ(empty.Sort(true), 0);
    EXPECT_EQ(empty.begin(), empty.end());
}

// Eight threads insert from one pool of k-mers into a small table, many rounds started together so that
// insertions of one k-mer collide. Each k-mer must end with exactly one singleton entry, reachable from its
// bucket, made by exactly one successful insertion; every other call must report that entry's slot or (once
// the table is full) no room; nothing may be stored beyond the capacity.
TEST(SingletonCollectionConcurrentTest, EightThreadsInsertOneTable) {
    // Each round makes 16,000 calls over 400 k-mers for 300 slots, so the table fills early and
    // both collisions and no-room answers occur.
    constexpr int noThreads = 8, perThread = 2000, rounds = 40;
    constexpr int32_t capacity = 300;
    const auto mers = DistinctMers(400, 4);
    for (int round = 0; round < rounds; ++round) {
        SingletonCollection s(capacity, merSize, mask);
        // Each thread writes only its own element, so the bookkeeping needs no lock; the results
        // are merged after the joins.
        std::vector<std::map<uint64_t, int>> inserted(noThreads);
        std::vector<std::vector<std::pair<uint64_t, int32_t>>> found(noThreads);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < noThreads; ++t) {
            threads.emplace_back([&, t] {
                std::mt19937 rng(1000 * round + t);
                ready.fetch_add(1);
                // Spinning until all threads have arrived makes their first insertions overlap;
                // otherwise early threads could fill the table alone.
                while (ready.load() < noThreads) {
                }
                for (int n = 0; n < perThread; ++n) {
                    uint64_t mer = mers[rng() % mers.size()];
                    int32_t idx = -2;
                    if (s.TryInsertKey(mer | singleton | (rng() & 1), idx)) {
                        ++inserted[t][mer];
                    } else {
                        // A fatal assertion inside the lambda ends only this thread's loop; the
                        // other threads and the checks after the joins still run.
                        ASSERT_GE(idx, -1);
                        found[t].emplace_back(mer, idx);
                    }
                }
            });
        }
        for (auto& th : threads)
            th.join();
        ASSERT_EQ(s.Count(), capacity);
        ASSERT_EQ(s.keys.size(), static_cast<size_t>(capacity));
        std::map<uint64_t, int> insertions, entriesOf;
        for (auto& m : inserted)
            for (auto [k, n] : m)
                insertions[k] += n;
        std::map<uint64_t, int32_t> slotOf;
        for (int32_t i = 0; i < s.Count(); ++i) {
            uint64_t word = s.keys[i];
            // A filled slot need not be an entry: it may hold a marker, with the strand flag set
            // and the singleton flag clear, so there can be fewer entries than slots.
            if (word & singleton) {
                ++entriesOf[word & mask];
                slotOf[word & mask] = i;
            } else {
                ASSERT_EQ(word & 3, reverse) << "slot " << i << " is neither an entry nor a marker";
            }
        }
        ASSERT_EQ(entriesOf.size(), insertions.size());
        for (auto [k, n] : insertions)
            ASSERT_EQ(n, 1) << "round " << round;
        for (auto [k, n] : entriesOf)
            ASSERT_EQ(n, 1) << "round " << round;
        for (auto& f : found)
            for (auto [mer, idx] : f) {
                auto slot = slotOf.find(mer);
                if (idx == -1) continue; // no room; the table ends full (asserted above)
                ASSERT_TRUE(slot != slotOf.end());
                // The slot reported in mid-race must be the final one, so a caller may keep using
                // the index it was given.
                ASSERT_EQ(idx, slot->second);
            }
        // Links are slot numbers plus one, with 0 ending a chain: link 5 means slot 4, whose
        // successor is in entries[4]. A marker left in a chain, or an entry missing from its
        // chain, would upset the total.
        int32_t chained = 0;
        for (int32_t head : s.buckets)
            for (int32_t link = head; link != 0; link = s.entries[link - 1])
                ++chained;
        ASSERT_EQ(chained, static_cast<int32_t>(entriesOf.size())) << "round " << round;
    }
}

} // namespace

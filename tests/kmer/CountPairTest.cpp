#include "kmer/CountPair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using CommonCode::CountPair;
using CommonCode::CountPairs;

namespace {

constexpr uint64_t cap = 2147483647;

constexpr CountPair Pair(uint64_t forward, uint64_t reverse) {
    return (forward << 32) | reverse;
}

TEST(CountPairTest, SaturatingSumCapsEachHalfOnItsOwn) {
    struct Case {
        CountPair a, b, sum;
    };
    const Case cases[] = {
        {Pair(1, 2), Pair(3, 4), Pair(4, 6)},
        {Pair(cap - 1, 0), Pair(1, 0), Pair(cap, 0)},
        {Pair(cap, 0), Pair(1, 0), Pair(cap, 0)},
        {Pair(0, cap), Pair(0, 1), Pair(0, cap)}, // the low half never carries into the high half
        {Pair(0, 0xFFFFFFFFu), Pair(0, 0xFFFFFFFFu), Pair(0, cap)},
        {Pair(cap, cap), Pair(cap, cap), Pair(cap, cap)},
        {Pair(5, cap - 3), Pair(cap, 2), Pair(cap, cap - 1)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CountPairs::SaturatingSum(c.a, c.b), c.sum) << std::hex << c.a << " + " << c.b;
        EXPECT_EQ(CountPairs::SaturatingSum(c.b, c.a), c.sum) << std::hex << c.b << " + " << c.a;
    }
    EXPECT_EQ(CountPairs::Saturated(Pair(0x80000005u, 7)), Pair(cap, 7));
    EXPECT_EQ(CountPairs::maxPair, Pair(cap, cap));
}

// One thread: the pair after each addition is the saturating sum, and what a call reports removed is the
// difference between the plain and the saturating sum.
TEST(CountPairTest, AddSaturatingNeverWrapsAndReportsWhatItRemoved) {
    struct Case {
        CountPair start, value;
        int32_t times;
    };
    const Case cases[] = {
        {Pair(cap - 3, 0), CountPairs::forwardOne, 10},
        {Pair(0, cap - 3), CountPairs::reverseOne, 10},
        {Pair(cap, cap), CountPairs::forwardOne, 5},
        {Pair(cap, cap), CountPairs::reverseOne, 5},
        {Pair(cap - 2, 1), Pair(1, 1), 4},
        {Pair(10, cap - 70000), Pair(0, 65536), 3},
        {Pair(cap - 1, 3), Pair(cap, cap), 2},
        {Pair(0, 0), Pair(0x80000000u, 0), 1},
        {Pair(0xFFFFFFF0u, 0), Pair(1, 0), 1}, // halves above the cap from elsewhere are brought back too
    };
    for (const Case& c : cases) {
        CountPair slot = c.start;
        CountPair expected = CountPairs::Saturated(c.start);
        uint64_t removed = 0, expectedRemoved = CountPairs::Total(c.start) - CountPairs::Total(expected);
        for (int32_t i = 0; i < c.times; ++i) {
            removed += CountPairs::AddSaturating(slot, c.value);
            const uint64_t plain = CountPairs::Total(expected) + CountPairs::Total(c.value);
            expected = CountPairs::SaturatingSum(expected, c.value);
            expectedRemoved += plain - CountPairs::Total(expected);
        }
        EXPECT_EQ(slot, expected) << std::hex << c.start << " + " << c.value;
        EXPECT_EQ(removed, expectedRemoved) << std::hex << c.start << " + " << c.value;
    }
}

// Many threads pushing both halves of one pair past the cap: each half ends exactly at the cap, and the
// pair plus everything reported removed is every occurrence added.
TEST(CountPairTest, ConcurrentAddSaturatingEndsAtTheCapAndLosesNoOccurrence) {
    struct Case {
        CountPair value; // what each addition adds
        int32_t noThreads, addsPerThread;
    };
    for (const Case c : {Case{CountPairs::forwardOne | CountPairs::reverseOne, 8, 200000},
                         Case{Pair(1 << 16, 7), 4, 20000}}) {
        const CountPair start = Pair(cap - 150000, cap - 400000);
        CountPair slot = start;
        std::atomic<uint64_t> removed{0};
        std::vector<std::thread> threads;
        for (int32_t t = 0; t < c.noThreads; ++t)
            threads.emplace_back([&] {
                uint64_t mine = 0;
                for (int32_t i = 0; i < c.addsPerThread; ++i)
                    mine += CountPairs::AddSaturating(slot, c.value);
                removed.fetch_add(mine);
            });
        for (auto& thread : threads)
            thread.join();
        const uint64_t added = CountPairs::Total(c.value) * static_cast<uint64_t>(c.noThreads) *
                               static_cast<uint64_t>(c.addsPerThread);
        EXPECT_EQ(slot, CountPairs::maxPair);
        EXPECT_EQ(CountPairs::Total(slot) + removed.load(), CountPairs::Total(start) + added);
    }
}

} // namespace

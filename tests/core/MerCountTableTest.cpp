// The counting thread's table on its own: it grows while it may, says so when it may not, and caps each
// half of a count pair, keeping what went past the cap.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>

#include "core/MerCountTable.h"

namespace {

using MerCollections::MerCountTable;

constexpr uint32_t countCap = CommonCode::maxCount;

std::map<uint64_t, std::pair<uint32_t, uint32_t>> Contents(const MerCountTable& table) {
    std::map<uint64_t, std::pair<uint32_t, uint32_t>> contents;
    table.ForEach([&](const MerCountTable::Slot& slot) {
        EXPECT_TRUE(contents.emplace(slot.mer, std::pair{slot.forward, slot.reverse}).second)
            << "twice: " << slot.mer;
    });
    return contents;
}

// From 2^10 slots to 2^14 while 10,000 distinct k-mers come in, every occurrence kept through the moves,
// and what went past the cap of a k-mer added before the growth kept too.
TEST(MerCountTableTest, GrowsUpToItsLimitKeepingEveryCount) {
    MerCountTable table(10, 14);
    table.startCount = countCap;
    ASSERT_TRUE(table.Add(7, false));
    ASSERT_TRUE(table.Add(7, false)); // started at the cap: 1 + cap and this one forward, cap reverse
    ASSERT_EQ(table.BeyondCap(), 2);
    table.startCount = 0;
    std::mt19937_64 rng(1);
    std::map<uint64_t, std::pair<uint32_t, uint32_t>> expected{{7, {countCap, countCap}}};
    while (expected.size() < 10001) {
        const uint64_t mer = rng() >> 2;
        auto& [forward, reverse] = expected[mer];
        for (uint64_t i = 0; i <= mer % 3; ++i) {
            const bool isReverse = (mer >> 10) % 2 == 1 && i == 1;
            ASSERT_TRUE(table.Add(mer, isReverse));
            ++(isReverse ? reverse : forward);
        }
    }
    EXPECT_GT(table.Bits(), 10);
    EXPECT_LE(table.Bits(), 14);
    EXPECT_EQ(table.Size(), 10001);
    EXPECT_EQ(table.BeyondCap(), 2);
    EXPECT_EQ(Contents(table), expected);
}

// At its limit, a table full to its load takes no new k-mer (nothing of it is added), still counts the
// k-mers it holds, and after a reset takes new ones again.
TEST(MerCountTableTest, AFullTableRefusesNewMersOnly) {
    MerCountTable table(8, 10);
    int64_t held = 0;
    while (table.Add(static_cast<uint64_t>(held + 1) * 977, false))
        ++held;
    EXPECT_EQ(table.Bits(), 10);
    EXPECT_EQ(table.Size(), held);
    EXPECT_GE(held, 512) << "a table at its limit fuller than half";
    EXPECT_LT(held, 1024);
    EXPECT_FALSE(table.Add(1, false));
    EXPECT_FALSE(table.Add(2, true));
    EXPECT_EQ(table.Size(), held);
    EXPECT_TRUE(table.Add(977, true));
    const auto contents = Contents(table);
    EXPECT_EQ(static_cast<int64_t>(contents.size()), held);
    EXPECT_EQ(contents.count(1), 0u);
    EXPECT_EQ(contents.count(static_cast<uint64_t>(held + 1) * 977), 0u);
    EXPECT_EQ(contents.at(977), (std::pair<uint32_t, uint32_t>{1, 1}));
    table.Reset(9);
    EXPECT_EQ(table.Size(), 0);
    EXPECT_TRUE(Contents(table).empty());
    EXPECT_TRUE(table.Add(1, false));
    EXPECT_EQ(Contents(table), (std::map<uint64_t, std::pair<uint32_t, uint32_t>>{{1, {1, 0}}}));
}

// One k-mer's occurrences (F forward, R reverse) with the halves started high from its second one: each
// half stops at the cap, the rest goes to BeyondCap; without startReverse the reverse half is not started.
TEST(MerCountTableTest, HalvesStopAtTheCap) {
    struct Case {
        const char* adds;
        uint32_t start;
        bool startReverse;
        uint32_t forward, reverse;
        int64_t beyond;
    } cases[] = {
        {"FF", 0, true, 2, 0, 0},
        {"FRF", 1000, true, 1002, 1001, 0},
        {"FF", 1000, false, 1002, 0, 0},
        {"F", countCap, true, 1, 0, 0},
        {"FF", countCap, true, countCap, countCap, 2},
        {"FFFR", countCap - 3, true, countCap, countCap - 2, 0},
        {"FFFFF", countCap - 3, false, countCap, 0, 2},
        {"RR", countCap - 1, true, countCap - 1, countCap, 1},
        {"RFRRR", countCap, false, countCap, 4, 1},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.adds) + ", start " + std::to_string(c.start) +
                                 (c.startReverse ? "" : ", forward only");
        MerCountTable table(10, 10);
        table.startCount = c.start;
        table.startReverse = c.startReverse;
        for (const char* a = c.adds; *a; ++a)
            ASSERT_TRUE(table.Add(42, *a == 'R')) << what;
        EXPECT_EQ(Contents(table),
                  (std::map<uint64_t, std::pair<uint32_t, uint32_t>>{{42, {c.forward, c.reverse}}}))
            << what;
        EXPECT_EQ(table.BeyondCap(), c.beyond) << what;
    }
}

} // namespace

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kmer/LongMers.h"
#include "kmer/MerWord.h"
#include "platform/VarnokError.h"
#include "table/ForeignTableSort.h"
#include "table/TableTestSupport.h"

namespace {

using CommonCode::LongMer;
using Varnok::ForeignEntry;
using Varnok::ForeignTableSort;

// A table of another tool handed out in the order given, a block of at most blockMax at a time; with
// failAfter, a fault (as a damaged file's) once that many entries have been read.
class ListedTable final : public Varnok::ForeignTable {
public:
    ListedTable(int32_t k, std::vector<ForeignEntry> entries, size_t failAfter = SIZE_MAX)
        : k(k), entries(std::move(entries)), failAfter(failAfter) {}
    int32_t MerSize() const override { return k; }
    bool Canonical() const override { return false; }
    std::string Kind() const override { return "listed"; }
    const std::string& FileName() const override { return name; }
    bool InOrder() const override { return false; }
    size_t Read(ForeignEntry* out, size_t max) override {
        size_t n = 0;
        for (; n < std::min<size_t>(max, 1000) && next < entries.size(); ++n, ++next) {
            if (next == failAfter) throw CommonCode::VarnokError(name + ": damaged");
            out[n] = entries[next];
        }
        return n;
    }

private:
    const int32_t k;
    const std::string name = "listed.jf";
    std::vector<ForeignEntry> entries;
    size_t next = 0;
    const size_t failAfter;
};

// noMers random k-mers of k bases, left-aligned, in random order, each given 1 to 3 times with random
// counts, some near the count cap so that joining saturates.
std::vector<ForeignEntry> RandomEntries(int32_t k, size_t noMers, uint32_t seed) {
    std::mt19937_64 random(seed);
    std::vector<ForeignEntry> entries;
    for (size_t i = 0; i < noMers; ++i) {
        LongMer mer = CommonCode::LongMers::FromHalves(random(), random());
        mer &= ~((LongMer{1} << (128 - 2 * k)) - 1);
        // Few distinct high bits for some, so that runs share leading bases as real tables do.
        if (i % 4 == 0) mer &= ~(LongMer{0xFFFF} << 112);
        const size_t times = 1 + random() % 3;
        for (size_t t = 0; t < times; ++t)
            entries.push_back({mer, i % 50 == 0 ? CommonCode::maxCount - 7 : uint32_t(1 + random() % 1000)});
    }
    std::shuffle(entries.begin(), entries.end(), random);
    return entries;
}

// The oracle: every k-mer once, ascending, its counts summed and saturated.
std::vector<ForeignEntry> SortedAndJoined(const std::vector<ForeignEntry>& entries) {
    std::map<LongMer, uint64_t> sums;
    for (const ForeignEntry& entry : entries) sums[entry.mer] += entry.count;
    std::vector<ForeignEntry> sorted;
    for (const auto& [mer, sum] : sums)
        sorted.push_back({mer, uint32_t(std::min<uint64_t>(sum, CommonCode::maxCount))});
    return sorted;
}

std::vector<ForeignEntry> ReadAll(Varnok::ForeignTable& table) {
    std::vector<ForeignEntry> all, block(333);
    while (const size_t n = table.Read(block.data(), block.size())) all.insert(all.end(), block.begin(), block.begin() + n);
    return all;
}

size_t FilesIn(const std::filesystem::path& dir) {
    return size_t(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

// Whatever the runs (the whole input in memory, a few runs, one entry a run and more runs than one merge
// takes), the k-mers come out sorted, once each, with their counts summed as the oracle sums them, for
// short and long k-mers (the 12- and 20-byte run entries); the runs' files are gone once read.
TEST(ForeignTableSortTest, RunsOfAnySizeGiveTheSortedJoinedEntries) {
    const struct {
        int32_t k;
        size_t noMers;
        uint64_t runEntries;
        bool spills; // the runs go to files
        bool passes; // more runs than one merge takes
    } cases[] = {
        {25, 5000, 0, false, false},   {25, 5000, 20000, false, false}, {25, 5000, 997, true, false},
        {32, 3000, 500, true, false},  {33, 3000, 500, true, false},    {63, 4000, 1500, true, false},
        {31, 200, 1, true, true},      {41, 200, 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("k " + std::to_string(c.k) + ", runs of " + std::to_string(c.runEntries));
        TableTest::TempDir dir;
        const std::vector<ForeignEntry> given = RandomEntries(c.k, c.noMers, uint32_t(c.k * 1000 + c.runEntries));
        ForeignTableSort sorted(std::make_unique<ListedTable>(c.k, given),
                                {.memoryBudget = 64 << 20, .spillDirectory = dir.File(""), .runEntries = c.runEntries});
        const std::vector<ForeignEntry> expected = SortedAndJoined(given);
        const std::vector<ForeignEntry> got = ReadAll(sorted);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_TRUE(got[i].mer == expected[i].mer) << "entry " << i;
            ASSERT_EQ(got[i].count, expected[i].count) << "entry " << i;
        }
        // A run is cut at its size in entries read, before a k-mer given twice in it is joined.
        EXPECT_EQ(sorted.NoSpilledRuns(), c.spills ? (given.size() + c.runEntries - 1) / c.runEntries : 0);
        EXPECT_EQ(sorted.NoMergePasses() > 0, c.passes);
        EXPECT_EQ(FilesIn(dir.path), 0u);
    }
}

// A fault of the input after runs were written stops the sort with the input's message, and the runs'
// files go with it; runs to write without a directory for them are refused naming the input.
TEST(ForeignTableSortTest, FaultsLeaveNoRunBehind) {
    TableTest::TempDir dir;
    const std::vector<ForeignEntry> given = RandomEntries(25, 3000, 5);
    try {
        ForeignTableSort sorted(std::make_unique<ListedTable>(25, given, 2500),
                                {.memoryBudget = 64 << 20, .spillDirectory = dir.File(""), .runEntries = 300});
        ADD_FAILURE() << "a damaged input was sorted";
    } catch (const CommonCode::VarnokError& error) {
        EXPECT_STREQ(error.what(), "listed.jf: damaged");
    }
    EXPECT_EQ(FilesIn(dir.path), 0u);
    try {
        ForeignTableSort sorted(std::make_unique<ListedTable>(25, given),
                                {.memoryBudget = 64 << 20, .spillDirectory = "", .runEntries = 300});
        ADD_FAILURE() << "runs were spilled without a directory";
    } catch (const CommonCode::VarnokError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("listed.jf: ", 0), 0u) << error.what();
    }
}

// The budget's runs: the budget less its reserve holds a run and the sort's spare array, never less than
// the floor.
TEST(ForeignTableSortTest, RunsFitTheBudget) {
    for (const int64_t budget : {int64_t{64} << 20, int64_t{1} << 30, int64_t{12} << 30})
        for (const size_t entryBytes : {size_t{12}, size_t{20}}) {
            const uint64_t run = ForeignTableSort::RunEntries(budget, entryBytes);
            EXPECT_LE(2 * run * entryBytes + (uint64_t{16} << 20) + uint64_t(budget) / 16, uint64_t(budget));
            EXPECT_GE(2 * (run + 1) * entryBytes + (uint64_t{16} << 20) + uint64_t(budget) / 16, uint64_t(budget));
        }
    EXPECT_EQ(ForeignTableSort::RunEntries(1 << 20, 12), ForeignTableSort::minRunEntries);
}

} // namespace

/*
 * Checks how MerRange splits the 4^k k-mer values into n slices, first on its own and then through
 * the verbs that take --range. The expected bounds come from FirstValue for k up to 31 and from
 * FirstWideValue from 32 on, neither of which calls MerRange. Both give plain 2k-bit numbers,
 * while MerRange works with values at the top of a 64-bit or 128-bit word, so shifts by 64 - 2k or
 * 128 - 2k stand between the two. RangeSliceTest runs a verb once for the whole output and once a
 * slice, then compares the joined slices with the whole.
 */
#include <string>
#include <tuple>
#include <vector>

#include "tools/MerRange.h"
#include "tools/ToolsTestSupport.h"

namespace {

using namespace ToolsTest;
using Varnok::MerRange;

// Slice bounds over the 2k-bit values, computed here: slice i of n starts at floor((i-1) 4^k / n).
uint64_t FirstValue(uint64_t i, uint64_t n, int k) {
    // The product is taken in 128 bits because 4^31 (i-1) passes 64 bits already at i = 5. For k =
    // 1 and n = 3 the starts are 0, 4/3 = 1 and 8/3 = 2, so the last slice holds two values, 2 and
    // 3.
    return static_cast<uint64_t>((static_cast<unsigned __int128>(1) << (2 * k)) * (i - 1) / n);
}

TEST(MerRangeTest, EveryValueOfSmallSpacesLiesInExactlyItsSlice) {
    for (int k : {1, 2, 3, 5}) {
        const uint64_t space = uint64_t{1} << (2 * k);
        // Some n exceed the number of values, so empty slices are covered: k = 1 and n = 7 give
        // the starts 0, 0, 1, 1, 2, 2, 3, and slice 1 holds nothing.
        for (uint64_t n : {1, 2, 3, 7, 16, 100}) {
            for (uint64_t v = 0; v < space; ++v) {
                const uint64_t packed = v << (64 - 2 * k);
                int holders = 0;
                for (uint64_t i = 1; i <= n; ++i) {
                    const bool expected = v >= FirstValue(i, n, k) && (i == n || v < FirstValue(i + 1, n, k));
                    EXPECT_EQ(MerRange(i, n).Contains(packed, k), expected)
                        << k << " " << v << " " << i << "/" << n;
                    holders += MerRange(i, n).Contains(packed, k);
                }
                // Neighbouring slices share a bound, so a value on it must go to the upper one
                // alone; a gap would give 0 holders and an overlap 2.
                EXPECT_EQ(holders, 1) << k << " " << v << " " << n;
            }
        }
    }
}

TEST(MerRangeTest, SlicesOfTheLongestKmersAreContiguousAndEqual) {
    const int k = 31;
    for (uint64_t n : {1ull, 2ull, 3ull, 10ull, 1000ull, 123456789ull}) {
        // The first, middle and last slices stand for the rest, as n is too large to try all. For
        // small n the list repeats numbers or leaves 1..n (n = 1 gives 2 and 0), which the check
        // below skips.
        for (uint64_t i : {uint64_t{1}, uint64_t{2}, n / 2 + 1, n - 1, n}) {
            if (i < 1 || i > n) continue;
            const MerRange range(i, n);
            // A 31-mer fills 62 bits, so its value sits 2 bits up in the word.
            EXPECT_EQ(range.FirstMer(k), FirstValue(i, n, k) << 2);
            if (i == 1) {
                EXPECT_EQ(range.FirstMer(k), 0u);
            }
            EXPECT_EQ(range.ReachesEnd(), i == n);
            if (!range.ReachesEnd()) {
                EXPECT_EQ(range.EndMer(k), MerRange(i + 1, n).FirstMer(k));
                // The size is floor(4^k / n) or one more, since both bounds are rounded down.
                const uint64_t size = (range.EndMer(k) - range.FirstMer(k)) >> 2;
                EXPECT_LE(size, (uint64_t{1} << 62) / n + 1);
                EXPECT_GE(size, (uint64_t{1} << 62) / n);
            }
        }
        // The highest 31-mer, all 62 bits set, belongs to the last slice whatever n is.
        EXPECT_TRUE(MerRange(n, n).Contains(~uint64_t{0} << 2, k));
        EXPECT_EQ(MerRange(1, n).Contains(0, k), true);
    }
}

// The first 2k-bit value of slice i of n for long k-mers, where 4^k (i-1) does not fit 128 bits:
// 4^k = qn + r gives floor(4^k (i-1) / n) = q (i-1) + floor(r (i-1) / n), r (i-1) below n^2.
Wide FirstWideValue(uint64_t i, uint64_t n, int k) {
    const Wide space = Wide{1} << (2 * k);
    // Multiplying by i - 1 before the last division keeps the remainder's share: 4^k = 16, n = 7,
    // i = 5 give 2 * 4 + 2 * 4 / 7 = 9, which is floor(64 / 7).
    return space / n * (i - 1) + space % n * (i - 1) / n;
}

TEST(MerRangeTest, SlicesOfLongKmersAreContiguousAndEqual) {
    // The largest n a slice count can have. At k = 32 it leaves one value a slice and two in the
    // last, the tightest split here, and no slice is empty for these k.
    const uint64_t largest = ~uint64_t{0};
    for (int k : {32, 41, 63}) {
        const Wide space = Wide{1} << (2 * k);
        const int shift = 128 - 2 * k;
        for (uint64_t n :
             {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{1000}, uint64_t{123456789}, largest}) {
            for (uint64_t i : {uint64_t{1}, uint64_t{2}, n / 2 + 1, n - 1, n}) {
                if (i < 1 || i > n) continue;
                SCOPED_TRACE(std::to_string(k) + ": " + std::to_string(i) + "/" + std::to_string(n));
                const MerRange range(i, n);
                EXPECT_TRUE(range.FirstLongMer(k) == FirstWideValue(i, n, k) << shift);
                EXPECT_TRUE(range.ContainsLong(range.FirstLongMer(k), k));
                // The last slice has no end to compare; leaving here also keeps i + 1 from
                // wrapping to 0 when n is the largest.
                if (range.ReachesEnd()) continue;
                EXPECT_TRUE(range.EndLongMer(k) == MerRange(i + 1, n).FirstLongMer(k));
                // The end is exclusive: it is the first k-mer of the next slice.
                EXPECT_FALSE(range.ContainsLong(range.EndLongMer(k), k));
                const Wide size = (range.EndLongMer(k) - range.FirstLongMer(k)) >> shift;
                EXPECT_TRUE(size == space / n || size == space / n + 1);
            }
            EXPECT_TRUE(MerRange(n, n).ContainsLong(~Wide{0} << shift, k));
            EXPECT_TRUE(MerRange(1, n).ContainsLong(Wide{0}, k));
        }
    }
}

TEST(MerRangeTest, ParseTakesOnlyIOverN) {
    EXPECT_EQ(MerRange::Parse("3/7").SliceNo(), 3u);
    EXPECT_EQ(MerRange::Parse("3/7").NoSlices(), 7u);
    EXPECT_TRUE(MerRange::Parse("1/1").IsWhole());
    // Slice numbers run from 1 to n, so 0/7 and 8/7 are refused although well formed; a sign, a
    // blank or trailing text is refused too.
    for (const char* bad :
         {"", "/", "3", "3/", "/7", "0/7", "8/7", "1/0", "-1/7", "1/7x", " 1/7", "1//7", "a/b"})
        EXPECT_THROW(MerRange::Parse(bad), CommonCode::VarnokError) << bad;
}

struct SliceCase {
    int k;
    bool canonical;
    // Each n here costs n runs of the verb, and one more to join tables.
    std::vector<uint64_t> noSlices;
};

// The k-mer lengths lie on both sides of the step from 64-bit to 128-bit values (31 and 32).
// Counts such as 7 for k = 1, or 300 for the 256 values of k = 4, make slices without k-mers,
// which must still join.
const SliceCase kSliceCases[] = {
    {1, true, {1, 2, 3, 7}}, {1, false, {2, 5, 16}}, {4, true, {2, 3, 10}}, {4, false, {3, 64, 300}},
    {25, true, {1, 4, 13}},  {31, false, {2, 3, 9}}, {31, true, {5}},       {32, true, {3}},
    {41, true, {1, 4, 13}},  {41, false, {3, 7}},    {63, true, {2, 9}},    {63, false, {5}},
};

// The verbs sliced: the arguments after the output name, "a" and "b" standing for the two input tables
// (a text output goes after -o at the end), --range last. Each verb of each case is a test of its own,
// so that the case of the most slices, a launch a slice, runs side by side with the others.
struct SlicedVerb {
    const char* name;
    std::vector<std::string> args;
    bool text;
};

const SlicedVerb kSlicedVerbs[] = {
    {"union", {"a", "b"}, false},
    {"intersect", {"a", "b", "--counts", "max"}, false},
    {"subtract", {"a", "b"}, false},
    {"filter", {"b", "-min", "20"}, false},
    {"dump", {"a", "-tf", "fapairs"}, true},
};

class RangeSliceTest : public testing::TestWithParam<std::tuple<SliceCase, SlicedVerb>> {};

// Every verb's slices hold exactly the k-mers of their slice, and the slices joined by cat-tables (or
// concatenated, for text) give the whole output byte for byte.
TEST_P(RangeSliceTest, SlicesJoinedGiveTheWhole) {
    const auto& [c, verb] = GetParam();
    // The seed depends on k alone, so a failing case can be run again on the same tables.
    std::mt19937_64 rng(99 + c.k);
    WorkDir dir("range-" + std::to_string(c.k) + (c.canonical ? "c-" : "n-") + verb.name);
    const std::string suffix = c.canonical ? ".cbt" : ".ncbt";
    const std::vector<std::string> inputs = {dir / ("a" + suffix), dir / ("b" + suffix)};
    WriteTable(inputs[0], c.k, RandomTable(rng, c.k, 3000, c.canonical, 40));
    WriteTable(inputs[1], c.k, RandomTable(rng, c.k, 2500, c.canonical, 40));
    // Short k-mers cannot fill the table: k = 4 has just 256 values. From k = 7 on there is room
    // for 2500 distinct ones, even canonical.
    if (c.k > 6) {
        ASSERT_EQ(ReadTable(inputs[1]).size(), 2500u) << "the slices would be tested on too few k-mers";
    }

    // An empty range means the whole output. An ASSERT leaves the lambda, not the test, and needs
    // it to return void.
    auto runInto = [&](const std::string& out, const std::string& range) {
        std::vector<std::string> args = {verb.name};
        if (!verb.text) args.push_back(out);
        for (const std::string& arg : verb.args)
            args.push_back(arg == "a" ? inputs[0] : arg == "b" ? inputs[1] : arg);
        if (verb.text) args.insert(args.end(), {"-o", out});
        if (!range.empty()) args.insert(args.end(), {"--range", range});
        const E2e::RunResult result = RunTools(args, dir);
        ASSERT_EQ(result.status, 0) << result.output;
    };
    const std::string whole = dir / ("whole" + (verb.text ? std::string(".txt") : suffix));
    runInto(whole, "");
    for (uint64_t n : c.noSlices) {
        SCOPED_TRACE(std::string(verb.name) + " in " + std::to_string(n) + " slices");
        std::vector<std::string> slices;
        std::string joinedText;
        for (uint64_t i = 1; i <= n; ++i) {
            slices.push_back(dir / ("slice" + std::to_string(i) + (verb.text ? ".txt" : suffix)));
            runInto(slices.back(), std::to_string(i) + "/" + std::to_string(n));
            if (verb.text) {
                joinedText += E2e::ReadFile(slices.back());
                continue;
            }
            for (const auto& [mer, pair] : ReadTable(slices.back())) {
                // Values of 32-mers and longer are compared in 128 bits, as in the tests above.
                if (c.k >= 32) {
                    const Wide value = PackWide(mer) >> (128 - 2 * c.k);
                    EXPECT_TRUE(value >= FirstWideValue(i, n, c.k)) << mer;
                    EXPECT_TRUE(i == n || value < FirstWideValue(i + 1, n, c.k)) << mer;
                    continue;
                }
                const uint64_t value = TestSupport::BruteForceCounter::Pack(mer) >> (64 - 2 * c.k);
                EXPECT_GE(value, FirstValue(i, n, c.k)) << mer;
                if (i < n) {
                    EXPECT_LT(value, FirstValue(i + 1, n, c.k)) << mer;
                }
            }
        }
        if (verb.text) {
            EXPECT_EQ(joinedText, E2e::ReadFile(whole));
        } else {
            const std::string joined = dir / ("joined" + suffix);
            std::vector<std::string> args = {"cat-tables", joined};
            // The slices go in by rising number, which keeps the k-mers in the order of the whole
            // table.
            args.insert(args.end(), slices.begin(), slices.end());
            const E2e::RunResult result = RunTools(args, dir);
            ASSERT_EQ(result.status, 0) << result.output;
            EXPECT_EQ(E2e::ReadFile(joined), E2e::ReadFile(whole));
            fs::remove(joined);
        }
        // The next n uses the same slice names, so none may be left to pass for a new one.
        for (const std::string& slice : slices)
            fs::remove(slice);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RangeSliceTest,
                         testing::Combine(testing::ValuesIn(kSliceCases), testing::ValuesIn(kSlicedVerbs)),
                         [](const testing::TestParamInfo<std::tuple<SliceCase, SlicedVerb>>& info) {
                             const SliceCase& c = std::get<0>(info.param);
                             // GoogleTest needs unique names: a second entry with the same k and
                             // canonical would clash, so further slice counts belong in the
                             // existing entry.
                             std::string name = CaseName(c.k, c.canonical);
                             name += "_";
                             name += std::get<1>(info.param).name;
                             return name;
                         });

} // namespace

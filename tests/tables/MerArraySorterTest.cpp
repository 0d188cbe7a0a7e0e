/*
 * Compares the pair sorter and the key-only sorter with std::sort on the same set of inputs. Each
 * named input runs through the full sort and through the quicksort alone, so both are tested at
 * sizes where the full sort would choose differently. For pairs, every value starts as its key's
 * original index, which shows afterwards whether it moved with its key. Separate tests cover
 * sorting part of an array and the small building blocks.
 */
#include "tables/MerArraySorter.h"
#include "tables/SingletonArraySorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

using MerCollections::MerArraySorter;
using MerCollections::SingletonArraySorter;

namespace {

// make builds the input when a test runs, so the large arrays do not exist during start-up. The
// name becomes part of the test name and must be unique and made of letters, digits or
// underscores.
struct KeyCase {
    std::string name;
    std::function<std::vector<uint64_t>()> make;
};

// A modulus of 0 means the full 64-bit range. A small one forces duplicates: modulus 3 leaves only
// the keys 0, 1 and 2.
std::vector<uint64_t> Random(size_t n, uint64_t modulus, uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> keys(n);
    for (auto& k : keys)
        k = modulus == 0 ? rng() : rng() % modulus;
    return keys;
}

std::vector<uint64_t> Ascending(size_t n) {
    std::vector<uint64_t> keys(n);
    // The multiplier is odd, so the products stay distinct even though they wrap around at 64
    // bits. Wrapping destroys their order, hence the sort below.
    for (size_t i = 0; i < n; ++i)
        keys[i] = i * 0x9E3779B97F4A7C15ull; // distinct, spread over all 64 bits
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Ranges straddle both insertion thresholds (7 for the pair sorter, 9 for the key sorter) and include the
// unsigned extremes, equal keys, sorted, reverse-sorted and organ-pipe inputs.
const std::vector<KeyCase> keyCases = {
    {"Empty", [] { return std::vector<uint64_t>{}; }},
    {"One", [] { return std::vector<uint64_t>{42}; }},
    {"UnsignedExtremes",
     [] {
         // A signed comparison would read the first key as -1 and leave the pair in this wrong
         // order.
         return std::vector<uint64_t>{0xFFFFFFFFFFFFFFFFull, 1};
     }},
    {"HighBitMix",
     [] {
         return std::vector<uint64_t>{0x8000000000000000ull, 3, 0xFFFFFFFFFFFFFFFEull, 0,
                                      0x7FFFFFFFFFFFFFFFull};
     }},
    {"Seven", [] { return Random(7, 0, 1); }},
    {"Eight", [] { return Random(8, 0, 2); }},
    {"Nine", [] { return Random(9, 0, 3); }},
    {"Ten", [] { return Random(10, 0, 4); }},
    {"Eleven", [] { return Random(11, 0, 5); }},
    {"AllEqual", [] { return std::vector<uint64_t>(5000, 0xC0FFEEull << 40); }},
    {"FewDistinct", [] { return Random(50000, 3, 6); }},
    {"Sorted100k", [] { return Ascending(100000); }},
    {"Reversed100k",
     [] {
         auto k = Ascending(100000);
         std::reverse(k.begin(), k.end());
         return k;
     }},
    {"OrganPipe",
     [] {
         // Keys rise to the middle and fall again: index 1 and index 99999 both give 1 << 20, so
         // nearly every key occurs twice.
         std::vector<uint64_t> k(100000);
         for (size_t i = 0; i < k.size(); ++i)
             k[i] = std::min(i, k.size() - i) << 20;
         return k;
     }},
    {"Random300k", [] { return Random(300000, 0, 7); }},
    // Shapes for the radix passes: shared top bytes, variation only in the lowest byte, and the layout of a
    // culled buffer (unreached zero slots among random k-mers).
    {"SharedTopFiveBytes",
     [] {
         // The upper 40 bits are the same in each key and only the lower 24 vary.
         auto k = Random(200000, 0, 13);
         for (auto& x : k)
             x = (0xA1B2C3D4E5ull << 24) | (x & 0xFFFFFF);
         return k;
     }},
    {"LowestByteOnly", [] { return Random(100000, 256, 14); }},
    {"ZerosAmongRandom",
     [] {
         // Every third slot from index 0 becomes zero, 66,667 of the 200,000, so a large group of
         // equal keys is spread through the array.
         auto k = Random(200000, 0, 15);
         for (size_t i = 0; i < k.size(); i += 3)
             k[i] = 0;
         return k;
     }},
};

class SorterTest : public ::testing::TestWithParam<KeyCase> {};

// The value of each entry is its original position: after the sort every (key, value) pair must still be one
// of the input pairs, each used once, and the keys must be the std::sort order.
// Both the full sort (radix passes above radixMinimum) and the quicksort alone are checked.
template <class T> void CheckPairSorter(const std::vector<uint64_t>& input, bool quickSortOnly) {
    std::vector<uint64_t> keys = input;
    std::vector<T> values(keys.size());
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<T>(i);
    // The sorter works in place on the two arrays, which must have the same length and must not be
    // reallocated while it is in use.
    MerArraySorter<T> sorter(keys.data(), values.data());
    // Both bounds are inclusive. For the empty input the last index is -1, and the sorter has to
    // accept that as nothing to do.
    if (quickSortOnly)
        sorter.QuickSort(0, static_cast<int32_t>(keys.size()) - 1);
    else
        sorter.Sort(0, static_cast<int32_t>(keys.size()) - 1);

    std::vector<uint64_t> expected = input;
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(keys, expected);
    // The order of values among equal keys is left open, so the sort need not be stable; only the
    // pairing is checked.
    std::vector<bool> used(values.size(), false);
    for (size_t i = 0; i < keys.size(); ++i) {
        auto from = static_cast<size_t>(values[i]);
        // Checked before from is used as an index into used and input.
        ASSERT_LT(from, input.size());
        ASSERT_FALSE(used[from]) << "value " << from << " appears twice";
        used[from] = true;
        ASSERT_EQ(input[from], keys[i]) << "value separated from its key at " << i;
    }
}

TEST_P(SorterTest, PairSorterMatchesStdSortAndKeepsPairs) {
    auto input = GetParam().make();
    // A failed ASSERT leaves only CheckPairSorter, so the remaining combinations still run and
    // report.
    for (bool quickSortOnly : {false, true}) {
        CheckPairSorter<int64_t>(input, quickSortOnly);
        CheckPairSorter<uint64_t>(input, quickSortOnly);
    }
}

TEST_P(SorterTest, KeySorterMatchesStdSort) {
    const auto input = GetParam().make();
    auto expected = input;
    std::sort(expected.begin(), expected.end());
    auto keys = input;
    SingletonArraySorter(keys.data()).Sort(0, static_cast<int32_t>(keys.size()) - 1);
    EXPECT_EQ(keys, expected);
    // Starts from the unsorted input again, because the first sort left keys in order.
    keys = input;
    SingletonArraySorter(keys.data()).QuickSort(0, static_cast<int32_t>(keys.size()) - 1);
    EXPECT_EQ(keys, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SorterTest, ::testing::ValuesIn(keyCases),
                         [](const auto& info) { return info.param.name; });

TEST(SorterRangeTest, SortsOnlyTheGivenRange) {
    auto keys = Random(1000, 0, 11);
    std::vector<int64_t> values(keys.size());
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<int64_t>(i);
    auto expected = keys;
    // std::sort excludes its end, so 901 here matches the inclusive 900 given to the sorter.
    std::sort(expected.begin() + 100, expected.begin() + 901);
    MerArraySorter<int64_t>(keys.data(), values.data()).Sort(100, 900);
    EXPECT_EQ(keys, expected);
    // The entries just outside the range, 99 and 901, would be the first to show a bound that is
    // off by one.
    for (int i : {0, 99, 901, 999})
        EXPECT_EQ(values[i], i);

    auto single = Random(1000, 0, 12);
    auto singleExpected = single;
    std::sort(singleExpected.begin() + 3, singleExpected.begin() + 998);
    SingletonArraySorter(single.data()).Sort(3, 997);
    EXPECT_EQ(single, singleExpected);
}

TEST(SorterPartsTest, SwapIfGreaterAndInsertionSort) {
    std::vector<uint64_t> keys = {5, 0xFFFFFFFFFFFFFFFFull, 5, 2, 9};
    std::vector<int64_t> values = {0, 1, 2, 3, 4};
    MerArraySorter<int64_t> sorter(keys.data(), values.data());
    sorter.SwapIfGreater(0, 2); // equal keys: no swap
    EXPECT_EQ(values[0], 0);
    sorter.SwapIfGreater(1, 3); // unsigned: the all-ones key is the greater
    EXPECT_EQ(keys[1], 2u);
    EXPECT_EQ(values[1], 3);
    EXPECT_EQ(keys[3], 0xFFFFFFFFFFFFFFFFull);
    // Sorts slots 1 to 4 only, from 2, 5, all ones, 9 to 2, 5, 9, all ones. Slot 0 keeps its 5
    // although a smaller key follows, and the values move along.
    sorter.InsertionSort(1, 4);
    EXPECT_EQ(keys, (std::vector<uint64_t>{5, 2, 5, 9, 0xFFFFFFFFFFFFFFFFull}));
    EXPECT_EQ(values, (std::vector<int64_t>{0, 3, 2, 4, 1}));

    std::vector<uint64_t> words = {7, 1, 0x8000000000000000ull, 3};
    SingletonArraySorter keySorter(words.data());
    // Puts 3 before the key with only the top bit set, which a signed comparison would consider
    // the smaller.
    keySorter.SwapIfGreater(2, 3);
    EXPECT_EQ(words[2], 3u);
    keySorter.InsertionSort(0, 3);
    EXPECT_EQ(words, (std::vector<uint64_t>{1, 3, 7, 0x8000000000000000ull}));
}

} // namespace

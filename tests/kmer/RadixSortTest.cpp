/*
 * Compares RadixSort with std::sort over many key patterns, sizes and shapes, for 64-bit and
 * 128-bit keys. Draw makes a key from a random value and the item's index, and CheckSorts pairs it
 * with that index as a tag. The result is first tested for key order, then reordered by key and
 * tag and matched item by item, which shows that no item was lost, doubled or parted from its
 * payload. Items and scratch are shared between sorts, so leftovers from one run meet the next.
 */
#include "kmer/RadixSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kmer/LongMers.h"

using CommonCode::LongMer;
using CommonCode::LongMers;
using CommonCode::RadixSortShape;

namespace {

// An item as the sorts' callers hold them: a key and a payload that must travel with it.
template <class Key> struct Item {
    Key key;
    // The item's index before sorting, unique within a case, so ordering by key and tag has
    // exactly one right result even when keys repeat.
    uint64_t tag;
};

// How the keys of a case are drawn, each from a random 128-bit value r: the kinds of key sets the callers
// meet (a bucket's common prefix, left-aligned k-mers' zero low bits, duplicate queries, one differing bit).
enum class Keys { random, commonPrefix, leftAligned, fewDistinct, allEqual, oneBit, topBitOnly };

template <class Key> Key Draw(Keys keys, LongMer r, size_t i) {
    constexpr int bits = sizeof(Key) * 8;
    const Key all = static_cast<Key>(r);
    switch (keys) {
    case Keys::random:
        return all;
    case Keys::commonPrefix:
        // Fixes the top ten bits and moves the random bits down by ten, so keys differ only below
        // the prefix.
        return (Key{0x2A5} << (bits - 10)) | (all >> 10);
    case Keys::leftAligned:
        // Clears the low 14 bits of a 64-bit key, or the low 78 of a 128-bit one.
        return all & ~((Key{1} << (bits - 2 * 25)) - 1); // 25 of the word's bases
    case Keys::fewDistinct:
        // At most five distinct keys, 0 to 4 shifted up to bit 24 or bit 88, so large cases are
        // mostly ties.
        return static_cast<Key>(r % 5) << (bits - 40);
    case Keys::allEqual:
        return static_cast<Key>(0x1234567) << 3;
    case Keys::oneBit:
        // Keys alternate between 7 and 7 plus the middle bit, which is bit 32 or bit 64.
        return (Key{1} << (bits / 2)) * (i & 1) | Key{7};
    case Keys::topBitOnly:
        // The shift binds before the &. Subtracting true from zero gives all ones, so every third
        // key has just its top bit set and the others are zero.
        return Key{1} << (bits - 1) & (Key{0} - (i % 3 == 0));
    }
    return 0;
}

template <class Key> void CheckSorts(const RadixSortShape& shape, const std::string& shapeName) {
    const Keys allKeys[] = {Keys::random,   Keys::commonPrefix, Keys::leftAligned, Keys::fewDistinct,
                            Keys::allEqual, Keys::oneBit,       Keys::topBitOnly};
    const size_t sizes[] = {0, 1, 2, 255, 256, 257, 1000, 5000, 70000};
    // The seed is set anew in each call, so shapes of one key width are tried on the same keys.
    std::mt19937_64 rng(17);
    std::vector<Item<Key>> items, scratch, expected;
    for (const Keys keys : allKeys) {
        for (const size_t n : sizes) {
            items.clear();
            for (size_t i = 0; i < n; ++i) {
                const LongMer r = LongMers::FromHalves(rng(), rng());
                items.push_back({Draw<Key>(keys, r, i), i});
            }
            expected = items;
            std::sort(expected.begin(), expected.end(), [](const Item<Key>& a, const Item<Key>& b) {
                return a.key < b.key || (a.key == b.key && a.tag < b.tag);
            });
            CommonCode::RadixSort(
                items, scratch, [](const Item<Key>& item) { return item.key; }, shape);
            const std::string what =
                shapeName + " keys " + std::to_string(static_cast<int>(keys)) + " n " + std::to_string(n);
            ASSERT_EQ(items.size(), n) << what;
            // Must come before the sort by key and tag below, which would hide a wrong order.
            ASSERT_TRUE(std::is_sorted(items.begin(), items.end(),
                                       [](const Item<Key>& a, const Item<Key>& b) { return a.key < b.key; }))
                << what;
            // The same items, each with its payload: equal keys may come in any order, so by (key, tag).
            std::sort(items.begin(), items.end(), [](const Item<Key>& a, const Item<Key>& b) {
                return a.key < b.key || (a.key == b.key && a.tag < b.tag);
            });
            for (size_t i = 0; i < n; ++i)
                ASSERT_TRUE(items[i].key == expected[i].key && items[i].tag == expected[i].tag)
                    << what << " at " << i;
        }
    }
}

struct Shape {
    const char* name;
    RadixSortShape shape;
};
const Shape shapes[] = {
    {"lsd 11", {11, 0}},
    {"lsd 8", {8, 0}},
    {"lsd 3", {3, 0}},
    {"parts of 32", {11, 32}},
    {"parts of 512", {11, 512}},
    {"parts of 2048", {11, 2048}},
    {"parts of 1, 5-bit digits", {5, 1}},
};

TEST(RadixSortTest, SortsLikeAComparisonSortForEveryShape) {
    for (const Shape& s : shapes) {
        // Each call runs 7 key patterns at 9 sizes, so the 7 shapes and 2 widths make 882 sorts.
        CheckSorts<uint64_t>(s.shape, std::string("64-bit ") + s.name);
        CheckSorts<LongMer>(s.shape, std::string("128-bit ") + s.name);
    }
}

TEST(RadixSortTest, ScratchIsReusedAcrossSortsOfDifferentSizes) {
    std::vector<Item<uint64_t>> items, scratch;
    std::mt19937_64 rng(3);
    // Large, then much smaller, then in between: scratch arrives both larger and smaller than a
    // sort may expect, with old items in it.
    for (const size_t n : {size_t{40000}, size_t{300}, size_t{9000}}) {
        items.resize(n);
        for (size_t i = 0; i < n; ++i)
            items[i] = {rng(), i};
        CommonCode::RadixSort(
            items, scratch, [](const Item<uint64_t>& item) { return item.key; }, RadixSortShape{11, 512});
        EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), [](const auto& a, const auto& b) {
            return a.key < b.key;
        })) << n;
    }
}

} // namespace

/*
 * Checks a large array type at its edges: element counts around a page and a huge page, alignment
 * from 2 MiB up, moves and release, and the resident memory of untouched pages. Each test builds
 * its own arrays, and the last compares readings of the process's resident memory taken before and
 * after.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "platform/BigArray.h"
#include "platform/MemoryBudget.h"

using namespace CommonCode;

namespace {

constexpr size_t MiB = size_t{1} << 20;

// Lengths around the page and huge-page boundaries, in elements of 8 bytes.
TEST(BigArrayTest, StartsZeroedAndHoldsWhatIsWritten) {
    // With 8-byte elements, 512 fill one 4096-byte page and MiB / 4 fill 2 MiB, so each is tried
    // with one element less and one more; the last length is 3 MiB plus 40 bytes.
    const size_t lengths[] = {1, 511, 512, 513, MiB / 4 - 1, MiB / 4, MiB / 4 + 1, 3 * MiB / 8 + 5};
    for (size_t n : lengths) {
        BigArray<uint64_t> a(n);
        ASSERT_EQ(a.size(), n);
        ASSERT_FALSE(a.empty());
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(a[i], 0u) << n << " " << i;
        for (size_t i = 0; i < n; ++i)
            a[i] = i * 7 + 1;
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(a[i], i * 7 + 1) << n << " " << i;
        EXPECT_EQ(a.end() - a.begin(), static_cast<ptrdiff_t>(n));
    }
}

TEST(BigArrayTest, ArraysOfTwoMiBOrMoreStartOnAHugePageBoundary) {
    const size_t bytes[] = {2 * MiB, 2 * MiB + 4, 5 * MiB + 12, 64 * MiB};
    for (size_t b : bytes) {
        BigArray<int32_t> a(b / 4);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data()) % (2 * MiB), 0u) << b;
        a[a.size() - 1] = -1; // the last element is mapped
        EXPECT_EQ(a[a.size() - 1], -1);
    }
}

TEST(BigArrayTest, EmptyMovedFromAndReleasedArraysHoldNothing) {
    BigArray<int64_t> none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.data(), nullptr);
    BigArray<int64_t> zero(0);
    EXPECT_TRUE(zero.empty());

    BigArray<int64_t> a(1000);
    a[999] = 5;
    const int64_t* p = a.data();
    BigArray<int64_t> b(std::move(a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.data(), p);
    EXPECT_EQ(b[999], 5);

    // The target already owns 10 elements, so the assignment must replace them and not just fill
    // an empty array.
    BigArray<int64_t> c(10);
    c = std::move(b);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(c.size(), 1000u);
    EXPECT_EQ(c[999], 5);
    c.Release();
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(c.data(), nullptr);
}

// What makes a generously sized table free: pages cost memory only once written.
TEST(BigArrayTest, UnwrittenPagesTakeNoResidentMemory) {
    const int64_t before = CurrentResidentBytes();
    BigArray<uint64_t> a(size_t{1} << 27); // 1 GiB
    EXPECT_LT(CurrentResidentBytes() - before, int64_t{64} << 20);
    // Four writes 256 MiB apart: even at 2 MiB a page they add about 8 MiB, well under the bound.
    for (size_t i = 0; i < a.size(); i += a.size() / 4)
        a[i] = 1;
    EXPECT_LT(CurrentResidentBytes() - before, int64_t{64} << 20);
}

} // namespace

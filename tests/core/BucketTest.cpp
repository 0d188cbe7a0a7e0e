// The range buckets of the sorted table: the layout puts ascending k-mers in ascending buckets, and a
// bucket's sort orders its entries as std::sort does.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/BucketEntry.h"
#include "core/BucketLayout.h"
#include "core/BucketWriter.h"
#include "kmer/LongMers.h"

namespace {

using MerCollections::BucketLayout;
using Varnok::CountTableEntry;

// Distinct keys: random bits where varying is set, fixed elsewhere (a bucket's common prefix and a k-mer's
// unused low bits), each entry's counts derived from its key so that they show whether they travelled
// with it.
std::vector<CountTableEntry> Entries(size_t n, uint64_t varying, uint64_t fixed, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::set<uint64_t> keys;
    while (keys.size() < n)
        keys.insert((rng() & varying) | (fixed & ~varying));
    std::vector<CountTableEntry> entries;
    for (const uint64_t key : keys)
        entries.push_back({key, static_cast<uint32_t>(key >> 7), static_cast<uint32_t>(key * 31)});
    std::shuffle(entries.begin(), entries.end(), rng);
    return entries;
}

TEST(BucketWriterSortTest, SortsAsStdSort) {
    struct Case {
        const char* name;
        uint64_t varying, fixed;
    } cases[] = {
        {"every bit", ~uint64_t{0}, 0},
        {"a common 16-bit prefix, k = 31", 0x0000FFFFFFFFFFFCu, 0xABCD000000000000u},
        {"two bytes in the middle", 0x000000FFFF000000u, 0x1234500000000000u},
        {"the lowest byte and the top one", 0xFF000000000000FFu, 0x00AA55AA55AA5500u},
        {"k = 5, no prefix", 0xFFC0000000000000u, 0},
    };
    for (const Case& c : cases)
        for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{255}, size_t{256}, size_t{257}, size_t{1000},
                         size_t{40000}}) {
            const size_t possible = size_t{1} << std::min(20, std::popcount(c.varying));
            if (n > possible / 2) continue;
            const std::string what = std::string(c.name) + ", " + std::to_string(n) + " entries";
            std::vector<CountTableEntry> entries = Entries(n, c.varying, c.fixed, n), scratch;
            std::vector<CountTableEntry> expected = entries;
            std::sort(expected.begin(), expected.end(),
                      [](const CountTableEntry& a, const CountTableEntry& b) { return a.mer < b.mer; });
            MerCollections::BucketWriter::Sort(entries, scratch);
            EXPECT_TRUE(entries == expected) << what;
        }
}

// Long entries: keys varying in either word or both, sorted by (high, low) as std::sort sorts them.
TEST(BucketWriterSortTest, SortsLongEntriesAsStdSort) {
    using Varnok::LongCountTableEntry;
    struct Case {
        const char* name;
        uint64_t varyingHigh, varyingLow;
    } cases[] = {
        {"every bit", ~uint64_t{0}, ~uint64_t{0}},
        {"a common prefix, k = 63", 0x0000FFFFFFFFFFFFu, ~uint64_t{3}},
        {"the low word alone, k = 40", 0, 0xFFFF000000000000u},
        {"the high word alone, k = 32", 0x00000000FFFFF000u, 0},
    };
    for (const Case& c : cases)
        for (size_t n : {size_t{0}, size_t{1}, size_t{255}, size_t{256}, size_t{3000}, size_t{40000}}) {
            std::mt19937_64 rng(n);
            std::set<std::pair<uint64_t, uint64_t>> keys;
            while (keys.size() < n)
                keys.insert(
                    {(rng() & c.varyingHigh) | (0xA5A5A5A5A5A5A5A5u & ~c.varyingHigh), rng() & c.varyingLow});
            std::vector<LongCountTableEntry> entries, scratch;
            for (const auto& [high, low] : keys)
                entries.push_back(
                    {high, low, static_cast<uint32_t>(low >> 9), static_cast<uint32_t>(high * 31)});
            const std::vector<LongCountTableEntry> expected = entries; // the set's order is (high, low)
            std::shuffle(entries.begin(), entries.end(), rng);
            MerCollections::LongBucketWriter::Sort(entries, scratch);
            EXPECT_TRUE(entries == expected) << c.name << ", " << n << " entries";
        }
}

// A k-mer of k bases in the bucket whose lowest k-mer has top 64 bits lowest, of the elidedBits that
// every bucket implies: lowest plus random bits below 2^(128 - elidedBits) (all of them for bits ~0),
// the bits below the k bases clear.
CommonCode::LongMer MerInBucket(int32_t k, int32_t elidedBits, uint64_t lowest, uint64_t high, uint64_t low) {
    const CommonCode::LongMer offset = CommonCode::LongMers::FromHalves(high, low) >> elidedBits;
    return ((CommonCode::LongMer{lowest} << 64) + offset) & CommonCode::LongMers::BasesMask(k);
}

// A short bucket entry reads back as it was written: in the short form exactly when both counts fit the
// spare bits its bucket's implied bits leave, else in the long form, every k-mer bit kept, also with all
// bases T, at the bucket's lowest k-mer and with counts at the cap.
TEST(BucketEntryTest, RoundTripsInEitherForm) {
    using MerCollections::BucketEntry;
    struct Case {
        int32_t k, elidedBits, countBits;
    } cases[] = {{5, 0, 26}, {5, 10, 31}, {17, 0, 14}, {25, 0, 6}, {25, 9, 11},
                 {29, 0, 2}, {30, 0, 1},  {31, 0, 0},  {31, 5, 3}, {31, 11, 6}};
    std::mt19937_64 rng(5);
    for (const Case& c : cases) {
        const BucketEntry::Form form = BucketEntry::FormFor(c.k, c.elidedBits);
        EXPECT_EQ(form.countBits, c.countBits) << c.k << " " << c.elidedBits;
        const uint32_t edge = c.countBits > 0 ? (1u << std::min(c.countBits, 31)) - 1 : 0;
        // A bucket low enough that the k-mers above it in 2^(64 - elidedBits) fit the word.
        const uint64_t lowest = (rng() >> (c.elidedBits + 1)) & ~(~uint64_t{0} >> std::min(16, 2 * c.k));
        for (const uint64_t bits : {uint64_t{0}, ~uint64_t{0}, rng(), rng()})
            for (const uint32_t forward : {0u, 1u, edge, edge + 1, 4096u, 2147483647u})
                for (const uint32_t reverse : {0u, 3u, edge, edge + 1, 2147483647u}) {
                    const auto mer =
                        static_cast<uint64_t>(MerInBucket(c.k, c.elidedBits, lowest, bits, 0) >> 64);
                    const std::string what = "k " + std::to_string(c.k) + ", elided " +
                                             std::to_string(c.elidedBits) + ", counts " +
                                             std::to_string(forward) + " " + std::to_string(reverse);
                    uint8_t bytes[BucketEntry::maxBytes + 8] = {};
                    const uint32_t length = BucketEntry::Encode(bytes, mer, forward, reverse, form, lowest);
                    const bool fits = c.countBits >= 2 && forward < (uint64_t{1} << c.countBits) &&
                                      reverse < (uint64_t{1} << c.countBits);
                    EXPECT_EQ(length, fits ? 8u : 16u) << what;
                    EXPECT_EQ(BucketEntry::BytesAt(bytes, form), length) << what;
                    std::fill(bytes + length, bytes + sizeof bytes, uint8_t{0xFF});
                    Varnok::CountTableEntry decoded{};
                    EXPECT_EQ(BucketEntry::Decode(bytes, form, lowest, decoded), length) << what;
                    EXPECT_EQ(decoded, (Varnok::CountTableEntry{mer, forward, reverse})) << what;
                }
    }
}

// A long bucket entry reads back as it was written: in the run's short form (12 bytes where the stored
// bits leave 4 count bits in 96, 16 else) exactly when both counts fit its spare bits, else in the long
// form, every k-mer bit kept, also with all bases T and with counts at the cap.
TEST(LongBucketEntryTest, RoundTripsInEveryForm) {
    using MerCollections::LongBucketEntry;
    struct Case {
        int32_t k, elidedBits;
        uint32_t shortBytes;
        int32_t countBits;
    } cases[] = {{32, 0, 12, 15}, {33, 0, 12, 14},  {40, 0, 12, 7},   {41, 0, 12, 6},  {43, 0, 12, 4},
                 {44, 0, 16, 19}, {47, 0, 16, 16},  {55, 0, 16, 8},   {61, 0, 16, 2},  {62, 0, 16, 1},
                 {63, 0, 16, 0},  {32, 16, 12, 15}, {41, 10, 12, 11}, {48, 10, 12, 4}, {49, 10, 16, 19},
                 {63, 3, 16, 2},  {63, 10, 16, 5},  {63, 16, 16, 8}};
    std::mt19937_64 rng(4);
    for (const Case& c : cases) {
        const LongBucketEntry::Form form = LongBucketEntry::FormFor(c.k, c.elidedBits);
        EXPECT_EQ(form.shortBytes, c.shortBytes) << c.k << " " << c.elidedBits;
        EXPECT_EQ(form.countBits, c.countBits) << c.k << " " << c.elidedBits;
        const uint32_t edge = c.countBits > 0 ? (1u << c.countBits) - 1 : 0;
        const uint64_t lowest = (rng() >> (c.elidedBits + 1)) & ~(~uint64_t{0} >> 16);
        for (const uint64_t bits : {uint64_t{0}, ~uint64_t{0}, rng(), rng()})
            for (const uint32_t forward : {0u, 1u, edge, edge + 1, 4096u, 2147483647u})
                for (const uint32_t reverse : {0u, 7u, edge, edge + 1, 2147483647u}) {
                    const CommonCode::LongMer mer =
                        MerInBucket(c.k, c.elidedBits, lowest, bits ^ rng(), bits);
                    const Varnok::LongCountTableEntry entry =
                        Varnok::LongCountTableEntry::Of(mer, forward, reverse);
                    const std::string what = "k " + std::to_string(c.k) + ", elided " +
                                             std::to_string(c.elidedBits) + ", counts " +
                                             std::to_string(forward) + " " + std::to_string(reverse);
                    uint8_t bytes[LongBucketEntry::maxBytes + 8] = {};
                    const uint32_t length =
                        LongBucketEntry::Encode(bytes, mer, forward, reverse, form, lowest);
                    const bool fits = c.countBits >= 2 && forward < (uint64_t{1} << c.countBits) &&
                                      reverse < (uint64_t{1} << c.countBits);
                    EXPECT_EQ(length, fits ? c.shortBytes : 24u) << what;
                    EXPECT_EQ(LongBucketEntry::BytesAt(bytes, form), length) << what;
                    // Whatever follows the entry does not leak into it.
                    std::fill(bytes + length, bytes + sizeof bytes, uint8_t{0xFF});
                    Varnok::LongCountTableEntry decoded{};
                    EXPECT_EQ(LongBucketEntry::Decode(bytes, form, lowest, decoded), length) << what;
                    EXPECT_EQ(decoded, entry) << what;
                }
    }
}

// The ascending packed k-mers of a sample (left-aligned, two bits a base).
std::vector<uint64_t> Sample(int32_t k, size_t n, uint64_t lowest, uint64_t range, uint64_t seed) {
    std::mt19937_64 rng(seed);
    const uint64_t unused = k == 32 ? 0 : (uint64_t{1} << (64 - 2 * k)) - 1;
    std::set<uint64_t> mers;
    for (size_t i = 0; i < n; ++i)
        mers.insert((lowest + rng() % range) & ~unused);
    return {mers.begin(), mers.end()};
}

// For every k, number of buckets and kind of sample: as many buckets as asked (at most one a prefix), each
// k-mer's bucket never below that of a smaller k-mer, and with an even layout every bucket used. A sample
// crowded into the first sixteenth of the k-mers gives that sixteenth most of the buckets (a prefix that
// weighs more than a bucket's share leaves buckets empty: it is never split).
TEST(BucketLayoutTest, BucketsAscendWithTheKMers) {
    for (int32_t k : {1, 2, 5, 8, 9, 21, 31})
        for (int32_t wanted : {1, 3, 64, 1000, 100000})
            for (const char* sampleKind : {"none", "uniform", "crowded"}) {
                const std::string what = "k " + std::to_string(k) + ", " + std::to_string(wanted) +
                                         " buckets, " + sampleKind + " sample";
                const std::string kind = sampleKind;
                const std::vector<uint64_t> sample = kind == "none" ? std::vector<uint64_t>{}
                                                     : kind == "uniform"
                                                         ? Sample(k, 20000, 0, ~uint64_t{0}, 3)
                                                         : Sample(k, 20000, 0, uint64_t{1} << 60, 4);
                const BucketLayout layout(k, wanted, sample);
                const int32_t prefixBits = std::min(BucketLayout::maxPrefixBits, 2 * k);
                const int64_t prefixes = int64_t{1} << prefixBits;
                ASSERT_EQ(layout.NoOfBuckets(), std::min<int64_t>(wanted, prefixes)) << what;
                // Every prefix in turn, and random k-mers in order.
                std::vector<uint64_t> mers = Sample(k, 5000, 0, ~uint64_t{0}, 5);
                for (int64_t p = 0; p < prefixes; ++p)
                    mers.push_back(static_cast<uint64_t>(p) << (64 - prefixBits));
                std::sort(mers.begin(), mers.end());
                std::vector<bool> used(static_cast<size_t>(layout.NoOfBuckets()));
                int32_t previous = 0;
                // The bits a bucket implies: its k-mers lie within 2^(64 - ElidedBits) above its lowest.
                const int32_t elided = layout.ElidedBits();
                ASSERT_GE(elided, 0) << what;
                ASSERT_LE(elided, prefixBits) << what;
                EXPECT_EQ(layout.Lowest(layout.NoOfBuckets()), 0u) << what;
                for (const uint64_t mer : mers) {
                    const int32_t bucket = layout.BucketOf(mer);
                    ASSERT_GE(bucket, previous) << what << ": k-mer " << mer;
                    ASSERT_LT(bucket, layout.NoOfBuckets()) << what;
                    ASSERT_GE(mer, layout.Lowest(bucket)) << what << ": k-mer " << mer;
                    if (elided > 0) {
                        ASSERT_LT(mer - layout.Lowest(bucket), uint64_t{1} << (64 - elided)) << what;
                    }
                    used[static_cast<size_t>(bucket)] = true;
                    previous = bucket;
                }
                if (kind == "none") {
                    EXPECT_EQ(std::count(used.begin(), used.end(), false), 0) << what;
                    // Even buckets of about prefixes / buckets prefixes each leave the rest of the bits.
                    const auto perBucket = static_cast<uint64_t>(prefixes / layout.NoOfBuckets() + 1);
                    EXPECT_GE(elided, prefixBits - static_cast<int32_t>(std::bit_width(perBucket))) << what;
                }
                if (kind == "crowded" && prefixBits >= 8 && wanted >= 64) {
                    EXPECT_GE(layout.BucketOf(uint64_t{1} << 60), layout.NoOfBuckets() / 2) << what;
                }
            }
}

} // namespace

/*
 * Tests how FillBuffer gathers one bufferful of k-mers from many sorted sources. Each fill takes a
 * chunk from the source that holds the lowest k-mer, and everything the others hold up to that
 * chunk's last k-mer, which is returned as endingMer. Successive buffers therefore cover ascending
 * ranges that do not overlap, and within a buffer the entries may be unsorted. The Sources struct
 * keeps the state that carries over between fills: the open sources and the current singleton
 * partition.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "merge/MerBuffer.h"
#include "merge/MerDictionarySource.h"
#include "merge/MerFlushedLowRepSource.h"
#include "merge/MerFlushedSingletonSource.h"
#include "merge/MerSingletonsSource.h"
#include "merge/MergeTestSupport.h"

using namespace Varnok;
using MerCollections::SingletonCollection;

namespace {

// Put into every singleton key made here. The k-mers have their two low bits clear, so it changes
// neither their value nor their order.
constexpr uint64_t live = 2;
using Entries = std::vector<std::pair<uint64_t, uint64_t>>;

// The merging thread's view of the sources, set up as MergeAndWrite does: partition 0 and the sources
// spanning every partition are opened from the start.
struct Sources {
    std::vector<std::unique_ptr<MerSource>> all;
    std::vector<MerSource*> open;
    int32_t nextSingletonPartitionNo = 0;

    // sourceNo has to equal the index in all. The open list holds plain pointers, which stay valid
    // when the unique_ptr is moved, as the source itself does not move. Sources of partitions
    // above 0 are left for FillBuffer to open when their turn comes.
    void Add(std::unique_ptr<MerSource> source) {
        source->sourceNo = static_cast<int32_t>(all.size());
        if (source->partition <= 0) {
            source->Open();
            if (source->opened) open.push_back(source.get());
        }
        all.push_back(std::move(source));
    }
    bool Fill(MerBuffer& buffer, uint64_t& endingMer) {
        return MergePipeline::FillBuffer(open, all, nextSingletonPartitionNo, buffer, endingMer);
    }
};

// Clearing the two low bits cannot take a value below lowest as long as that is a multiple of 4,
// which every partition start is. Duplicates are possible, so callers sum the counts instead of
// assigning them.
std::vector<uint64_t> SortedRandomMers(std::mt19937_64& rng, size_t n, uint64_t lowest, uint64_t highest) {
    std::uniform_int_distribution<uint64_t> pick(lowest, highest);
    std::vector<uint64_t> mers(n);
    for (auto& m : mers)
        m = pick(rng) & ~uint64_t{3};
    std::sort(mers.begin(), mers.end());
    return mers;
}

// With 4 singleton partitions the partition of a k-mer is its leading base.
constexpr uint64_t PartitionStart(uint64_t p) {
    return p << 62;
}
// The last value belonging to the partition: partition 1 ends at (2 << 62) - 1, and partition 3 at
// the largest 64-bit value.
constexpr uint64_t PartitionEnd(uint64_t p) {
    return p == 3 ? ~uint64_t{0} : (PartitionStart(p + 1) - 1);
}

} // namespace

TEST(FillBufferTest, ChunkFromTheLeadingSourceShrinksWithOpenSingletonSources) {
    struct Case {
        int32_t singletonSources;
        int32_t chunk;
    };
    // For a buffer of 150000, the chunk is a quarter with no singleton source open and an eighth
    // with four.
    for (const Case c : {Case{0, 37500}, Case{4, 18750}}) {
        // Declared before the sources, so that the tables are destroyed after the sources reading
        // from them.
        std::vector<std::unique_ptr<SingletonCollection>> collections;
        std::vector<std::unique_ptr<MerCollections::MerDictionary>> dictionaries;
        Sources sources;
        // Source j holds k-mers (n*j + i) << 8 for i = 0, 1, ..., interleaved with every other source.
        const int32_t n = std::max(c.singletonSources, 1);
        for (int32_t j = 0; j < c.singletonSources; ++j) {
            std::vector<uint64_t> keys;
            for (uint64_t i = 0; i < 40000; ++i)
                keys.push_back(((n * i + j) << 8) | live);
            collections.push_back(MergeTest::MakeCollection(keys));
            sources.Add(std::make_unique<MerSingletonsSource>(collections.back().get(), 0));
        }
        Entries dictionary;
        for (uint64_t i = 0; i < 100000; ++i)
            dictionary.emplace_back((n * i + (c.singletonSources ? 1 : 0)) << 8, 5);
        // A second slot of the same k-mer just after the chunk's last entry still joins this buffer.
        dictionary.insert(dictionary.begin() + c.chunk, dictionary[c.chunk - 1]);
        dictionaries.push_back(MergeTest::MakeDictionary(dictionary));
        sources.Add(std::make_unique<MerDictionarySource>(*dictionaries.back()));

        MerBuffer buffer(0, 150000);
        uint64_t endingMer = 0;
        ASSERT_TRUE(sources.Fill(buffer, endingMer));
        // With four singleton sources, source 0 leads with k-mer 0 and its entry 18749 ends the
        // chunk at 74996 << 8. Without them the dictionary leads and ends at 37499 << 8.
        const uint64_t last = (static_cast<uint64_t>(n) * (c.chunk - 1)) << 8;
        EXPECT_EQ(endingMer, last) << c.singletonSources;
        // Everything at or below the leading source's last k-mer, from every source, and nothing above it.
        int64_t expected = 0;
        for (int32_t j = 0; j < c.singletonSources; ++j)
            for (uint64_t i = 0; i < 40000; ++i)
                expected += ((n * i + j) << 8) <= last;
        for (auto [m, pair] : dictionary)
            expected += m <= last;
        EXPECT_EQ(buffer.activeMers, expected) << c.singletonSources;
        // Only the first activeMers places are valid; the arrays are larger.
        EXPECT_EQ(*std::max_element(buffer.mers.begin(), buffer.mers.begin() + buffer.activeMers), last);
    }
}

TEST(FillBufferTest, AFillThatOutgrowsItsBufferEnlargesItByAQuarter) {
    Entries leading, other;
    for (uint64_t i = 0; i < 40000; ++i)
        leading.emplace_back((i * 8) << 8, 1);
    // The leading source starts at k-mer 0, so its chunk of 37500 entries ends here and fixes the
    // limit for the other source.
    const uint64_t last = leading[37499].first;
    // 37500 entries from the leading source and 112501 from this one make 150001, one more than
    // the buffer holds. The lowest of them is still above 0, so the leading source keeps its lead.
    for (uint64_t i = 0; i < 112501; ++i)
        other.emplace_back(last - (i << 2), 2);
    // Built downwards from the limit, so it is turned round to ascend before ten entries above the
    // limit are appended for the second fill.
    std::reverse(other.begin(), other.end());
    for (uint64_t i = 1; i <= 10; ++i)
        other.emplace_back(last + (i << 2), 2);
    auto a = MergeTest::MakeDictionary(leading), b = MergeTest::MakeDictionary(other);
    Sources sources;
    sources.Add(std::make_unique<MerDictionarySource>(*a));
    sources.Add(std::make_unique<MerDictionarySource>(*b));
    MerBuffer buffer(0, 150000);
    uint64_t endingMer = 0;
    ASSERT_TRUE(sources.Fill(buffer, endingMer));
    EXPECT_EQ(buffer.activeMers, 150001);
    // 150000 and a quarter of it; the entries already gathered must survive the enlargement.
    EXPECT_EQ(buffer.Capacity(), 187500);
    ASSERT_TRUE(sources.Fill(buffer, endingMer));
    EXPECT_EQ(buffer.Capacity(), 187500); // the buffer keeps its larger arrays
    EXPECT_EQ(buffer.activeMers, 2500 + 10);
    // Once the sources are used up, a fill returns false, and endingMer stands at the largest
    // value, above every k-mer.
    EXPECT_FALSE(sources.Fill(buffer, endingMer));
    EXPECT_EQ(endingMer, ~uint64_t{0});
}

TEST(FillBufferTest, PartitionsOpenInOrderAndAnEmptyPartitionKeepsTheStreamAscending) {
    MergeTest::TempDir dir;
    std::mt19937_64 rng(7);
    std::map<uint64_t, uint64_t> oracle; // k-mer -> summed count pair
    std::vector<std::unique_ptr<SingletonCollection>> collections;
    Sources sources;

    // Dictionary and low-repetition k-mers everywhere, many of them in partitions 2 and 3. Partition 2 has
    // no singleton source at all, so a dictionary-led chunk there would run into partition 3.
    Entries dictionary;
    // The pair holds 2 in its upper 32 bits, while the low-repetition pair below holds 3 in its
    // lower 32, so the two kinds add up without touching each other.
    for (uint64_t m : SortedRandomMers(rng, 100000, 0, ~uint64_t{0}))
        dictionary.emplace_back(m, 0x200000000);
    auto d = MergeTest::MakeDictionary(dictionary);
    sources.Add(std::make_unique<MerDictionarySource>(*d));
    Entries lowReps(50, {0, 0}); // unreached slots sort to the front
    for (uint64_t m : SortedRandomMers(rng, 20000, 0, ~uint64_t{0}))
        lowReps.emplace_back(m, 3);
    MergeTest::WriteLowRepFile(dir.File("l0"), lowReps);
    sources.Add(std::make_unique<MerFlushedLowRepSource>(dir.File("l0"), 0, lowReps.back().first));
    for (auto [m, pair] : dictionary)
        oracle[m] += pair;
    for (auto [m, pair] : lowReps)
        oracle[m] += pair;

    auto addCollection = [&](int32_t p, size_t n) {
        std::vector<uint64_t> keys;
        for (uint64_t m : SortedRandomMers(rng, n, PartitionStart(p), PartitionEnd(p))) {
            // The lowest bit follows bit 8 of the k-mer, so the collection mixes both forms of
            // singleton key. The oracle takes its count from SingletonCountPair on that same key.
            keys.push_back(m | live | (m >> 8 & 1));
            oracle[m] += MerSource::SingletonCountPair(keys.back());
        }
        collections.push_back(MergeTest::MakeCollection(keys));
        sources.Add(std::make_unique<MerSingletonsSource>(collections.back().get(), p));
    };
    auto addFile = [&](int32_t p, size_t n, const std::string& name) {
        std::vector<uint64_t> keys;
        for (uint64_t m : SortedRandomMers(rng, n, PartitionStart(p), PartitionEnd(p))) {
            keys.push_back(m | live);
            oracle[m] += MerSource::SingletonCountPair(keys.back());
        }
        MergeTest::WriteSingletonFile(dir.File(name), keys);
        // The source is given the file's lowest and highest k-mer, so the flag bits are cleared
        // from the keys first.
        sources.Add(std::make_unique<MerFlushedSingletonSource>(dir.File(name), p, keys.front() & ~3ull,
                                                                keys.back() & ~3ull));
    };
    // Add opens partition 0 at once. Partition 1 has two files whose ranges overlap, and partition
    // 3 can only be reached by stepping over the empty 2.
    addCollection(0, 50000);
    addFile(1, 30000, "s1a");
    addFile(1, 30000, "s1b");
    addCollection(3, 50000);

    MerBuffer buffer(0, 150000);
    uint64_t endingMer = 0, previousEnding = 0;
    int32_t previousPartition = 0;
    std::map<uint64_t, uint64_t> merged;
    for (int32_t fill = 0; sources.Fill(buffer, endingMer); ++fill) {
        // Only the current partition's singleton sources are open, and partitions only go up.
        for (MerSource* source : sources.open) {
            // The list may still hold sources that have been used up, so only opened ones are
            // checked.
            if (source->singletonKind && source->opened) {
                EXPECT_EQ(source->partition, sources.nextSingletonPartitionNo);
            }
        }
        EXPECT_GE(sources.nextSingletonPartitionNo, previousPartition);
        previousPartition = sources.nextSingletonPartitionNo;
        // Must hold before the minimum and maximum are read, as an empty range has neither.
        ASSERT_GT(buffer.activeMers, 0);
        const auto [low, high] =
            std::minmax_element(buffer.mers.begin(), buffer.mers.begin() + buffer.activeMers);
        // Strictly above the previous end: a k-mer split over two buffers would have its counts
        // summed in two parts. The first fill has no predecessor, and 0 is itself a possible
        // k-mer.
        if (fill > 0) {
            ASSERT_GT(*low, previousEnding) << "fill " << fill;
        }
        ASSERT_EQ(*high, endingMer);
        previousEnding = endingMer;
        for (int32_t i = 0; i < buffer.activeMers; ++i)
            merged[buffer.mers[i]] += buffer.counts[i];
    }
    // Every partition was passed, the empty one included.
    EXPECT_EQ(sources.nextSingletonPartitionNo, 3);
    EXPECT_EQ(merged, oracle);
    // The sources are still alive here, so the files were deleted as they were used up and not by
    // a destructor.
    EXPECT_FALSE(std::filesystem::exists(dir.File("s1a")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("l0")));
}

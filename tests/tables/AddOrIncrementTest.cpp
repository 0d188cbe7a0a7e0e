#include <gtest/gtest.h>

#include "platform/AbortState.h"
#include "tables/GatherCounts.h"
#include "tables/MerTables.h"
#include "tables/TablesTestSupport.h"

using MerCollections::MerTables;
using MerCollections::SingletonCollection;
using TestSupport::BruteForceCounter;
using TestSupport::CountAsRead;
using TestSupport::FlushedSingletonFNs;
using TestSupport::GatherCounts;
using TestSupport::NumberedMer;
using TestSupport::SmallSettings;
using TestSupport::TempDir;

namespace {

constexpr int64_t forward = int64_t{1} << 32;

uint64_t Pack(const std::string& s) {
    return BruteForceCounter::Pack(s);
}

// The single dictionary entry of a k-mer, or -1 when the dictionaries have none.
int64_t DictionaryValue(const MerTables& t, uint64_t mer) {
    int64_t found = -1;
    for (int32_t p = 0; p < t.NoOfPartitions(); ++p)
        for (auto [k, v] : t.RepeatedMers(p))
            if (k == mer) found = v;
    return found;
}

// The words of the current singleton table of partition s, without the slots reserved but not filled (0).
std::vector<uint64_t> SingletonWords(const MerTables& t, int32_t s) {
    std::vector<uint64_t> words;
    for (uint64_t w : t.CurrentSingletonTable(s))
        if (w != 0) words.push_back(w);
    return words;
}

struct OrientationCase {
    int k;
    bool canonical;
    std::vector<std::string> occurrences;
    std::string stored;
    int64_t expectedValue; // in a dictionary (the k-mer occurs at least twice)
};

TEST(AddOrIncrement, StoredOrientationAndCountHalves) {
    const std::vector<OrientationCase> cases = {
        {3, false, {"AAC", "AAC"}, "AAC", 2 * forward},
        {3, false, {"GTT", "GTT", "GTT"}, "GTT", 3 * forward},
        {3, true, {"AAC", "GTT", "AAC"}, "AAC", 8589934593},
        {3, true, {"GTT", "GTT"}, "AAC", 2},
        {4, true, {"ACGT", "ACGT"}, "ACGT", 2 * forward}, // its own reverse complement: high half only
        {25,
         true,
         {"TTTTTTTTTTTTTTTTTTTTTTTTG", "CAAAAAAAAAAAAAAAAAAAAAAAA"},
         "CAAAAAAAAAAAAAAAAAAAAAAAA",
         forward + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.occurrences[0]);
        TempDir dir;
        CommonCode::AbortState abort;
        MerTables t(0, c.k, dir.Path(), 1, true, false, c.canonical, abort,
                    SmallSettings(64, {64, 128, 256, 512, 1024}));
        CountAsRead(t, c.occurrences);
        EXPECT_EQ(DictionaryValue(t, Pack(c.stored)), c.expectedValue);
        t.Stabilise();
        auto counts = GatherCounts(t);
        ASSERT_EQ(counts.size(), 1u);
        EXPECT_EQ(counts.begin()->first, Pack(c.stored));
    }
}

TEST(AddOrIncrement, NonCanonicalKeepsAKmerAndItsReverseComplementApart) {
    TempDir dir;
    CommonCode::AbortState abort;
    MerTables t(0, 3, dir.Path(), 1, true, false, false, abort, SmallSettings(64, {64, 128, 256, 512, 1024}));
    CountAsRead(t, {"AAC", "GTT", "AAC", "GTT"});
    EXPECT_EQ(DictionaryValue(t, Pack("AAC")), 2 * forward);
    EXPECT_EQ(DictionaryValue(t, Pack("GTT")), 2 * forward);
    t.Stabilise();
}

// 6 partitions, so 4 singleton partitions chosen by the first base.
MerTables PrefixTables(const std::string& dir, bool canonical, CommonCode::AbortState& abort) {
    return MerTables(canonical ? 400 : 200, 5, dir, 1, true, false, canonical, abort,
                     SmallSettings(50, {1000, 2000, 3000, 4000, 5000}, 100));
}

TEST(AddOrIncrement, FirstOccurrenceIsAKeyWordInTheSingletonTableOfItsPrefix) {
    struct Case {
        bool canonical;
        std::string read, stored;
        uint64_t flags;
        int32_t partition;
    };
    const std::vector<Case> cases = {
        {false, "GCAAT", "GCAAT", 2, 2}, {false, "AGGTC", "AGGTC", 2, 0},
        {true, "TTGCA", "TGCAA", 3, 3}, // read as the reverse complement of the stored k-mer
        {true, "CATTT", "AAATG", 3, 0},  {true, "CAAAT", "ATTTG", 3, 0},
        {true, "CCGTA", "CCGTA", 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read);
        TempDir dir;
        CommonCode::AbortState abort;
        MerTables t = PrefixTables(dir.Path(), c.canonical, abort);
        ASSERT_EQ(t.NoSingletonPartitions(), 4);
        CountAsRead(t, {c.read});
        for (int32_t s = 0; s < 4; ++s) {
            auto words = SingletonWords(t, s);
            if (s == c.partition) {
                ASSERT_EQ(words.size(), 1u);
                EXPECT_EQ(words[0], Pack(c.stored) | c.flags);
            } else {
                EXPECT_TRUE(words.empty());
            }
        }
        for (int32_t p = 0; p < t.NoOfPartitions(); ++p)
            EXPECT_EQ(t.RepeatedMers(p).Count(), 0);
        t.Stabilise();
    }
}

TEST(AddOrIncrement, SecondOccurrencePromotesIntoThePartitionDictionary) {
    TempDir dir;
    CommonCode::AbortState abort;
    MerTables t = PrefixTables(dir.Path(), true, abort);
    CountAsRead(t, {"TTGCA"});          // reverse
    CountAsRead(t, {"TGCAA"});          // forward: promotes
    CountAsRead(t, {"TGCAA", "TTGCA"}); // later occurrences: dictionary only
    auto words = SingletonWords(t, 3);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0], Pack("TGCAA") | 1); // the promoted marker
    const int32_t p = t.PartitionOf(Pack("TGCAA"));
    int32_t entries = 0;
    for ([[maybe_unused]] auto entry : t.RepeatedMers(p))
        ++entries;
    ASSERT_EQ(entries, 1); // a slot block may hold further reserved slots, which enumerate as nothing
    EXPECT_EQ(DictionaryValue(t, Pack("TGCAA")), 2 * forward + 2);
    t.Stabilise();
    auto counts = GatherCounts(t);
    EXPECT_EQ(counts[Pack("TGCAA")], std::make_pair(int64_t{2}, int64_t{2}));
}

TEST(AddOrIncrement, FullDictionarySendsNewRepeatsToTheThreadsOverflowTable) {
    TempDir dir;
    // One partition of 100 slots; overflow tables start at 10.
    CommonCode::AbortState abort;
    MerTables t(0, 11, dir.Path(), 2, true, false, false, abort,
                SmallSettings(100, {1000, 2000, 3000, 4000, 5000}));
    std::vector<std::string> mers;
    for (int i = 0; i < 101; ++i)
        mers.push_back(NumberedMer("", static_cast<uint64_t>(i), 11));
    std::vector<std::string> twice;
    for (const auto& m : mers) {
        twice.push_back(m);
        twice.push_back(m);
    }
    twice.pop_back();
    twice.pop_back();
    CountAsRead(t, twice, 0); // the first 100 fill the dictionary
    EXPECT_TRUE(t.PartitionFull(0));
    EXPECT_EQ(t.OverflowMers(0), nullptr);
    const std::string last = mers.back();
    CountAsRead(t, {last}, 1);
    CountAsRead(t, {last}, 0); // promotion by thread 0: into its overflow table
    ASSERT_NE(t.OverflowMers(0), nullptr);
    EXPECT_EQ(t.OverflowMers(0)->Capacity(), 10);
    ASSERT_EQ(t.OverflowMers(0)->Count(), 1);
    EXPECT_EQ(t.OverflowMers(0)->values[0], 2 * forward);
    CountAsRead(t, {last}, 0); // found in the overflow table
    EXPECT_EQ(t.OverflowMers(0)->values[0], 3 * forward);
    CountAsRead(t, {last}, 1); // thread 1 cannot see it: a new entry in its own overflow table
    ASSERT_NE(t.OverflowMers(1), nullptr);
    EXPECT_EQ(t.OverflowMers(1)->values[0], forward);
    CountAsRead(t, {mers[0]}, 1); // counts of k-mers already in the dictionary still go there
    EXPECT_EQ(DictionaryValue(t, Pack(mers[0])), 3 * forward);
    EXPECT_EQ(t.RepeatedMers(0).Count(), 100);
    t.Stabilise();
    EXPECT_EQ(GatherCounts(t)[Pack(last)].first, 4);
}

TEST(AddOrIncrement, OverflowTablesGrowWithoutLimit) {
    TempDir dir;
    CommonCode::AbortState abort;
    MerTables t(0, 13, dir.Path(), 1, true, false, false, abort,
                SmallSettings(40, {1000, 2000, 3000, 4000, 5000}));
    std::vector<std::string> read;
    for (int i = 0; i < 300; ++i)
        for (int r = 0; r < 2; ++r)
            read.push_back(NumberedMer("", static_cast<uint64_t>(i), 13));
    CountAsRead(t, read);
    ASSERT_NE(t.OverflowMers(0), nullptr);
    EXPECT_EQ(t.RepeatedMers(0).Count(), 40);
    EXPECT_EQ(t.OverflowMers(0)->Count(), 260);
    EXPECT_GE(t.OverflowMers(0)->Capacity(), 260);
    t.Stabilise();
    auto counts = GatherCounts(t);
    ASSERT_EQ(counts.size(), 300u);
    for (const auto& [k, c] : counts)
        EXPECT_EQ(c, std::make_pair(int64_t{2}, int64_t{0}));
}

TEST(AddOrIncrement, FullSingletonTableIsSwappedAndLeavesWithTheKmerThatFilledIt) {
    for (bool flush : {false, true}) {
        SCOPED_TRACE(flush);
        TempDir dir;
        // Request 20 -> capacity 32; with 2 threads the table leaves use at 30 entries.
        CommonCode::AbortState abort;
        MerTables t(0, 11, dir.Path(), 2, flush, false, false, abort,
                    SmallSettings(10, {16, 32, 64, 128, 256}));
        const SingletonCollection* first = &t.CurrentSingletonTable(0);
        std::vector<std::string> mers;
        for (int i = 0; i < 31; ++i)
            mers.push_back(NumberedMer("", static_cast<uint64_t>(i), 11));
        std::vector<std::string> read = {mers[0]}; // mers[0] is promoted: its entry is dropped by the flusher
        read.insert(read.end(), mers.begin(), mers.begin() + 30);
        CountAsRead(t, read);
        const SingletonCollection* second = &t.CurrentSingletonTable(0);
        EXPECT_NE(second, first);
        EXPECT_EQ(second->Count(), 0);
        EXPECT_EQ(t.NoSwappedSingletonTables(0), 1);
        EXPECT_EQ(first->partitionNo, 0);
        EXPECT_EQ(first->flushNo, 1);
        CountAsRead(t, {mers[30]});
        EXPECT_EQ(SingletonWords(t, 0), std::vector<uint64_t>{Pack(mers[30]) | 2});
        t.Stabilise();
        std::vector<uint64_t> expected;
        for (int i = 1; i < 30; ++i)
            expected.push_back(Pack(mers[static_cast<size_t>(i)]) | 2);
        std::sort(expected.begin(), expected.end());
        if (flush) {
            ASSERT_EQ(FlushedSingletonFNs(t, 0).size(), 1u);
            EXPECT_EQ(TestSupport::ReadFlushedSingletonFile(FlushedSingletonFNs(t, 0)[0]), expected);
            EXPECT_TRUE(t.HeldBackSingletons(0).empty());
        } else {
            ASSERT_EQ(t.HeldBackSingletons(0).size(), 1u);
            const auto* held = t.HeldBackSingletons(0)[0];
            EXPECT_EQ(std::vector<uint64_t>(held->begin(), held->end()), expected);
            EXPECT_TRUE(FlushedSingletonFNs(t, 0).empty());
        }
        auto counts = GatherCounts(t);
        EXPECT_EQ(counts.size(), 31u);
        EXPECT_EQ(counts[Pack(mers[0])].first, 2);
    }
}

TEST(AddOrIncrement, InexactCountingDropsAFullTable) {
    TempDir dir;
    CommonCode::AbortState abort;
    MerTables t(0, 11, dir.Path(), 1, true, true, false, abort, SmallSettings(10, {16, 32, 64, 128, 256}));
    std::vector<std::string> mers;
    for (int i = 0; i < 31; ++i)
        mers.push_back(NumberedMer("", static_cast<uint64_t>(i), 11));
    const SingletonCollection* first = &t.CurrentSingletonTable(0);
    CountAsRead(t, mers); // 31 fill the first table (limit 31 with one thread)
    EXPECT_NE(&t.CurrentSingletonTable(0), first);
    CountAsRead(t, {mers[0]}); // seen once before the drop and once after
    t.Stabilise();
    auto counts = GatherCounts(t);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[Pack(mers[0])], std::make_pair(int64_t{1}, int64_t{0}));
    EXPECT_TRUE(t.HeldBackSingletons(0).empty());
    EXPECT_TRUE(FlushedSingletonFNs(t, 0).empty());
    ASSERT_EQ(t.PooledSingletonTables().size(), 1u);
    EXPECT_EQ(t.PooledSingletonTables()[0], first);
}

} // namespace

namespace {

// The full flag can lag behind the dictionary (threads promoting into one partition at once): a promotion
// that finds no slot is counted in the thread's overflow table, and the flag is set.
TEST(AddOrIncrement, DictionaryWithoutRoomBehindAClearFlagSendsToOverflow) {
    TempDir dir;
    CommonCode::AbortState abort;
    MerTables t(0, 11, dir.Path(), 1, true, false, false, abort,
                SmallSettings(20, {1000, 2000, 3000, 4000, 5000}));
    std::vector<std::string> read;
    for (int i = 0; i < 21; ++i)
        for (int r = 0; r < 2; ++r)
            read.push_back(NumberedMer("", static_cast<uint64_t>(i), 11));
    read.resize(40);
    CountAsRead(t, read);
    ASSERT_EQ(t.RepeatedMers(0).Count(), 20);
    MerTables::TestHooks(t).SetPartitionFull(0, false); // as another thread would see it a moment too early
    const std::string late = NumberedMer("", 20, 11);
    CountAsRead(t, {late, late});
    EXPECT_TRUE(t.PartitionFull(0));
    EXPECT_EQ(t.RepeatedMers(0).Count(), 20);
    ASSERT_NE(t.OverflowMers(0), nullptr);
    EXPECT_EQ(t.OverflowMers(0)->values[0], 2 * forward);
    t.Stabilise();
}

// A table that filled to its last slot before anyone swapped it (threads racing for the last slots): the
// k-mer that finds no slot replaces the table and goes into the new one.
TEST(AddOrIncrement, KmerMeetingACompletelyFullTableGoesToItsReplacement) {
    TempDir dir;
    CommonCode::AbortState abort;
    MerTables t(0, 11, dir.Path(), 1, false, false, false, abort, SmallSettings(10, {16, 32, 64, 128, 256}));
    SingletonCollection* full = &MerTables::TestHooks(t).CurrentSingletonTable(0);
    int32_t idx;
    for (int i = 0; i < full->Capacity(); ++i)
        ASSERT_TRUE(full->TryInsertKey(Pack(NumberedMer("T", static_cast<uint64_t>(i), 11)) | 2, idx));
    const std::string mer = NumberedMer("", 5, 11);
    CountAsRead(t, {mer});
    EXPECT_NE(&t.CurrentSingletonTable(0), full);
    EXPECT_EQ(SingletonWords(t, 0), std::vector<uint64_t>{Pack(mer) | 2});
    t.Stabilise();
    auto counts = GatherCounts(t);
    EXPECT_EQ(counts.size(), static_cast<size_t>(full->Capacity()) + 1);
    EXPECT_EQ(counts[Pack(mer)], std::make_pair(int64_t{1}, int64_t{0}));
}

} // namespace

// K-mers seeded near the cap in a partition dictionary and in an overflow table, then counted past it on
// both strands by several threads: each half ends at 2,147,483,647 wherever the entry lives, and the
// occurrences over the cap stay accounted for when a flush moves the overflow entries back.
TEST(AddOrIncrement, ConcurrentCountingSaturatesSeededCountsInDictionaryAndOverflow) {
    constexpr uint64_t cap = 2147483647;
    constexpr int32_t noThreads = 4, readsPerThread = 200;
    TempDir dir;
    CommonCode::AbortState abort;
    MerTables t(0, 11, dir.Path(), noThreads, true, false, true, abort,
                SmallSettings(64, {1000, 2000, 3000, 4000, 5000}));
    MerTables::TestHooks hooks(t);
    const std::string inDictionary = "AAAAAAAAAAC", inOverflow = "AAAAAAAAAAG"; // stored forms
    const std::string inDictionaryRc = "GTTTTTTTTTT", inOverflowRc = "CTTTTTTTTTT";
    const uint64_t d = Pack(inDictionary), o = Pack(inOverflow);
    hooks.RepeatedMers(t.PartitionOf(d)).Add(d, ((cap - 100) << 32) | (cap - 50));
    hooks.InstallOverflow(0, 16).Add(o, ((cap - 10) << 32) | 5);

    std::vector<std::thread> threads;
    for (int32_t th = 0; th < noThreads; ++th)
        threads.emplace_back([&, th] {
            for (int32_t r = 0; r < readsPerThread; ++r)
                CountAsRead(t,
                            th == 0 ? std::vector<std::string>{inDictionary, inDictionaryRc, inOverflow}
                                    : std::vector<std::string>{inDictionary, inDictionaryRc},
                            th);
        });
    for (auto& thread : threads)
        thread.join();
    constexpr uint64_t added = uint64_t{noThreads} * readsPerThread;
    EXPECT_EQ(DictionaryValue(t, d), static_cast<int64_t>((cap << 32) | cap));
    ASSERT_NE(t.OverflowMers(0), nullptr);
    EXPECT_EQ(t.OverflowMers(0)->values[0], (cap << 32) | 5);
    const int64_t over = static_cast<int64_t>((added - 100) + (added - 50) + (readsPerThread - 10));
    auto overCap = [&] {
        int64_t n = 0;
        for (int32_t p = 0; p < t.NoOfPartitions(); ++p)
            n += t.RepeatedMers(p).OccurrencesOverCap();
        for (int32_t th = 0; th < noThreads; ++th)
            if (t.OverflowMers(th)) n += t.OverflowMers(th)->OccurrencesOverCap();
        return n;
    };
    EXPECT_EQ(overCap(), over);

    t.FlushLowRepMers(1);
    EXPECT_EQ(DictionaryValue(t, o), static_cast<int64_t>((cap << 32) | 5)); // moved back, still capped
    EXPECT_EQ(overCap(), over);
    CountAsRead(t, {inOverflow, inDictionaryRc});
    EXPECT_EQ(overCap(), over + 2);
    t.Stabilise();
    auto counts = GatherCounts(t);
    EXPECT_EQ(counts[o], (std::pair<int64_t, int64_t>{cap, 5}));
    EXPECT_EQ(counts[d], (std::pair<int64_t, int64_t>{cap, cap}));
}

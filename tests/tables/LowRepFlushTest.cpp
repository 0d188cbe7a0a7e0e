#include "tables/LowRepFlush.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/BinaryFile.h"
#include "platform/VarnokError.h"
#include "tables/MerTables.h"

using namespace MerCollections;

namespace {

constexpr int32_t merSize = 31;
constexpr int64_t forward = int64_t{1} << 32;

int64_t Total(int64_t v) {
    return (v >> 32) + (v & 0xFFFFFFFF);
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lowrepXXXXXX").string();
        path = mkdtemp(pattern.data());
        path += '/';
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    size_t NoFiles() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(path), {}));
    }
    std::string path;
};

// Four partitions of 750 slots (dictionary size 2400, canonical: 3000 slots over partitions of at most
// 1000), singleton tables of a few thousand slots.
std::unique_ptr<MerTables> SmallTables(const std::string& tempDir, int32_t noThreads = 4) {
    MerTablesSettings settings;
    settings.minTableSize = 500;
    settings.maxTableSize = 1000;
    settings.possibleSingletonSizes = {1000, 2000, 4000, 8000, 16000};
    auto t = std::make_unique<MerTables>(2400, merSize, tempDir, noThreads, true, false, true, settings);
    EXPECT_EQ(t->noOfPartitions, 4);
    EXPECT_EQ(t->repeatedMers[0]->Capacity(), 750);
    return t;
}

struct LowRepFile {
    std::vector<uint64_t> mers;
    std::vector<int64_t> values;
};

LowRepFile ReadLowRepFile(const std::string& fileName) {
    CommonCode::BinaryReader in(fileName);
    int32_t n = 0;
    EXPECT_TRUE(in.ReadInt32(n));
    LowRepFile f;
    for (int32_t i = 0; i < n; ++i) {
        uint64_t mer = 0, value = 0;
        EXPECT_TRUE(in.ReadUInt64(mer));
        EXPECT_TRUE(in.ReadUInt64(value));
        f.mers.push_back(mer);
        f.values.push_back(static_cast<int64_t>(value));
    }
    char extra;
    EXPECT_EQ(in.Read(&extra, 1), 0u) << fileName << " is longer than its count";
    return f;
}

// Fills each partition dictionary with `perPartition` random k-mers whose count values come from valueOf.
template <class F>
std::map<uint64_t, int64_t> Fill(MerTables& t, int32_t perPartition, uint32_t seed, F valueOf) {
    std::mt19937_64 rng(seed);
    std::map<uint64_t, int64_t> all;
    std::vector<int32_t> filled(t.noOfPartitions, 0);
    int32_t done = 0;
    while (done < t.noOfPartitions) {
        uint64_t mer = rng() & ~uint64_t{3};
        int32_t p = t.PartitionOf(mer);
        if (filled[p] == perPartition || all.count(mer)) continue;
        int64_t v = valueOf(rng);
        if (t.repeatedMers[p]->Add(mer, v)) t.repeatedMersFull[p] = true;
        all[mer] = v;
        if (++filled[p] == perPartition) ++done;
    }
    return all;
}

struct FlushResult {
    std::map<uint64_t, int64_t> culled; // from the files, zero slots left out
    int64_t zeroSlots = 0;
    std::vector<LowRepFile> files;
};

FlushResult ReadFiles(const MerTables& t, size_t from) {
    FlushResult r;
    for (size_t f = from; f < t.flushedLowRepsFNs.size(); ++f) {
        const std::string& name = t.flushedLowRepsFNs[f];
        struct stat st {};
        EXPECT_EQ(stat(name.c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        EXPECT_EQ(name.rfind(t.tempDirectory, 0), 0u) << name << " is outside the temporary directory";
        LowRepFile file = ReadLowRepFile(name);
        EXPECT_EQ(static_cast<int32_t>(file.mers.size()), t.flushedLowRepsCount[f]);
        EXPECT_FALSE(file.mers.empty());
        EXPECT_TRUE(std::is_sorted(file.mers.begin(), file.mers.end()));
        EXPECT_EQ(t.firstFlushedLowRepsMer[f], file.mers.front());
        EXPECT_EQ(t.lastFlushedLowRepsMer[f], file.mers.back());
        for (size_t i = 0; i < file.mers.size(); ++i) {
            if (file.values[i] == 0) {
                EXPECT_EQ(file.mers[i], 0u);
                ++r.zeroSlots;
                continue;
            }
            EXPECT_GE(Total(file.values[i]), 1);
            EXPECT_LE(Total(file.values[i]), 3);
            EXPECT_TRUE(r.culled.emplace(file.mers[i], file.values[i]).second) << "culled twice";
        }
        r.files.push_back(std::move(file));
    }
    return r;
}

std::map<uint64_t, int64_t> Dictionaries(const MerTables& t) {
    std::map<uint64_t, int64_t> held;
    for (auto& d : t.repeatedMers)
        for (auto [mer, v] : *d)
            held[mer] += v;
    return held;
}

TEST(LowRepFlushTest, CullsTotalsOneToThreeAndKeepsTheRest) {
    TempDir dir;
    auto t = SmallTables(dir.path);
    // Totals 1 to 5, in both halves.
    auto all = Fill(*t, 100, 1, [](std::mt19937_64& rng) {
        int64_t total = 1 + static_cast<int64_t>(rng() % 5);
        int64_t high = static_cast<int64_t>(rng() % (total + 1));
        return high * forward + (total - high);
    });
    for (int p = 0; p < 4; ++p)
        t->repeatedMersFull[p] = true;
    MerTables::FlushLowRepMers(*t, 7);

    std::map<uint64_t, int64_t> expectedCulled, expectedKept;
    for (auto [mer, v] : all)
        (Total(v) <= 3 ? expectedCulled : expectedKept)[mer] = v;
    ASSERT_EQ(t->flushedLowRepsFNs.size(), 1u); // 240 or so culled entries fit one buffer of 750
    auto r = ReadFiles(*t, 0);
    EXPECT_EQ(r.culled, expectedCulled);
    EXPECT_EQ(r.zeroSlots, 0);
    EXPECT_EQ(Dictionaries(*t), expectedKept);
    for (int p = 0; p < 4; ++p)
        EXPECT_FALSE(t->repeatedMersFull[p]);
    EXPECT_EQ(t->culledBuffer.load(), nullptr);
    EXPECT_NE(t->flushedLowRepsFNs[0].find("_7_0"), std::string::npos) << t->flushedLowRepsFNs[0];
}

TEST(LowRepFlushTest, FlushThatCullsNothingWritesNothing) {
    TempDir dir;
    auto t = SmallTables(dir.path);
    auto all =
        Fill(*t, 750, 2, [](std::mt19937_64& rng) { return 4 * forward + static_cast<int64_t>(rng() % 9); });
    for (int p = 0; p < 4; ++p)
        EXPECT_TRUE(t->repeatedMersFull[p]);
    MerTables::FlushLowRepMers(*t, 1);
    EXPECT_TRUE(t->flushedLowRepsFNs.empty());
    EXPECT_TRUE(t->firstFlushedLowRepsMer.empty() && t->lastFlushedLowRepsMer.empty() &&
                t->flushedLowRepsCount.empty());
    EXPECT_EQ(dir.NoFiles(), 0u);
    EXPECT_EQ(Dictionaries(*t), all);
    for (int p = 0; p < 4; ++p)
        EXPECT_TRUE(t->repeatedMersFull[p]); // still full: nothing left
}

// Four workers reduce four full dictionaries at once; 2,800 culled entries overflow buffers of 750 + 4
// slots several times. Files from filled buffers hold every slot, the last file the rest.
TEST(LowRepFlushConcurrentTest, FilledBuffersAreReplacedWhilePartitionsReduce) {
    TempDir dir;
    auto t = SmallTables(dir.path, 4);
    int n = 0;
    auto all = Fill(*t, 750, 3, [&n](std::mt19937_64& rng) {
        return ++n % 15 == 0 ? 9 * forward : static_cast<int64_t>(1 + rng() % 3);
    });
    t->flushedLowRepsFNs.push_back("earlier"); // the lists stay parallel across flushes
    t->firstFlushedLowRepsMer.push_back(0);
    t->lastFlushedLowRepsMer.push_back(0);
    t->flushedLowRepsCount.push_back(1);
    MerTables::FlushLowRepMers(*t, 2);

    std::map<uint64_t, int64_t> expectedCulled, expectedKept;
    for (auto [mer, v] : all)
        (Total(v) <= 3 ? expectedCulled : expectedKept)[mer] = v;
    ASSERT_GE(t->flushedLowRepsFNs.size(), 1 + expectedCulled.size() / 754);
    ASSERT_EQ(t->flushedLowRepsFNs.size(), t->flushedLowRepsCount.size());
    auto r = ReadFiles(*t, 1);
    EXPECT_EQ(r.culled, expectedCulled);
    for (size_t f = 0; f + 1 < r.files.size(); ++f)
        EXPECT_EQ(r.files[f].mers.size(), 754u);
    EXPECT_LE(r.files.back().mers.size(), 754u);
    for (size_t f = 0; f < r.files.size(); ++f)
        EXPECT_NE(t->flushedLowRepsFNs[f + 1].find("_2_" + std::to_string(f) + "."), std::string::npos);
    EXPECT_EQ(Dictionaries(*t), expectedKept);
}

TEST(LowRepFlushTest, OverflowEntriesMoveBackWhereThereIsRoom) {
    TempDir dir;
    auto t = SmallTables(dir.path, 2);
    // Partitions 0 and 1 lose entries; 2 and 3 stay full.
    auto all = Fill(*t, 750, 4, [](std::mt19937_64& rng) { return static_cast<int64_t>(rng() % 2 + 1); });
    for (auto& [mer, v] : all)
        if (t->PartitionOf(mer) >= 2)
            t->repeatedMers[t->PartitionOf(mer)]->UpdateIfPresent(mer, 10 * forward);
    for (int p = 0; p < 4; ++p)
        ASSERT_TRUE(t->repeatedMersFull[p]);

    std::mt19937_64 rng(5);
    std::map<uint64_t, int64_t> overflowed;
    for (int th = 0; th < 2; ++th)
        t->overflowMers[th] = std::make_unique<MerDictionary>(75, merSize);
    while (overflowed.size() < 60) {
        uint64_t mer = rng() & ~uint64_t{3};
        if (all.count(mer) || overflowed.count(mer)) continue;
        overflowed[mer] = 5 * forward + 1;
        t->overflowMers[overflowed.size() % 2]->Add(mer, 5 * forward + 1);
    }
    MerTables::FlushLowRepMers(*t, 3);

    auto held = Dictionaries(*t);
    for (auto [mer, v] : overflowed) {
        const bool roomy = t->PartitionOf(mer) < 2;
        EXPECT_EQ(held.count(mer), roomy ? 1u : 0u);
        int found = 0;
        for (int th = 0; th < 2; ++th)
            for (auto [k, value] : *t->overflowMers[th])
                found += k == mer && value == v;
        EXPECT_EQ(found, roomy ? 0 : 1);
    }
    for (int th = 0; th < 2; ++th)
        EXPECT_EQ(t->overflowMers[th]->Capacity(), 75);
    EXPECT_FALSE(t->repeatedMersFull[0] || t->repeatedMersFull[1]);
    EXPECT_TRUE(t->repeatedMersFull[2] && t->repeatedMersFull[3]);
}

TEST(LowRepFlushTest, OverflowTableThatGivesBackEverythingIsReplacedByAnEmptyOne) {
    TempDir dir;
    auto t = SmallTables(dir.path, 1);
    Fill(*t, 100, 6, [](std::mt19937_64&) { return int64_t{1}; });
    t->overflowMers[0] = std::make_unique<MerDictionary>(40, merSize);
    std::mt19937_64 rng(7);
    for (int i = 0; i < 30; ++i)
        t->overflowMers[0]->Add(rng() & ~uint64_t{3}, 4 * forward);
    MerTables::FlushLowRepMers(*t, 0);
    ASSERT_TRUE(t->overflowMers[0]);
    EXPECT_EQ(t->overflowMers[0]->Count(), 0);
    EXPECT_EQ(t->overflowMers[0]->Capacity(), 40);
    EXPECT_EQ(Dictionaries(*t).size(), 30u);
}

TEST(LowRepFlushTest, WriteFailureNamesTheFile) {
    TempDir dir;
    auto t = SmallTables(dir.path, 1);
    LowRepMerBuffer buffer(10, 8, 1);
    buffer.keys[0] = 0x40ull << 56;
    buffer.values[0] = 1;
    t->tempDirectory = dir.path + "missing/";
    try {
        WriteLowRepMers(*t, 4, 0, buffer, 1);
        FAIL() << "no error";
    } catch (const CommonCode::VarnokError& e) {
        EXPECT_NE(std::string(e.what()).find(LowRepFileName(t->tempDirectory, 4, 0)), std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(t->flushedLowRepsFNs.empty());

    t->tempDirectory = dir.path;
    WriteLowRepMers(*t, 4, 0, buffer, 1);
    EXPECT_THROW(WriteLowRepMers(*t, 4, 0, buffer, 1), CommonCode::VarnokError); // never replaces a file
    EXPECT_EQ(t->flushedLowRepsFNs.size(), 1u);
}

} // namespace

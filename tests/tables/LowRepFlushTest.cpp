/*
 * Checks how a flush removes k-mers with a total of one to three from the partition dictionaries
 * and writes them to sorted run files. The tests fill dictionaries directly through TestHooks,
 * call FlushLowRepMers, then compare the files and what is left in the dictionaries with a map of
 * what was put in. ReadFiles checks the form of each file as it reads it, so the tests themselves
 * compare contents only. Further tests cover entries returning from overflow tables to partitions
 * with room, and files that cannot be written.
 */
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

#include "platform/AbortState.h"
#include "platform/BinaryFile.h"
#include "platform/VarnokError.h"
#include "tables/MerTables.h"

using namespace MerCollections;

namespace {

constexpr int32_t merSize = 31;
// One occurrence in the high half of a count value; adding plain 1 counts one in the low half.
constexpr int64_t forward = int64_t{1} << 32;

// Adds the two halves of a count value: 2 * forward + 1 gives 2 + 1 = 3, which is still culled,
// while 4 * forward gives 4 and is kept.
int64_t Total(int64_t v) {
    return (v >> 32) + (v & 0xFFFFFFFF);
}

class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string that is
        // still alive during the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "lowrepXXXXXX").string();
        path = mkdtemp(pattern.data());
        // File names are made by appending to this path, so it must end in a slash.
        path += '/';
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    // Counts direct entries of the directory only, without descending into subdirectories.
    size_t NoFiles() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(path), {}));
    }
    std::string path;
};

// Four partitions of 750 slots (dictionary size 2400, canonical: 3000 slots over partitions of at most
// 1000), singleton tables of a few thousand slots.
std::unique_ptr<MerTables> SmallTables(const std::string& tempDir, CommonCode::AbortState& abort,
                                       int32_t noThreads = 4) {
    MerTablesSettings settings;
    settings.minTableSize = 500;
    settings.maxTableSize = 1000;
    settings.possibleSingletonSizes = {1000, 2000, 4000, 8000, 16000};
    auto t =
        std::make_unique<MerTables>(2400, merSize, tempDir, noThreads, true, false, true, abort, settings);
    // Tests below fill partitions with exactly 750 entries and loop over partitions 0 to 3, so a
    // change in sizing must fail here first.
    EXPECT_EQ(t->NoOfPartitions(), 4);
    EXPECT_EQ(t->RepeatedMers(0).Capacity(), 750);
    return t;
}

// The records of the low-repetition runs, in the order written.
std::vector<TemporaryRun> LowRepRuns(const MerTables& t) {
    std::vector<TemporaryRun> runs;
    for (const auto& run : t.TemporaryRuns())
        if (run.kind == TemporaryRun::Kind::lowRepetition) runs.push_back(run);
    return runs;
}

// Sets the flags without filling the dictionaries, so that a test can see a flush clear them.
void SetAllFull(MerTables& t) {
    for (int p = 0; p < t.NoOfPartitions(); ++p)
        MerTables::TestHooks(t).SetPartitionFull(p, true);
}

struct LowRepFile {
    std::vector<uint64_t> mers;
    std::vector<int64_t> values;
};

// Reads a 32-bit count followed by that many pairs of 8-byte k-mer and 8-byte value. The count
// includes zero slots.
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
    // Asking for one more byte must yield none, or the file holds more than its count says.
    char extra;
    EXPECT_EQ(in.Read(&extra, 1), 0u) << fileName << " is longer than its count";
    return f;
}

// Fills each partition dictionary with `perPartition` random k-mers whose count values come from valueOf.
template <class F>
std::map<uint64_t, int64_t> Fill(MerTables& t, int32_t perPartition, uint32_t seed, F valueOf) {
    // perPartition must be at least 1, or no partition would ever be counted as done, and at most
    // the dictionary's capacity. Values must not be 0, because ReadFiles takes a zero value for an
    // unused slot.
    std::mt19937_64 rng(seed);
    std::map<uint64_t, int64_t> all;
    std::vector<int32_t> filled(t.NoOfPartitions(), 0);
    int32_t done = 0;
    while (done < t.NoOfPartitions()) {
        uint64_t mer = rng() & ~uint64_t{3};
        int32_t p = t.PartitionOf(mer);
        // Draws for partitions that already have their share, and repeated k-mers, are thrown away
        // before valueOf is called, so valueOf runs exactly once per stored entry.
        if (filled[p] == perPartition || all.count(mer)) continue;
        int64_t v = valueOf(rng);
        // Add returns true when it takes the last slot. Adding through the hook bypasses the
        // counting path, so the partition's full flag is set here by hand.
        if (MerTables::TestHooks(t).RepeatedMers(p).Add(mer, v))
            MerTables::TestHooks(t).SetPartitionFull(p, true);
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

// Reads the runs from index from onwards, which lets a caller skip those of an earlier flush. A
// k-mer found in two slots, of one file or of two, is an error.
FlushResult ReadFiles(const MerTables& t, size_t from) {
    FlushResult r;
    const auto runs = LowRepRuns(t);
    for (size_t f = from; f < runs.size(); ++f) {
        const std::string& name = runs[f].path;
        struct stat st {};
        EXPECT_EQ(stat(name.c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        // rfind with start position 0 can match only at the front, so this tests for a prefix.
        EXPECT_EQ(name.rfind(t.TempDirectory(), 0), 0u) << name << " is outside the temporary directory";
        // A run mixes k-mers of several partitions, so it carries -1 instead of a partition
        // number.
        EXPECT_EQ(runs[f].partition, -1);
        LowRepFile file = ReadLowRepFile(name);
        EXPECT_EQ(static_cast<int64_t>(file.mers.size()), runs[f].entries);
        EXPECT_FALSE(file.mers.empty());
        // Zero slots take part in the sort and gather at the front. They count as entries, and
        // firstMer is 0 in a file that has them.
        EXPECT_TRUE(std::is_sorted(file.mers.begin(), file.mers.end()));
        EXPECT_EQ(runs[f].firstMer, file.mers.front());
        EXPECT_EQ(runs[f].lastMer, file.mers.back());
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

// Looks at partition dictionaries only; entries still in overflow tables are left out, which the
// overflow tests rely on.
std::map<uint64_t, int64_t> Dictionaries(const MerTables& t) {
    std::map<uint64_t, int64_t> held;
    for (int32_t p = 0; p < t.NoOfPartitions(); ++p)
        for (auto [mer, v] : t.RepeatedMers(p))
            held[mer] += v;
    return held;
}

TEST(LowRepFlushTest, CullsTotalsOneToThreeAndKeepsTheRest) {
    TempDir dir;
    CommonCode::AbortState abort;
    auto t = SmallTables(dir.path, abort);
    // Totals 1 to 5, in both halves.
    auto all = Fill(*t, 100, 1, [](std::mt19937_64& rng) {
        // Picks a total, then splits it at random: total 4 with high 1 gives forward + 3. This
        // shows that the sum of the halves decides, not either half alone.
        int64_t total = 1 + static_cast<int64_t>(rng() % 5);
        int64_t high = static_cast<int64_t>(rng() % (total + 1));
        return high * forward + (total - high);
    });
    SetAllFull(*t);
    t->FlushLowRepMers(7);

    std::map<uint64_t, int64_t> expectedCulled, expectedKept;
    for (auto [mer, v] : all)
        (Total(v) <= 3 ? expectedCulled : expectedKept)[mer] = v;
    ASSERT_EQ(t->TemporaryRuns().size(), 1u); // 240 or so culled entries fit one buffer of 750
    auto r = ReadFiles(*t, 0);
    EXPECT_EQ(r.culled, expectedCulled);
    // The single buffer was never handed over, so no reserved slot was left unwritten.
    EXPECT_EQ(r.zeroSlots, 0);
    EXPECT_EQ(Dictionaries(*t), expectedKept);
    for (int p = 0; p < 4; ++p)
        EXPECT_FALSE(t->PartitionFull(p));
    EXPECT_FALSE(t->HoldsCulledBuffers());
    // The flush number 7 and the file's index within that flush, 0, are both part of the name.
    EXPECT_NE(LowRepRuns(*t)[0].path.find("_7_0"), std::string::npos) << LowRepRuns(*t)[0].path;
}

TEST(LowRepFlushTest, FlushThatCullsNothingWritesNothing) {
    TempDir dir;
    CommonCode::AbortState abort;
    auto t = SmallTables(dir.path, abort);
    // The high half alone is 4, so every total lies above the culling limit whatever the low half
    // is.
    auto all =
        Fill(*t, 750, 2, [](std::mt19937_64& rng) { return 4 * forward + static_cast<int64_t>(rng() % 9); });
    for (int p = 0; p < 4; ++p)
        EXPECT_TRUE(t->PartitionFull(p));
    t->FlushLowRepMers(1);
    EXPECT_TRUE(t->TemporaryRuns().empty());
    EXPECT_EQ(dir.NoFiles(), 0u);
    EXPECT_EQ(Dictionaries(*t), all);
    for (int p = 0; p < 4; ++p)
        EXPECT_TRUE(t->PartitionFull(p)); // still full: nothing left
}

// Four workers reduce four full dictionaries at once; 2,800 culled entries overflow buffers of 750 + 4
// slots several times. Files from filled buffers hold every slot, the last file the rest.
TEST(LowRepFlushConcurrentTest, FilledBuffersAreReplacedWhilePartitionsReduce) {
    TempDir dir;
    CommonCode::AbortState abort;
    auto t = SmallTables(dir.path, abort, 4);
    // An earlier flush of one k-mer counted twice: its run stays first, the runs of this flush follow it.
    const uint64_t earlier = 0x1B2C3D4E5F607180ull & ~uint64_t{3};
    t->PassReadBoundary(0);
    // The second occurrence moves the k-mer from a singleton table to a dictionary, where its
    // total of 2 makes it a candidate for culling.
    t->AddOrIncrement(earlier, merSize, 0);
    t->AddOrIncrement(earlier, merSize, 0);
    // The thread follows the order of the counting threads, a boundary before adding and idle
    // afterwards, so it is idle when the flush begins.
    t->SetThreadIdle(0);
    t->FlushLowRepMers(1);
    ASSERT_EQ(LowRepRuns(*t).size(), 1u);
    ASSERT_TRUE(Dictionaries(*t).empty());
    int n = 0;
    // Every 15th entry is kept: 3000 / 15 = 200 stay and 2800 are culled. n counts across
    // partitions, in the order entries are accepted.
    auto all = Fill(*t, 750, 3, [&n](std::mt19937_64& rng) {
        return ++n % 15 == 0 ? 9 * forward : static_cast<int64_t>(1 + rng() % 3);
    });
    t->FlushLowRepMers(2);

    std::map<uint64_t, int64_t> expectedCulled, expectedKept;
    for (auto [mer, v] : all)
        (Total(v) <= 3 ? expectedCulled : expectedKept)[mer] = v;
    const auto runs = LowRepRuns(*t);
    // 2800 / 754 is 3 in whole numbers, so at least 5 runs are expected: the earlier one, three
    // filled buffers and the remainder.
    ASSERT_GE(runs.size(), 2 + expectedCulled.size() / 754);
    EXPECT_NE(runs[0].path.find("_1_0."), std::string::npos) << runs[0].path;
    EXPECT_EQ(runs[0].entries, 1);
    auto r = ReadFiles(*t, 1);
    EXPECT_EQ(r.culled, expectedCulled);
    for (size_t f = 0; f + 1 < r.files.size(); ++f)
        EXPECT_EQ(r.files[f].mers.size(), 754u);
    EXPECT_LE(r.files.back().mers.size(), 754u);
    // r.files starts at the second run, hence f + 1; the file index in the name starts again at 0
    // for this flush.
    for (size_t f = 0; f < r.files.size(); ++f)
        EXPECT_NE(runs[f + 1].path.find("_2_" + std::to_string(f) + "."), std::string::npos);
    EXPECT_EQ(Dictionaries(*t), expectedKept);
}

TEST(LowRepFlushTest, OverflowEntriesMoveBackWhereThereIsRoom) {
    TempDir dir;
    CommonCode::AbortState abort;
    auto t = SmallTables(dir.path, abort, 2);
    MerTables::TestHooks hooks(*t);
    // Partitions 0 and 1 lose entries; 2 and 3 stay full.
    auto all = Fill(*t, 750, 4, [](std::mt19937_64& rng) { return static_cast<int64_t>(rng() % 2 + 1); });
    // Raises the entries of partitions 2 and 3 to totals of 11 or 12, so nothing there can be
    // culled. The values in all are out of date after this; only its keys are used from here on.
    for (auto& [mer, v] : all)
        if (t->PartitionOf(mer) >= 2)
            hooks.RepeatedMers(t->PartitionOf(mer)).UpdateIfPresent(mer, 10 * forward);
    for (int p = 0; p < 4; ++p)
        ASSERT_TRUE(t->PartitionFull(p));

    std::mt19937_64 rng(5);
    std::map<uint64_t, CommonCode::CountPair> overflowed;
    // Two tables of 75 slots take 30 entries each, because the growing size of overflowed
    // alternates between them. A total of 6 keeps these entries from being culled.
    MerDictionary* overflow[2] = {&hooks.InstallOverflow(0, 75), &hooks.InstallOverflow(1, 75)};
    while (overflowed.size() < 60) {
        uint64_t mer = rng() & ~uint64_t{3};
        if (all.count(mer) || overflowed.count(mer)) continue;
        overflowed[mer] = 5 * forward + 1;
        overflow[overflowed.size() % 2]->Add(mer, 5 * forward + 1);
    }
    t->FlushLowRepMers(3);

    auto held = Dictionaries(*t);
    // Each k-mer must be in exactly one place, its partition if that has room and otherwise an
    // overflow table, with its count unchanged.
    for (auto [mer, v] : overflowed) {
        const bool roomy = t->PartitionOf(mer) < 2;
        EXPECT_EQ(held.count(mer), roomy ? 1u : 0u);
        int found = 0;
        for (int th = 0; th < 2; ++th)
            for (auto [k, value] : *t->OverflowMers(th))
                found += k == mer && value == v;
        EXPECT_EQ(found, roomy ? 0 : 1);
    }
    for (int th = 0; th < 2; ++th)
        EXPECT_EQ(t->OverflowMers(th)->Capacity(), 75);
    EXPECT_FALSE(t->PartitionFull(0) || t->PartitionFull(1));
    EXPECT_TRUE(t->PartitionFull(2) && t->PartitionFull(3));
}

TEST(LowRepFlushTest, OverflowTableThatGivesBackEverythingIsReplacedByAnEmptyOne) {
    TempDir dir;
    CommonCode::AbortState abort;
    auto t = SmallTables(dir.path, abort, 1);
    // All of these entries have total 1 and are culled, which leaves the partitions empty with
    // room for the 30 overflow entries.
    Fill(*t, 100, 6, [](std::mt19937_64&) { return int64_t{1}; });
    MerDictionary& overflow = MerTables::TestHooks(*t).InstallOverflow(0, 40);
    std::mt19937_64 rng(7);
    for (int i = 0; i < 30; ++i)
        overflow.Add(rng() & ~uint64_t{3}, 4 * forward);
    t->FlushLowRepMers(0);
    // The table is fetched again here, not reached through the reference taken before the flush,
    // since the flush may put another table in its place.
    ASSERT_NE(t->OverflowMers(0), nullptr);
    EXPECT_EQ(t->OverflowMers(0)->Count(), 0);
    EXPECT_EQ(t->OverflowMers(0)->Capacity(), 40);
    EXPECT_EQ(Dictionaries(*t).size(), 30u);
}

TEST(LowRepFlushTest, WriteFailureNamesTheFile) {
    TempDir dir;
    LowRepMerBuffer buffer(10, 8, 1);
    buffer.keys[0] = 0x40ull << 56;
    buffer.values[0] = 1;
    // The directory does not exist, so the file cannot be created.
    const std::string missing = LowRepFileName(dir.path + "missing/", 4, 0);
    try {
        WriteLowRepRun(missing, buffer, 1);
        FAIL() << "no error";
    } catch (const CommonCode::VarnokError& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }

    const std::string fn = LowRepFileName(dir.path, 4, 0);
    // Only the first of the buffer's ten slots is passed on, so first and last k-mer are the same.
    const TemporaryRun run = WriteLowRepRun(fn, buffer, 1);
    EXPECT_EQ(run.kind, TemporaryRun::Kind::lowRepetition);
    EXPECT_EQ(run.path, fn);
    EXPECT_EQ(run.partition, -1);
    EXPECT_EQ(run.firstMer, 0x40ull << 56);
    EXPECT_EQ(run.lastMer, 0x40ull << 56);
    EXPECT_EQ(run.entries, 1);
    EXPECT_THROW(WriteLowRepRun(fn, buffer, 1), CommonCode::VarnokError); // never replaces a file
    EXPECT_EQ(ReadLowRepFile(fn).mers, std::vector<uint64_t>{0x40ull << 56});
}

// A flush whose file cannot be written fails the run with the file's name and records no run.
TEST(LowRepFlushTest, FailedFlushNamesTheFileAndRecordsNothing) {
    TempDir dir;
    CommonCode::AbortState abort;
    // Building the tables and filling them succeeds without the directory; the failure appears
    // only when the flush writes.
    auto t = SmallTables(dir.path + "missing/", abort, 1);
    Fill(*t, 100, 8, [](std::mt19937_64&) { return int64_t{1}; });
    try {
        t->FlushLowRepMers(4);
        FAIL() << "no error";
    } catch (const CommonCode::VarnokError& e) {
        EXPECT_NE(std::string(e.what()).find(LowRepFileName(t->TempDirectory(), 4, 0)), std::string::npos)
            << e.what();
    }
    // The error reaches the abort state as well as the caller.
    EXPECT_TRUE(abort.Aborting());
    EXPECT_TRUE(t->TemporaryRuns().empty());
}

} // namespace

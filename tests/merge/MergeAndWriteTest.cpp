/*
 * Merges k-mer counts from dictionaries, singleton collections and temporary files into one
 * ascending count table. The broadest test gives the same counts to the stores and to an ordered
 * map, so a lost, doubled or misplaced count shows as a difference between table and map. The
 * others cover a merge without entries, counts at the cap, the writing thread's restoring of
 * buffer order, and failures of the output or of an input file. Collections are handed over as
 * bare pointers, so their owners must outlive the merge, which empties them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <thread>

#include "merge/MerBuffer.h"
#include "merge/MergeTestSupport.h"
#include "merge/MergeThreadParams.h"
#include "platform/VarnokError.h"

using namespace Varnok;
using MerCollections::SingletonCollection;
using MergeTest::Entry;

namespace {

constexpr uint64_t live = 2;
using Entries = std::vector<std::pair<uint64_t, uint64_t>>;

class MergeAndWriteConcurrentTest : public ::testing::Test {
protected:
    // The framework builds a new fixture for each test, so directory and counters start fresh; a
    // test that merges more than once resets the counters itself.
    MergeTest::TempDir dir;
    MergeCounters counters;
};

std::vector<uint64_t> RandomMers(std::mt19937_64& rng, size_t n, int32_t partition, int32_t prefixBits) {
    std::vector<uint64_t> mers(n);
    for (auto& m : mers) {
        m = rng() & ~uint64_t{3};
        // The shift makes room for the partition number on top: partition 5 with 4 prefix bits
        // gives k-mers whose first hex digit is 5. It also moves bits into the two lowest places,
        // where singleton keys keep their flags, so these are cleared again below. A negative
        // partition leaves the k-mers spread over the whole range.
        if (partition >= 0) m = (m >> prefixBits) | (static_cast<uint64_t>(partition) << (64 - prefixBits));
        m &= ~uint64_t{3};
    }
    std::sort(mers.begin(), mers.end());
    return mers;
}

// The count table the merge must produce from the summed pairs, filtered by minCount.
std::vector<Entry> Expected(const std::map<uint64_t, std::pair<uint64_t, uint64_t>>& oracle,
                            int32_t minCount) {
    std::vector<Entry> entries;
    for (auto [mer, halves] : oracle) {
        const uint64_t total = halves.first + halves.second;
        // A total of 0 gives no row whatever minCount is. Such k-mers arise from dictionary pairs
        // and file entries with both halves 0.
        if (total == 0 || static_cast<int64_t>(total) < minCount) continue;
        entries.push_back({mer, static_cast<uint32_t>(halves.first), static_cast<uint32_t>(halves.second)});
    }
    return entries;
}

} // namespace

TEST_F(MergeAndWriteConcurrentTest, NoSourcesGiveAHeaderOnlyTable) {
    MergeTest::MergeInputs inputs(4);
    // A dictionary without entries gives the merge nothing to write, so only the header is left: k
    // as four little-endian bytes.
    inputs.repeatedMers.push_back(MergeTest::MakeDictionary({}));
    const std::string fn = dir.File("empty.cbt");
    {
        CommonCode::AbortState abort;
        inputs.Merge(fn, 1, counters, abort, 25);
    }
    EXPECT_EQ(MergeTest::ReadBytes(fn), (std::vector<uint8_t>{25, 0, 0, 0}));
    EXPECT_EQ(counters.uniqueMersWritten, 0);
}

TEST_F(MergeAndWriteConcurrentTest, EveryStoreKindMergesIntoOneAscendingTable) {
    // 16 singleton partitions (prefix 4 bits); partitions 5 and 9 have no singleton source at all.
    constexpr int32_t partitions = 16, prefixBits = 4;
    std::mt19937_64 rng(11);
    std::map<uint64_t, std::pair<uint64_t, uint64_t>> oracle;
    auto count = [&](uint64_t mer, uint64_t pair) {
        oracle[mer].first += pair >> 32;
        oracle[mer].second += pair & 0xFFFFFFFFu;
    };
    MergeTest::MergeInputs inputs(partitions);
    // Owns the collections that inputs points to. When the vector grows, the owning pointers move
    // but the collections do not, so the addresses stay valid.
    std::vector<std::unique_ptr<SingletonCollection>> collections;
    for (int32_t t = 0; t < 3; ++t) {
        Entries entries;
        for (uint64_t m : RandomMers(rng, 120000, -1, prefixBits))
            entries.emplace_back(m, (rng() % 5) << 32 | rng() % 5);
        for (auto [m, pair] : entries)
            count(m, pair);
        (t < 2 ? inputs.repeatedMers : inputs.overflowMers).push_back(MergeTest::MakeDictionary(entries));
    }
    inputs.overflowMers.push_back(nullptr); // a thread that never needed an overflow table
    // One k-mer held by a dictionary, a flushed-singleton file and a low-repetition file.
    const uint64_t shared = (uint64_t{7} << 60) | 0x1234500;
    inputs.repeatedMers.push_back(MergeTest::MakeDictionary({{shared, 0x400000000}}));
    count(shared, 0x400000000);
    for (int32_t f = 0; f < 3; ++f) {
        // Thirty zero k-mers with zero counts stand at the front of each file once it is sorted;
        // they are read like the rest but add nothing to a count.
        Entries entries(30, {0, 0});
        for (uint64_t m : RandomMers(rng, 40000, -1, prefixBits))
            entries.emplace_back(m, 1 + rng() % 3);
        if (f == 0) entries.emplace_back(shared, 2);
        std::sort(entries.begin(), entries.end());
        for (auto [m, pair] : entries)
            count(m, pair);
        inputs.AddLowRepFile(dir.File("lowrep" + std::to_string(f)), entries);
    }
    for (int32_t p = 0; p < partitions; ++p) {
        if (p == 5 || p == 9) continue;
        auto keysOf = [&](size_t n) {
            std::vector<uint64_t> keys;
            for (uint64_t m : RandomMers(rng, n, p, prefixBits))
                keys.push_back(m | (rng() & 3));
            return keys;
        };
        // Repeats the decoding done by the sources. The random flags leave about half of the keys
        // dead, and those must not reach the map.
        auto countLive = [&](const std::vector<uint64_t>& keys) {
            for (uint64_t k : keys)
                if (k & live) count(k & ~uint64_t{3}, k & 1 ? 1 : uint64_t{1} << 32);
        };
        std::vector<uint64_t> current = keysOf(20000);
        countLive(current);
        collections.push_back(MergeTest::MakeCollection(current));
        inputs.singletons[p] = collections.back().get();
        // The partitions get different mixes: 2 has only its current collection, 6 also a held
        // one, 1 also a flushed file, and 3 and 15 have all three.
        if (p % 3 == 0) {
            std::vector<uint64_t> held = keysOf(5000);
            countLive(held);
            collections.push_back(MergeTest::MakeCollection(held));
            inputs.deferredSingletons[p].push_back(collections.back().get());
        }
        if (p % 2 == 1 || p == 7) {
            std::vector<uint64_t> flushed = keysOf(15000);
            // The file source counts keys without looking at the live flag. Were some left dead
            // here, countLive would omit keys that the merge does count.
            for (auto& k : flushed)
                k |= live;
            if (p == 7) flushed.push_back(shared | live);
            std::sort(flushed.begin(), flushed.end());
            countLive(flushed);
            inputs.AddSingletonFile(p, dir.File("single" + std::to_string(p)), flushed);
        }
    }

    const std::string fn = dir.File("all.cbt");
    {
        CommonCode::AbortState abort;
        inputs.Merge(fn, 1, counters, abort);
    }
    const std::vector<Entry> table = MergeTest::ReadCountTable(fn);
    // Strictly ascending order also shows that a k-mer found in several stores has a single row.
    for (size_t i = 1; i < table.size(); ++i)
        ASSERT_LT(table[i - 1].mer, table[i].mer) << i;
    EXPECT_EQ(table, Expected(oracle, 1));
    const auto sharedEntry =
        std::find_if(table.begin(), table.end(), [&](const Entry& e) { return e.mer == shared; });
    ASSERT_NE(sharedEntry, table.end());
    EXPECT_EQ(sharedEntry->first, 5u);
    EXPECT_EQ(sharedEntry->second, 2u);
    int64_t ones = 0;
    for (auto [m, h] : oracle)
        ones += h.first + h.second == 1;
    EXPECT_EQ(counters.countOneMers, ones);
    EXPECT_EQ(counters.uniqueMersWritten, static_cast<int64_t>(table.size()));
    // Every temporary file was deleted once read; the collections were released.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        EXPECT_EQ(entry.path().filename(), "all.cbt") << entry.path() << " was not deleted";
    for (const auto& c : collections)
        EXPECT_TRUE(c->keys.empty());
}

// One k-mer near or at the cap in a dictionary (which left occurrences out at the cap), an overflow table
// and a low-repetition file: each half of the written entry stops at 2,147,483,647 however the parts add
// up, the entry is counted as capped, the histogram holds the count as written, and the totals hold every
// occurrence, those the dictionary left out included.
TEST_F(MergeAndWriteConcurrentTest, CountsNearTheCapSaturateAcrossStoresAndTotalsKeepEveryOccurrence) {
    constexpr uint64_t cap = 2147483647;
    const uint64_t capped = uint64_t{3} << 40, forwardOnly = uint64_t{5} << 40, small = uint64_t{9} << 40;
    MergeTest::MergeInputs inputs(1);
    // For capped, the upper halves add up to cap + 102 and the lower ones to 10 + (cap - 5) + 3,
    // which is cap + 8, so both must be held at the cap. forwardOnly reaches the cap exactly and
    // counts as capped too.
    inputs.repeatedMers.push_back(
        MergeTest::MakeDictionary({{capped, cap << 32 | 10}, {forwardOnly, cap << 32}}));
    // These occurrences belong to no count pair, so they show up in the total alone.
    inputs.repeatedMers.back()->AddOccurrencesOverCap(500);
    inputs.overflowMers.push_back(
        MergeTest::MakeDictionary({{capped, 100ull << 32 | (cap - 5)}, {small, 3ull << 32 | 4}}));
    inputs.AddLowRepFile(dir.File("lowrep"), {{capped, 2ull << 32 | 3}, {small, 1}});
    const std::string fn = dir.File("capped.cbt");
    {
        CommonCode::AbortState abort;
        inputs.Merge(fn, 1, counters, abort);
    }
    EXPECT_EQ(MergeTest::ReadCountTable(fn),
              (std::vector<Entry>{
                  {capped, 2147483647u, 2147483647u}, {forwardOnly, 2147483647u, 0}, {small, 3, 5}}));
    EXPECT_EQ(counters.cappedMersWritten, 2);
    EXPECT_EQ(counters.uniqueMersWritten, 3);
    // The parts before capping: two dictionary k-mers, two from the overflow table, 5 and 1 from
    // the file, and the 500. The sum, 6442451559, needs more than 32 bits.
    const uint64_t occurrences = (cap + 10) + cap + (100 + cap - 5) + 7 + 5 + 1 + 500;
    EXPECT_EQ(counters.totalMersWritten, static_cast<int64_t>(occurrences));
    EXPECT_EQ(counters.countHistogram,
              (std::unordered_map<int64_t, int64_t>{{2 * cap, 1}, {cap, 1}, {8, 1}}));
    EXPECT_EQ(counters.countOneMers, 0);
}

TEST_F(MergeAndWriteConcurrentTest, WritingThreadRestoresFillOrder) {
    const std::string fn = dir.File("order.cbt");
    CommonCode::BinaryWriter cbt(fn, CommonCode::BinaryWriter::Mode::Replace);
    CountTableWriter header(cbt, 31);
    CommonCode::AutoResetEvent writingEWH, freedEWH;
    MerBufferQueue buffersToBeWritten;
    MergeTest::BinarySink sink(cbt);
    CommonCode::AbortState abort;
    WritingThreadParams params{0, writingEWH, buffersToBeWritten, freedEWH, sink, 1, counters, abort};
    std::vector<std::unique_ptr<MerBuffer>> buffers;
    for (int32_t b = 0; b < 4; ++b) {
        buffers.push_back(std::make_unique<MerBuffer>(b, 10));
        buffers[b]->bufferNo = b;
        // Marks the buffer as in use. The writer sets it free after writing it, which is checked
        // once the thread has ended.
        buffers[b]->free = false;
        buffers[b]->activeMers = 2;
        for (int32_t i = 0; i < 2; ++i) {
            buffers[b]->mers[i] = static_cast<uint64_t>(10 * b + i) << 8;
            buffers[b]->counts[i] = 1;
        }
    }
    MerBuffer endMarker(0, 1);
    endMarker.finishWriter = true;
    // One past the last buffer's number, 3, so the writer stops only after all four buffers.
    endMarker.bufferNo = 4;
    // An exception that left the thread function would end the process. RunGuarded keeps it in
    // abort, and RethrowIfAborted raises it in the test after the join.
    std::thread writer([&] { CommonCode::RunGuarded(abort, [&] { MergePipeline::WritingThread(params); }); });
    // The lock is released before the signal, so the woken writer does not run into a lock still
    // held here.
    auto put = [&](MerBuffer* b) {
        {
            std::lock_guard<std::mutex> guard(buffersToBeWritten.lock);
            buffersToBeWritten.buffers.push_back(b);
        }
        writingEWH.Set();
    };
    // Sorting finished buffer 1 before buffer 0, and buffer 3 before buffer 2.
    put(buffers[1].get());
    put(buffers[3].get());
    put(buffers[0].get());
    put(&endMarker); // arrives early, but its number makes it last
    put(buffers[2].get());
    writer.join();
    cbt.Close();
    abort.RethrowIfAborted();
    for (auto& b : buffers)
        EXPECT_TRUE(b->free);
    const auto table = MergeTest::ReadCountTable(fn);
    ASSERT_EQ(table.size(), 8u);
    // Each buffer gave two entries: i = 5 is entry 1 of buffer 2, so its k-mer is 21 << 8.
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(table[i].mer, static_cast<uint64_t>(10 * (i / 2) + i % 2) << 8);
}

TEST_F(MergeAndWriteConcurrentTest, FailuresEndTheMergeWithTheFileNamed) {
    struct Case {
        const char* name;
        bool fullDisk;
        bool truncatedFile;
    };
    for (const Case c : {Case{"full disk", true, false}, Case{"short temporary file", false, true}}) {
        MergeTest::ResetMergeCounters(counters);
        MergeTest::MergeInputs inputs(4);
        std::mt19937_64 rng(3);
        Entries entries;
        for (uint64_t m : RandomMers(rng, 400000, -1, 2))
            entries.emplace_back(m, 0x100000001);
        inputs.repeatedMers.push_back(MergeTest::MakeDictionary(entries));
        std::vector<uint64_t> keys;
        for (uint64_t m : RandomMers(rng, 1000, 2, 2))
            keys.push_back(m | live);
        const std::string singletonFN = dir.File("single2");
        inputs.AddSingletonFile(2, singletonFN, keys);
        // Keeps the 4-byte header, 500 whole keys and 3 bytes of the next, while the header still
        // promises 1000.
        if (c.truncatedFile) std::filesystem::resize_file(singletonFN, 4 + 8 * 500 + 3);
        // On Linux /dev/full can be opened normally, but writes to it fail for lack of space.
        const std::string cbtFN = c.fullDisk ? "/dev/full" : dir.File("t.cbt");
        try {
            CommonCode::BinaryWriter cbt(cbtFN, CommonCode::BinaryWriter::Mode::Replace);
            MergeTest::BinarySink sink(cbt);
            CommonCode::AbortState abort;
            MergePipeline::MergeAndWrite(inputs.Inputs(), sink, 1, counters, abort);
            // Close belongs inside the try, because an error held back by buffering may first show
            // when the last bytes go out.
            cbt.Close();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const CommonCode::VarnokError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.fullDisk ? cbtFN : singletonFN), std::string::npos) << message;
        }
    }
}

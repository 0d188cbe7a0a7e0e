/*
 * Checks WriteBufferTo, which takes k-mers with packed count pairs from a MerBuffer, adds up
 * neighbours with the same k-mer, sends the sums to a sink and updates MergeCounters. The tests
 * load k-mers in ascending order, so equal ones are adjacent and can be folded. Most then compare
 * both the entries that reached the sink and the counters. An in-memory sink shows entries and
 * block sizes, while the tests of file contents and write errors go through a real BinaryWriter.
 */
#include <gtest/gtest.h>

#include <map>

#include "common/CountTableSupport.h"
#include "merge/CountTableWriter.h"
#include "merge/MergeTestSupport.h"
#include "merge/WriteBuffer.h"
#include "platform/VarnokError.h"

using namespace Varnok;
using MergeTest::Entry;

namespace {

// Records every block handed to the sink, so that the staging boundaries can be seen.
struct RecordingSink : TestSupport::CollectingSink {
    // Converts the collected entries to the type the tests spell their expected values in, keeping
    // the order of arrival.
    std::vector<Entry> Entries() const {
        std::vector<Entry> out;
        for (const CountTableEntry& e : entries)
            out.push_back({e.mer, e.forward, e.reverse});
        return out;
    }
};

// Packs the first count into the upper 32 bits and the second into the lower: Pair(3, 5) is
// 0x300000005. The second must fit in 32 bits, or its upper bits would mix into the first.
constexpr uint64_t Pair(uint64_t first, uint64_t second) {
    return (first << 32) | second;
}

// Appends at activeMers, so a buffer can be filled in several calls. Nothing checks the room left;
// the caller makes the buffer large enough.
void Fill(MerBuffer& buffer, const std::vector<std::pair<uint64_t, uint64_t>>& entries) {
    for (const auto& [mer, pair] : entries) {
        buffer.mers[buffer.activeMers] = mer;
        // The increment belongs on this second store, so that the k-mer and its pair share one
        // index.
        buffer.counts[buffer.activeMers++] = pair;
    }
}

class WriteBufferTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the counters start fresh there; only loops
    // within a test need ResetMergeCounters.
    MergeCounters counters;
};

} // namespace

TEST_F(WriteBufferTest, FoldsEqualNeighboursSummingEachHalf) {
    MerBuffer buffer(0, 16);
    Fill(buffer, {{0x10, Pair(1, 0)},
                  {0x10, Pair(0, 2)},
                  {0x20, Pair(3, 0)},
                  {0x30, Pair(0, 1)},
                  {0x30, Pair(0, 1)},
                  {0x30, Pair(2, 0)}});
    RecordingSink sink;
    WriteBufferTo(sink, 1, buffer, counters);
    EXPECT_EQ(sink.Entries(), (std::vector<Entry>{{0x10, 1, 2}, {0x20, 3, 0}, {0x30, 2, 2}}));
    EXPECT_EQ(counters.uniqueMersWritten, 3);
    EXPECT_EQ(counters.totalMersWritten, 10);
    EXPECT_EQ(counters.totalMersDropped, 0);
    EXPECT_EQ(counters.countOneMers, 0);
    // Counting happens after folding: the groups total 3, 3 and 2 + 2 = 4, so the single
    // occurrences in the buffer add nothing to countOneMers.
    EXPECT_EQ(counters.countHistogram, (std::unordered_map<int64_t, int64_t>{{3, 2}, {4, 1}}));
}

TEST_F(WriteBufferTest, MinimumCountFiltersButHistogramSeesEveryKmer) {
    struct Case {
        int32_t minCount;
        size_t written;
        // Occurrences lost, not k-mers: a minimum of 6 drops totals 1, 2 and 5, which makes 8, and
        // keeps only 300. The minimum applies to both halves together, so the pair (1, 1) passes a
        // minimum of 2.
        int64_t dropped;
    };
    // Totals 1, 2, 5, 300.
    for (const Case c :
         {Case{-3, 4, 0}, Case{0, 4, 0}, Case{1, 4, 0}, Case{2, 3, 1}, Case{6, 1, 8}, Case{301, 0, 308}}) {
        MergeTest::ResetMergeCounters(counters);
        MerBuffer buffer(0, 16);
        Fill(buffer,
             {{1 << 8, Pair(1, 0)}, {2 << 8, Pair(1, 1)}, {3 << 8, Pair(0, 5)}, {4 << 8, Pair(200, 100)}});
        RecordingSink sink;
        WriteBufferTo(sink, c.minCount, buffer, counters);
        EXPECT_EQ(sink.Entries().size(), c.written) << c.minCount;
        EXPECT_EQ(counters.uniqueMersWritten, static_cast<int64_t>(c.written)) << c.minCount;
        EXPECT_EQ(counters.totalMersDropped, c.dropped) << c.minCount;
        // Written and dropped occurrences together make up the whole input, 1 + 2 + 5 + 300 = 308,
        // whatever the minimum.
        EXPECT_EQ(counters.totalMersWritten, 308 - c.dropped) << c.minCount;
        EXPECT_EQ(counters.countOneMers, 1);
        EXPECT_EQ(counters.countHistogram, (std::unordered_map<int64_t, int64_t>{{2, 1}, {5, 1}, {300, 1}}));
    }
}

TEST_F(WriteBufferTest, ZeroSumGroupsAreNeitherWrittenNorCounted) {
    // Unreached low-repetition slots arrive as k-mer 0 with count pair 0, with and without a real k-mer 0.
    MerBuffer buffer(0, 16);
    Fill(buffer, {{0, 0}, {0, 0}, {0x40, 0}, {0x80, Pair(0, 1)}});
    RecordingSink sink;
    // With a minimum of 0 a total of zero would pass the threshold, so leaving these groups out
    // takes a rule of its own.
    WriteBufferTo(sink, 0, buffer, counters);
    EXPECT_EQ(sink.Entries(), (std::vector<Entry>{{0x80, 0, 1}}));
    EXPECT_EQ(counters.uniqueMersWritten, 1);
    EXPECT_EQ(counters.countOneMers, 1);
    // The one real k-mer has total 1, which goes to countOneMers and not into the histogram.
    EXPECT_TRUE(counters.countHistogram.empty());

    MerBuffer realZero(0, 16);
    // K-mer 0 is a valid k-mer: its real count is kept when empty entries surround it, because all
    // three fold into one group.
    Fill(realZero, {{0, 0}, {0, Pair(2, 0)}, {0, 0}});
    RecordingSink sink2;
    WriteBufferTo(sink2, 1, realZero, counters);
    EXPECT_EQ(sink2.Entries(), (std::vector<Entry>{{0, 2, 0}}));
}

TEST_F(WriteBufferTest, LargeCountsNeitherCarryNorGoNegative) {
    const uint64_t big = 0xFFFFFFF0u; // close to the top of a 32-bit half
    // Low halves summing past 2^32 must not carry into the high half; each field saturates at 2^31-1.
    MerBuffer buffer(0, 16);
    // The two low halves sum to 0x1FFFFFFE0. Adding the packed words directly would carry a 1 into
    // the first count, yet 0 is expected there.
    Fill(buffer, {{0x100, Pair(0, big)},
                  {0x100, Pair(0, big)},
                  {0x200, Pair(2147483648u, 0)},
                  {0x300, Pair(1000, 7)}});
    RecordingSink sink;
    WriteBufferTo(sink, 2, buffer, counters);
    EXPECT_EQ(sink.Entries(),
              (std::vector<Entry>{{0x100, 0, 2147483647}, {0x200, 2147483647, 0}, {0x300, 1000, 7}}));
    // The total takes the true sums, before each field is capped for the entry.
    EXPECT_EQ(counters.totalMersWritten, static_cast<int64_t>(2 * big + 2147483648u + 1007));
    EXPECT_EQ(counters.totalMersDropped, 0);
    // The histogram, by contrast, uses the capped values, so the first two k-mers share the key
    // 2147483647 despite their different sums.
    EXPECT_EQ(counters.countHistogram, (std::unordered_map<int64_t, int64_t>{{2147483647, 2}, {1007, 1}}));
}

TEST_F(WriteBufferTest, StagingBufferIsWrittenWholeAtTheBoundaries) {
    struct Case {
        int32_t entries;
        std::vector<size_t> writes;
    };
    // 4096 entries of 16 bytes fill one block of 65536 bytes. One more entry leaves a second block
    // of 16, while 8192 make exactly two blocks with no empty write after them, and an empty
    // buffer writes nothing.
    for (const Case& c : {Case{0, {}}, Case{1, {16}}, Case{4095, {65520}}, Case{4096, {65536}},
                          Case{4097, {65536, 16}}, Case{8192, {65536, 65536}}}) {
        MergeTest::ResetMergeCounters(counters);
        // The extra place keeps the requested size above zero in the case without entries.
        MerBuffer buffer(0, c.entries + 1);
        for (int32_t i = 0; i < c.entries; ++i) {
            buffer.mers[i] = static_cast<uint64_t>(i) << 8;
            buffer.counts[i] = Pair(1, 1);
        }
        buffer.activeMers = c.entries;
        RecordingSink sink;
        WriteBufferTo(sink, 1, buffer, counters);
        EXPECT_EQ(sink.blockBytes, c.writes) << c.entries;
        const auto entries = sink.Entries();
        ASSERT_EQ(entries.size(), static_cast<size_t>(c.entries));
        for (int32_t i = 0; i < c.entries; ++i)
            ASSERT_EQ(entries[i], (Entry{static_cast<uint64_t>(i) << 8, 1, 1}));
        // Each pair (1, 1) totals 2, so all k-mers land under that key. In the empty case the
        // lookup creates the key with 0, which still matches.
        EXPECT_EQ(counters.countHistogram[2], c.entries);
    }
}

TEST_F(WriteBufferTest, ConsecutiveBuffersFollowEachOtherInTheFile) {
    MergeTest::TempDir dir;
    const std::string fn = dir.File("t.cbt");
    {
        CommonCode::BinaryWriter cbt(fn, CommonCode::BinaryWriter::Mode::Replace);
        CountTableWriter sink(cbt, 25);
        MerBuffer a(0, 16);
        Fill(a, {{0x10, Pair(1, 0)}, {0x20, Pair(0, 1)}});
        MerBuffer b(0, 16);
        Fill(b, {{0x30, Pair(4, 4)}});
        // The second buffer's k-mers lie above the first's, so the file stays strictly ascending,
        // as ReadCountTable requires.
        WriteBufferTo(sink, 1, a, counters);
        WriteBufferTo(sink, 1, b, counters);
        cbt.Close();
    }
    int32_t merSize = 0;
    EXPECT_EQ(MergeTest::ReadCountTable(fn, &merSize),
              (std::vector<Entry>{{0x10, 1, 0}, {0x20, 0, 1}, {0x30, 4, 4}}));
    EXPECT_EQ(merSize, 25);
    // One four-byte header for both buffers and three entries: 4 + 48 = 52 bytes.
    EXPECT_EQ(std::filesystem::file_size(fn), 4u + 3 * 16);
}

TEST_F(WriteBufferTest, WriteErrorNamesTheFile) {
    // /dev/full accepts the open and fails every write with "No space left on device".
    CommonCode::BinaryWriter cbt("/dev/full", CommonCode::BinaryWriter::Mode::Replace, 16);
    MergeTest::BinarySink sink(cbt);
    MerBuffer buffer(0, 16);
    Fill(buffer, {{0x10, Pair(1, 0)}, {0x20, Pair(1, 0)}});
    // A buffered write may fail only when the data is flushed, so Close is inside the try as well
    // and the error may come from either call.
    try {
        WriteBufferTo(sink, 1, buffer, counters);
        cbt.Close();
        FAIL() << "no error";
    } catch (const CommonCode::VarnokError& e) {
        EXPECT_NE(std::string(e.what()).find("/dev/full"), std::string::npos) << e.what();
    }
}

TEST_F(WriteBufferTest, EntriesWithAHalfAtTheCapAreCountedAsCapped) {
    struct Case {
        uint64_t first, second; // the group's sums, from two entries each
        bool capped;
        // The sum of the two halves after capping: two halves of cap + 1 give 2 * cap, not 2 * cap
        // + 2.
        int64_t histogramKey;
    };
    constexpr uint64_t cap = 2147483647;
    // Each half is judged alone. A half that reaches exactly the cap counts as capped, while two
    // halves of cap - 1 do not, although their total is above the cap.
    for (const Case c :
         {Case{cap - 1, 0, false, cap - 1}, Case{cap, 0, true, cap}, Case{0, cap + 9, true, cap},
          Case{cap + 1, cap + 1, true, 2 * cap}, Case{cap - 1, cap - 1, false, 2 * cap - 2}}) {
        MergeTest::ResetMergeCounters(counters);
        MerBuffer buffer(0, 16);
        // Splits each sum over two entries, the second taking the odd one: cap becomes 1073741823
        // + 1073741824. Neither part reaches the cap, so capping must follow the folding.
        Fill(buffer, {{0x10, Pair(c.first / 2, c.second / 2)},
                      {0x10, Pair(c.first - c.first / 2, c.second - c.second / 2)}});
        RecordingSink sink;
        WriteBufferTo(sink, 1, buffer, counters);
        EXPECT_EQ(sink.Entries(), (std::vector<Entry>{{0x10, static_cast<uint32_t>(std::min(c.first, cap)),
                                                       static_cast<uint32_t>(std::min(c.second, cap))}}))
            << c.first << " " << c.second;
        EXPECT_EQ(counters.cappedMersWritten, c.capped ? 1 : 0) << c.first << " " << c.second;
        EXPECT_EQ(counters.countHistogram, (std::unordered_map<int64_t, int64_t>{{c.histogramKey, 1}}));
        EXPECT_EQ(counters.totalMersWritten, static_cast<int64_t>(c.first + c.second));
    }
}

/*
 * Pins the on-disk form of count tables for k-mers of 32 to 63 bases, whose entries hold the k-mer
 * as a high and a low word. Entries go through CountTableWriter, in sequence or as placed blocks,
 * and the bytes are compared with an image built by shifts; CountTableReader then has to give the
 * same entries back. The remaining tests drive both classes into refusals over size, width or
 * order and look at the message.
 */
#include <gtest/gtest.h>

#include "common/CountTableSupport.h"
#include "kmer/LongMers.h"
#include "platform/VarnokError.h"
#include "table/CountTableReader.h"
#include "table/CountTableWriter.h"
#include "table/TableTestSupport.h"

using namespace Varnok;
using CommonCode::LongMer;
using CommonCode::LongMers;

using TableTest::LongImage;
using TableTest::Message;

// A short entry is one 8-byte k-mer word and two 4-byte counts, 16 bytes; from k = 32 a second
// word makes it 24.
TEST(LongCountTableFileTest, EntrySizeByK) {
    for (int32_t k = 1; k <= 63; ++k) {
        EXPECT_EQ(CountTableEntrySize(k), k <= 31 ? 16u : 24u) << k;
        EXPECT_EQ(HoldsLongEntries(k), k >= 32) << k;
    }
}

TEST(LongCountTableFileTest, RoundTripIsTheFixedLayout) {
    TableTest::TempDir dir;
    const std::string fn = dir.File("long.cbt");
    std::vector<LongCountTableEntry> entries;
    // Ascending by (high, low), equal highs among them so that low decides.
    for (uint64_t i = 0; i < 5000; ++i)
        entries.push_back({(i / 3) << 20, (i % 3) << 40 | i << 6, static_cast<uint32_t>(i % 13),
                           static_cast<uint32_t>(i * 7 % 5)});
    // A 63-mer takes 126 of the 128 bits, counted from the top, so the two lowest bits of low stay
    // 0.
    entries.push_back(
        {~uint64_t{0}, ~uint64_t{0} << 2, CommonCode::maxCount, CommonCode::maxCount}); // the largest 63-mer
    // The 5001 entries go out in blocks of 1, 0, 4096, 3 and the remaining 901, so block borders
    // must leave no trace in the file.
    EXPECT_EQ(TableTest::WriteInUnevenBlocks(fn, 63, entries), entries.size());
    EXPECT_EQ(TableTest::ReadBytes(fn), LongImage(63, entries));
    int32_t k = 0;
    EXPECT_EQ(TestSupport::ReadLongCountTableFile(fn, &k), entries);
    EXPECT_EQ(k, 63);
    CountTableReader reader(fn);
    EXPECT_TRUE(reader.LongEntries());
    EXPECT_EQ(reader.EntrySize(), 24u);
    EXPECT_EQ(reader.LongMerAt(4), entries[4].Mer());
    // The end is exclusive: entries 4998, 4999 and 5000 are selected, so Read returns 3 although
    // the buffer has room for 4.
    reader.SelectEntries(4998, 5001);
    LongCountTableEntry some[4];
    ASSERT_EQ(reader.Read(some, 4), 3u);
    EXPECT_EQ(some[2], entries.back());
}

TEST(LongCountTableFileTest, BlocksAtTheirPlaces) {
    TableTest::TempDir dir;
    std::vector<LongCountTableEntry> entries;
    for (uint64_t i = 0; i < 100; ++i)
        entries.push_back({i, ~i, 1, 2});
    std::string fn;
    {
        // A staging file is open for reading and writing, as block writing needs.
        CommonCode::BinaryWriter file(dir.File("blocks.XXXXXX"),
                                      CommonCode::BinaryWriter::Mode::CreateUnique);
        fn = file.FileName();
        CountTableWriter writer(file, 40);
        ASSERT_TRUE(writer.TakesBlocks());
        writer.BeginBlocks(entries.size());
        // Entry 60 belongs at byte 4 + 60 * 24 = 1444; the gap before it is filled by the next
        // call.
        writer.WriteLongBlock(60, entries.data() + 60, 40); // out of order: each at its place
        writer.WriteLongBlock(0, entries.data(), 60);
        writer.EndBlocks();
        EXPECT_EQ(writer.NoEntries(), 100u);
        file.Close();
    }
    EXPECT_EQ(TableTest::ReadBytes(fn), LongImage(40, entries));
}

// For every k, a file of whole entries of the width k gives reads; one of any other size is refused.
TEST(LongCountTableFileTest, WrongSizesAreRefusedForEveryK) {
    TableTest::TempDir dir;
    const std::string fn = dir.File("size.cbt");
    for (int32_t k = 1; k <= 63; ++k) {
        const size_t entry = k <= 31 ? 16 : 24;
        // The sizes include whole entries of the other width: 24 is one long entry but one and a
        // half short ones, 48 fits both widths and 40 neither.
        for (const size_t body : {size_t{0}, entry, 2 * entry, size_t{1}, size_t{8}, size_t{16}, size_t{24},
                                  size_t{40}, size_t{48}, 3 * entry - 1, 3 * entry + 1}) {
            std::vector<uint8_t> bytes;
            // After k, the values 1, 2, 3 go into the top byte of each entry's k-mer word: byte 7
            // of a short entry, byte 15 (the low word, high staying 0) of a long one.
            TableTest::PutLittleEndian(bytes, static_cast<uint32_t>(k), 4);
            // Ascending k-mers in whatever the body holds, so that only the size can be wrong.
            for (size_t i = 0; i < body; ++i)
                bytes.push_back(static_cast<uint8_t>(i % entry == (k <= 31 ? 7 : 15) ? i / entry + 1 : 0));
            TableTest::WriteBytes(fn, bytes);
            const bool whole = body % entry == 0;
            const std::string expected = whole ? "no error"
                                               : fn + ": count table size " + std::to_string(4 + body) +
                                                     " is not 4 plus a whole number of " +
                                                     std::to_string(entry) + "-byte entries";
            EXPECT_EQ(Message([&] {
                          CountTableReader reader(fn);
                          EXPECT_EQ(reader.NoEntries(), body / entry);
                      }),
                      expected)
                << "k " << k << " body " << body;
            // With ignorePartialEntry the same file opens and the tail is dropped: a body of 40
            // bytes holds 2 short entries, or 1 long one.
            CountTableReader partial(fn, {.ignorePartialEntry = true, .checkOrder = true});
            EXPECT_EQ(partial.NoEntries(), body / entry) << "k " << k << " body " << body;
        }
    }
}

TEST(LongCountTableFileTest, WidthAndOrderFaultsNameTheFile) {
    TableTest::TempDir dir;
    const std::string fn = dir.File("w.cbt");
    {
        CommonCode::BinaryWriter file(fn, CommonCode::BinaryWriter::Mode::Replace);
        CountTableWriter writer(file, 32);
        const CountTableEntry shortEntry{1, 1, 0};
        EXPECT_EQ(Message([&] { writer.Write(&shortEntry, 1); }),
                  fn + ": short entries given to a count table of long entries");
        // Equal highs: the low halves decide, and a repeat is refused.
        const std::vector<LongCountTableEntry> entries = {{5, 1, 1, 0}, {5, 2, 1, 0}, {5, 2, 1, 0}};
        EXPECT_EQ(Message([&] { writer.WriteLong(entries.data(), 3); }),
                  fn + ": count table entries out of order at entry 2");
        // Its high is smaller, so it sorts below the entries before it even with the largest low.
        // It comes in a call of its own, which makes the writer compare across blocks.
        const std::vector<LongCountTableEntry> below = {{4, ~uint64_t{0}, 1, 0}};
        // The refused block left nothing behind: its first two entries are accepted now, and the
        // next fault is again at entry 2.
        writer.WriteLong(entries.data(), 2);
        EXPECT_EQ(Message([&] { writer.WriteLong(below.data(), 1); }),
                  fn + ": count table entries out of order at entry 2");
        file.Close();
    }
    {
        CommonCode::BinaryWriter file(fn, CommonCode::BinaryWriter::Mode::Replace);
        CountTableWriter writer(file, 31);
        const LongCountTableEntry longEntry{1, 0, 1, 0};
        EXPECT_EQ(Message([&] { writer.WriteLong(&longEntry, 1); }),
                  fn + ": long entries given to a count table of short entries");
        file.Close();
    }
    // Written as raw bytes, since the writer would refuse this descending pair.
    TableTest::WriteBytes(fn, LongImage(50, {{1, 9, 1, 0}, {1, 8, 1, 0}}));
    CountTableReader reader(fn, {.checkOrder = true});
    CountTableEntry shortEntry;
    EXPECT_EQ(Message([&] { reader.Read(&shortEntry, 1); }),
              fn + ": count table of 50-mers read as short entries");
    LongCountTableEntry read[2];
    EXPECT_EQ(Message([&] { reader.Read(read, 2); }), fn + ": count table entries out of order at entry 1");
    // A sink that does not take long entries says so.
    struct ShortOnly : CountSink {
        void Write(const CountTableEntry*, size_t) override {}
    } shortOnly;
    // Only Write is overridden, so the call reaches the WriteLong that CountSink supplies, which
    // has to throw.
    EXPECT_NE(Message([&] { shortOnly.WriteLong(read, 1); }), "no error");
}

/*
 * Checks the plain count table format, a 4-byte k followed by 16-byte entries, through
 * CountTableWriter and CountTableReader. Files are compared with byte images from the test support
 * as well as read back, so an error shared by writer and reader would still show. The rest covers
 * refusals: bad headers and sizes on opening, entries out of order on writing, and the same on
 * reading when the check is asked for. Refusals are compared through Message, which turns what a
 * call throws into text.
 */
#include <gtest/gtest.h>

#include "common/CountTableSupport.h"
#include "platform/VarnokError.h"
#include "table/CountTableReader.h"
#include "table/CountTableWriter.h"
#include "table/TableTestSupport.h"

using namespace Varnok;

using TableTest::Image;
using TableTest::Message;

namespace {

// Gathers reads of at most block entries until one returns 0. A short read does not end the loop,
// and the reader is left at its end.
std::vector<CountTableEntry> ReadInBlocks(CountTableReader& reader, size_t block) {
    std::vector<CountTableEntry> all, some(block);
    while (const size_t n = reader.Read(some.data(), block))
        all.insert(all.end(), some.begin(), some.begin() + static_cast<std::ptrdiff_t>(n));
    return all;
}

} // namespace

TEST(CountTableFileTest, RoundTripThroughWriterAndReader) {
    TableTest::TempDir dir;
    const std::string fn = dir.File("t.cbt");
    // The number i fills the bits from 44 up and the scattered value only those below, so the
    // k-mers ascend with i whatever the product gives. The two lowest bits are cleared because a
    // left-aligned 31-mer uses 62 of the 64. Entry 0 has both counts at 0, which must survive too.
    std::vector<CountTableEntry> entries;
    // Ascending by the high bits, scattered below them.
    for (uint64_t i = 0; i < 10000; ++i)
        entries.push_back({i << 44 | ((i * 0x9E3779B97F4A7C15u) >> 24 & ~uint64_t{3}),
                           static_cast<uint32_t>(i % 11), static_cast<uint32_t>(i * 7 % 5)});
    entries.push_back(
        {~uint64_t{0} << 2, CommonCode::maxCount, CommonCode::maxCount}); // the largest 31-mer, saturated
    EXPECT_EQ(TableTest::WriteInUnevenBlocks(fn, 31, entries), entries.size());
    EXPECT_EQ(TableTest::ReadBytes(fn), Image(31, entries));
    // With 10001 entries, blocks of 7 leave a last read of 5, and a block of 20000 takes in the
    // whole table with room to spare.
    for (const size_t block : {size_t{1}, size_t{7}, size_t{4096}, size_t{20000}}) {
        CountTableReader reader(fn, {.checkOrder = true});
        EXPECT_EQ(reader.MerSize(), 31);
        EXPECT_EQ(reader.NoEntries(), entries.size());
        EXPECT_EQ(ReadInBlocks(reader, block), entries) << block;
        // Reading again after the end must give 0 once more instead of failing or starting over.
        CountTableEntry extra;
        EXPECT_EQ(reader.Read(&extra, 1), 0u);
    }
}

TEST(CountTableFileTest, EmptyTableIsTheHeaderAlone) {
    TableTest::TempDir dir;
    const std::string fn = dir.File("empty.cbt");
    {
        CommonCode::BinaryWriter file(fn, CommonCode::BinaryWriter::Mode::Replace);
        // No entry is written, so the header must reach the file without any call to Write, and
        // before the file is closed.
        CountTableWriter writer(file, 1);
        file.Close();
    }
    EXPECT_EQ(TableTest::ReadBytes(fn), (std::vector<uint8_t>{1, 0, 0, 0}));
    CountTableReader reader(fn);
    EXPECT_EQ(reader.MerSize(), 1);
    EXPECT_EQ(reader.NoEntries(), 0u);
    CountTableEntry entry;
    EXPECT_EQ(reader.Read(&entry, 1), 0u);
}

TEST(CountTableFileTest, BadHeaderOrSizeNamesTheFileAndTheCause) {
    TableTest::TempDir dir;
    const std::string fn = dir.File("bad.cbt");
    // One entry makes a file of 20 bytes, 4 for the header and 16 for the entry; the tails below
    // are added to that.
    const std::vector<uint8_t> oneEntry = Image(25, {{0x40, 1, 2}});
    auto withTail = [&](size_t tail) {
        std::vector<uint8_t> bytes = oneEntry;
        bytes.insert(bytes.end(), tail, 0x5A);
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string message; // after "fn: "; empty when the file reads
    };
    // Lengths 0 and 64 lie just outside the accepted range and 63 at its edge. A tail of 16 bytes
    // forms a second entry and is accepted, as only the size counts here and not what the bytes
    // hold.
    const Case cases[] = {
        {"empty", {}, "count table is shorter than its 4-byte header"},
        {"three bytes", {25, 0, 0}, "count table is shorter than its 4-byte header"},
        {"k 0", Image(0, {}), "count table header holds k-mer length 0, not 1 to 63"},
        {"k 64", Image(64, {}), "count table header holds k-mer length 64, not 1 to 63"},
        {"k negative", Image(-5, {}), "count table header holds k-mer length -5, not 1 to 63"},
        {"k 31", Image(31, {}), ""},
        {"k 63", Image(63, {}), ""},
        {"one byte over", withTail(1), "count table size 21 is not 4 plus a whole number of 16-byte entries"},
        {"fifteen over", withTail(15), "count table size 35 is not 4 plus a whole number of 16-byte entries"},
        {"header and a part",
         {25, 0, 0, 0, 9},
         "count table size 5 is not 4 plus a whole number of 16-byte entries"},
        {"whole entries", withTail(16), ""},
    };
    // Only the constructor runs, so each of these faults has to be found on opening, before any
    // entry is read.
    for (const Case& c : cases) {
        TableTest::WriteBytes(fn, c.bytes);
        const std::string expected = c.message.empty() ? "no error" : fn + ": " + c.message;
        EXPECT_EQ(Message([&] { CountTableReader reader(fn); }), expected) << c.name;
    }
    // Only the start of the message is compared, which leaves open whatever follows the cause.
    EXPECT_EQ(Message([&] {
                  CountTableReader reader(dir.File("missing.cbt"));
              }).rfind(dir.File("missing.cbt") + ": cannot open", 0),
              0u);
}

TEST(CountTableFileTest, PartialEntryCanBeIgnored) {
    TableTest::TempDir dir;
    const std::string fn = dir.File("tail.cbt");
    // The tails cover each size short of an entry, from 1 to 15 bytes; 16 would count as a third
    // entry.
    for (size_t tail = 1; tail < 16; ++tail) {
        std::vector<uint8_t> bytes = Image(25, {{0x40, 1, 2}, {0x80, 3, 4}});
        bytes.insert(bytes.end(), tail, 0x5A);
        TableTest::WriteBytes(fn, bytes);
        // Without this option the constructor refuses such a size. With it the entry count is
        // rounded down and the tail is not handed out.
        CountTableReader reader(fn, {.ignorePartialEntry = true});
        EXPECT_EQ(reader.NoEntries(), 2u) << tail;
        EXPECT_EQ(ReadInBlocks(reader, 16), (std::vector<CountTableEntry>{{0x40, 1, 2}, {0x80, 3, 4}}))
            << tail;
    }
}

TEST(CountTableFileTest, WriterRejectsEntriesOutOfOrder) {
    TableTest::TempDir dir;
    const std::string fn = dir.File("order.cbt");
    struct Case {
        const char* name;
        // Each inner vector is one call of Write, so a case fixes where the calls are cut.
        std::vector<std::vector<CountTableEntry>> blocks;
        std::string message; // empty when the table is accepted
    };
    // Entry numbers count from 0 over the whole table, not within a call: in 7, then 8 and 9, then
    // 10 and 3, the 3 is entry 4. An empty call in between must not make the writer forget the
    // last k-mer. The case of two zeros needs a writer that tells a last k-mer of 0 from having
    // none yet.
    const Case cases[] = {
        {"ascending", {{{1, 1, 0}, {2, 1, 0}}, {{3, 1, 0}}}, ""},
        {"equal in a block", {{{1, 1, 0}, {2, 1, 0}, {2, 1, 0}}}, "at entry 2"},
        {"descending in a block", {{{5, 1, 0}, {4, 1, 0}}}, "at entry 1"},
        {"equal across blocks", {{{1, 1, 0}, {2, 1, 0}}, {}, {{2, 1, 0}}}, "at entry 2"},
        {"descending across blocks",
         {{{7, 1, 0}}, {{8, 1, 0}, {9, 1, 0}}, {{10, 1, 0}, {3, 1, 0}}},
         "at entry 4"},
        {"below a first k-mer of 0", {{{0, 1, 0}}, {{0, 2, 0}}}, "at entry 1"},
    };
    for (const Case& c : cases) {
        CommonCode::BinaryWriter file(fn, CommonCode::BinaryWriter::Mode::Replace);
        // A new writer for each case, so no last k-mer carries over from the case before.
        CountTableWriter writer(file, 31);
        const std::string message = Message([&] {
            for (const auto& block : c.blocks)
                writer.Write(block.data(), block.size());
        });
        EXPECT_EQ(message,
                  c.message.empty() ? "no error" : fn + ": count table entries out of order " + c.message)
            << c.name;
    }
}

TEST(CountTableFileTest, WriterRejectsKOutsideTheRange) {
    TableTest::TempDir dir;
    const std::string fn = dir.File("k.cbt");
    // The two values next to the valid range and a negative one. The constructor itself must
    // throw, with the file's name in front of the message.
    for (const int32_t k : {0, 64, -1}) {
        CommonCode::BinaryWriter file(fn, CommonCode::BinaryWriter::Mode::Replace);
        EXPECT_EQ(Message([&] { CountTableWriter writer(file, k); }),
                  fn + ": count table k-mer length " + std::to_string(k) + " is not 1 to 63");
    }
}

TEST(CountTableFileTest, ReaderChecksTheOrderWhenAsked) {
    TableTest::TempDir dir;
    const std::string fn = dir.File("unordered.cbt");
    // Out of order across the reader's blocks (size 2) and within one.
    for (const auto& [mers, entryNo] : std::vector<std::pair<std::vector<uint64_t>, int>>{
             {{1, 2, 2, 5}, 2}, {{1, 2, 3, 5, 4}, 4}, {{9, 8}, 1}}) {
        // The shift by 8 keeps the order of the small numbers and leaves the two unused low bits
        // at zero. Read two at a time, the repeated 2 opens the second block and the final 4 the
        // third, so the reader must remember the last k-mer from one read to the next; 9 and 8
        // fall within one.
        std::vector<CountTableEntry> entries;
        for (uint64_t m : mers)
            entries.push_back({m << 8, 1, 0});
        TableTest::WriteBytes(fn, Image(31, entries));
        // Without the option the same file reads through, and its entries come back in the order
        // they were stored.
        CountTableReader unchecked(fn);
        EXPECT_EQ(ReadInBlocks(unchecked, 2), entries);
        CountTableReader checked(fn, {.checkOrder = true});
        EXPECT_EQ(Message([&] { ReadInBlocks(checked, 2); }),
                  fn + ": count table entries out of order at entry " + std::to_string(entryNo));
    }
}

TEST(CountTableFileTest, CountsAtAndNearTheCapRoundTrip) {
    TableTest::TempDir dir;
    const std::string fn = dir.File("big.cbt");
    // The k-mers ascend so that the writer accepts them. The high counts stand on either strand
    // and on both, next to a small pair which would show a count spilling into its neighbour.
    const std::vector<CountTableEntry> entries = {{1 << 8, CommonCode::maxCount, 0},
                                                  {2 << 8, 0, CommonCode::maxCount},
                                                  {3 << 8, 2147483646u, CommonCode::maxCount},
                                                  {4 << 8, 5, 6},
                                                  {5 << 8, CommonCode::maxCount, CommonCode::maxCount}};
    {
        CommonCode::BinaryWriter file(fn, CommonCode::BinaryWriter::Mode::Replace);
        CountTableWriter writer(file, 31);
        writer.Write(entries.data(), entries.size());
        EXPECT_EQ(writer.NoEntries(), entries.size());
        file.Close();
    }
    EXPECT_EQ(TableTest::ReadBytes(fn), Image(31, entries));
    EXPECT_EQ(TestSupport::ReadCountTableFile(fn), entries);
}

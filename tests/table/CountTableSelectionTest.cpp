/*
 * Checks how CountTableReader reaches parts of a table: a single k-mer by index, a selected range,
 * and the entries whose totals a text export keeps. WriteTable lays the file out by hand, without
 * the table writer, and makes each forward count one more than its entry's index, so a count read
 * back tells which entry it came from.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "table/CountTableReader.h"
#include "table/TableTestSupport.h"
#include "table/TextExport.h"
#include "platform/VarnokError.h"

using namespace Varnok;

namespace {

// A table of n entries, k-mer i being (3i + 1) << 20 with forward count i + 1, written byte for byte.
std::string WriteTable(const TableTest::TempDir& dir, uint32_t n) {
    const std::string fn = dir.File("t.cbt");
    std::ofstream out(fn, std::ios::binary);
    // A 22-mer takes 44 bits, so left-aligned in 64 bits it is shifted up by 20, as the k-mers
    // below are.
    const int32_t k = 22;
    out.write(reinterpret_cast<const char*>(&k), 4);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t mer = (uint64_t{3} * i + 1) << 20;
        const uint32_t counts[2] = {i + 1, 0};
        out.write(reinterpret_cast<const char*>(&mer), 8);
        out.write(reinterpret_cast<const char*>(counts), 8);
    }
    return fn;
}

} // namespace

TEST(CountTableSelectionTest, MerAtReadsAnyEntryWithoutMovingTheReads) {
    TableTest::TempDir dir;
    CountTableReader reader(WriteTable(dir, 1000), {.checkOrder = true}, 256);
    CountTableEntry first[3];
    ASSERT_EQ(reader.Read(first, 3), 3u);
    // Visits the last entry, the middle and entries already read, going back and forth.
    for (uint64_t i : {0u, 999u, 500u, 3u, 1u})
        EXPECT_EQ(reader.MerAt(i), (3 * i + 1) << 20) << i;
    CountTableEntry next;
    // Three entries were read before the lookups, so the next is entry 3 with forward count 4; any
    // other value means a lookup moved the position.
    ASSERT_EQ(reader.Read(&next, 1), 1u);
    EXPECT_EQ(next.forward, 4u);
    EXPECT_THROW(reader.MerAt(1000), CommonCode::VarnokError);
}

TEST(CountTableSelectionTest, SelectedEntriesAreReadAndNothingBeyond) {
    struct Case {
        uint64_t first, end;
    };
    // Empty selections at both ends of the table, single entries, and a range that starts and ends
    // inside.
    for (const Case c :
         {Case{0, 1000}, Case{0, 0}, Case{1000, 1000}, Case{17, 18}, Case{250, 901}, Case{999, 1000}}) {
        TableTest::TempDir dir;
        CountTableReader reader(WriteTable(dir, 1000), {.checkOrder = true}, 256);
        CountTableEntry skipped[5];
        // Moves the reader on first. The selection from 0 then has to go back, and the order check
        // must not hold the last k-mer read against it.
        reader.Read(skipped, 5);
        reader.SelectEntries(c.first, c.end);
        std::vector<CountTableEntry> all, some(7);
        while (const size_t n = reader.Read(some.data(), some.size()))
            all.insert(all.end(), some.begin(), some.begin() + static_cast<std::ptrdiff_t>(n));
        ASSERT_EQ(all.size(), c.end - c.first) << c.first << " " << c.end;
        for (size_t i = 0; i < all.size(); ++i)
            EXPECT_EQ(all[i].forward, c.first + i + 1);
    }
    TableTest::TempDir dir;
    CountTableReader reader(WriteTable(dir, 10));
    // An end before the start is refused, and so is an end one past the 10 entries.
    EXPECT_THROW(reader.SelectEntries(5, 4), CommonCode::VarnokError);
    EXPECT_THROW(reader.SelectEntries(0, 11), CommonCode::VarnokError);
}

TEST(CountTableSelectionTest, TextExportKeepsTotalsWithinTheBounds) {
    TableTest::TempDir dir;
    const std::string table = WriteTable(dir, 50);
    const std::string textFN = dir.File("t.txt");
    {
        CountTableReader reader(table);
        CommonCode::BinaryWriter text(textFN, CommonCode::BinaryWriter::Mode::Replace);
        // The totals run from 1 to 50 and both bounds are inclusive, so 10, 11 and 12 remain.
        TextExport::WriteExpandedMers(reader, text, TextFormat::tabSummed, 10, 12);
        text.Close();
    }
    std::ifstream in(textFN);
    std::vector<std::string> totals;
    // Each line gives two words, the k-mer and its total, and only the total is kept.
    for (std::string mer, total; in >> mer >> total;)
        totals.push_back(total);
    EXPECT_EQ(totals, (std::vector<std::string>{"10", "11", "12"}));
}

/*
 * Checks the text form of count tables against strings written out here. Export does the work for
 * most tests: it builds the table's bytes by hand, without CountTableWriter, opens them with
 * CountTableReader, runs TextExport::WriteExpandedMers into a second file and returns that file's
 * content. The cases cover the four layouts, short and long k-mers, a table of many records, and a
 * file too short for its header.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "common/BruteForceCounter.h"
#include "common/ReadSimulator.h"
#include "kmer/kMers.h"
#include "table/CountTableReader.h"
#include "table/TableTestSupport.h"
#include "table/TextExport.h"
#include "platform/VarnokError.h"

using namespace Varnok;

namespace {

// A table entry with its k-mer still as bases; first and second are the two counts in file order.
struct TableEntry {
    std::string mer;
    uint32_t first, second;
};

// Writes a count table by hand (header, 16-byte entries, or 24-byte ones from k = 32) plus trailing bytes,
// and exports it as text.
std::string Export(const TableTest::TempDir& dir, int32_t merSize, const std::vector<TableEntry>& entries,
                   TextFormat format, size_t trailingBytes = 0) {
    std::vector<uint8_t> bytes;
    TableTest::Put<int32_t>(bytes, merSize);
    for (const auto& e : entries) {
        // Up to 31 bases the k-mer is one packed word; above that it is two, the high one first,
        // as the reader expects of 24-byte entries.
        if (merSize <= 31) {
            TableTest::Put<uint64_t>(bytes, TestSupport::BruteForceCounter::Pack(e.mer));
        } else {
            const auto [high, low] = TestSupport::BruteForceCounter::PackHalves(e.mer);
            TableTest::Put<uint64_t>(bytes, high);
            TableTest::Put<uint64_t>(bytes, low);
        }
        TableTest::Put<uint32_t>(bytes, e.first);
        TableTest::Put<uint32_t>(bytes, e.second);
    }
    // Stands for a partial entry only while it is shorter than a whole one: at most 15 bytes for
    // short k-mers, 23 for long ones.
    for (size_t i = 0; i < trailingBytes; ++i)
        bytes.push_back(0x5A);
    const std::string cbtFN = dir.File("t.cbt"), textFN = dir.File("t.txt");
    TableTest::WriteBytes(cbtFN, bytes);
    // Without ignorePartialEntry the reader would refuse a table with trailing bytes.
    CountTableReader cbt(cbtFN, {.ignorePartialEntry = true});
    CommonCode::BinaryWriter text(textFN, CommonCode::BinaryWriter::Mode::Replace);
    TextExport::WriteExpandedMers(cbt, text, format);
    // Closed before the file is read back, so that the text still buffered is in it.
    text.Close();
    const auto out = TableTest::ReadBytes(textFN);
    return std::string(out.begin(), out.end());
}

} // namespace

TEST(TextExportTest, FourLayouts) {
    TableTest::TempDir dir;
    // The second entry adds up to 2147483659, which no longer fits a signed 32-bit number, so the
    // summed layouts show whether the sum is formed wide enough.
    const std::vector<TableEntry> entries = {{"AAACG", 3, 0}, {"GTTTT", 2147483647, 12}};
    struct Case {
        TextFormat format;
        std::string text;
    };
    const Case cases[] = {
        {TextFormat::tabPairs, "AAACG\t3\t0\nGTTTT\t2147483647\t12\n"},
        {TextFormat::tabSummed, "AAACG\t3\nGTTTT\t2147483659\n"},
        {TextFormat::faPairs, ">3 0\nAAACG\n>2147483647 12\nGTTTT\n"},
        {TextFormat::faSummed, ">3\nAAACG\n>2147483659\nGTTTT\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Export(dir, 5, entries, c.format), c.text) << static_cast<int>(c.format);
        // A trailing partial entry is not part of the table.
        EXPECT_EQ(Export(dir, 5, entries, c.format, 15), c.text) << static_cast<int>(c.format);
        // A table of only a header is valid and gives an empty text, with no heading line.
        EXPECT_EQ(Export(dir, 5, {}, c.format), "") << static_cast<int>(c.format);
    }
}

// Long k-mers, at both ends of their range, in every layout, a partial entry left out.
TEST(TextExportTest, LongMersInFourLayouts) {
    TableTest::TempDir dir;
    // A 32-mer just fills the 64 bits of the high word, a 33-mer is the first to reach into the
    // low one, and 63 is the largest k.
    for (const int32_t k : {32, 33, 63}) {
        const std::string a = std::string(static_cast<size_t>(k - 2), 'A') + "CG";
        const std::string g = "G" + std::string(static_cast<size_t>(k - 1), 'T');
        const std::vector<TableEntry> entries = {{a, 3, 0}, {g, 2147483647, 12}};
        struct Case {
            TextFormat format;
            std::string text;
        };
        const Case cases[] = {
            {TextFormat::tabPairs, a + "\t3\t0\n" + g + "\t2147483647\t12\n"},
            {TextFormat::tabSummed, a + "\t3\n" + g + "\t2147483659\n"},
            {TextFormat::faPairs, ">3 0\n" + a + "\n>2147483647 12\n" + g + "\n"},
            {TextFormat::faSummed, ">3\n" + a + "\n>2147483659\n" + g + "\n"},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(Export(dir, k, entries, c.format, 23), c.text)
                << k << " " << static_cast<int>(c.format);
        }
    }
}

TEST(TextExportTest, LargeTableStreamsThroughTheStagingBuffer) {
    TableTest::TempDir dir;
    TestSupport::ReadSimulator simulator(5);
    std::vector<TableEntry> entries;
    std::string expected;
    for (uint32_t i = 0; i < 20000; ++i) {
        // The k-mers are random and stay unsorted; the reader is not asked to check the order, and
        // the text must follow the order of the file.
        entries.push_back({simulator.RandomBases(25), i, i % 7});
        expected.append(">").append(std::to_string(i)).append(" ").append(std::to_string(i % 7)).append("\n");
        expected.append(entries.back().mer).append("\n");
    }
    // A record takes up to 35 bytes here, such as ">19999 0" and 25 bases with their line ends, so
    // the text comes to several hundred thousand bytes.
    EXPECT_EQ(Export(dir, 25, entries, TextFormat::faPairs, 9), expected);
    // The longest records too.
    for (auto& [mer, first, second] : entries)
        mer = simulator.RandomBases(63);
    std::sort(entries.begin(), entries.end(),
              [](const TableEntry& x, const TableEntry& y) { return x.mer < y.mer; });
    // Rebuilt after the sort, as the expected lines must follow the new order of the entries.
    expected.clear();
    for (const TableEntry& e : entries)
        expected.append(e.mer)
            .append("\t")
            .append(std::to_string(e.first))
            .append("\t")
            .append(std::to_string(e.second))
            .append("\n");
    EXPECT_EQ(Export(dir, 63, entries, TextFormat::tabPairs), expected);
}

TEST(TextExportTest, TableWithoutHeaderIsAnError) {
    TableTest::TempDir dir;
    const std::string cbtFN = dir.File("bad.cbt");
    // Two bytes, where the header alone takes four.
    TableTest::WriteBytes(cbtFN, {25, 0});
    CommonCode::BinaryWriter text(dir.File("t.txt"), CommonCode::BinaryWriter::Mode::Replace);
    // ignorePartialEntry forgives a cut entry but not a cut header, so an error is still due.
    // Opening and exporting are both inside, and either may raise it.
    EXPECT_THROW(
        {
            CountTableReader cbt(cbtFN, {.ignorePartialEntry = true});
            TextExport::WriteExpandedMers(cbt, text, TextFormat::tabPairs);
        },
        CommonCode::VarnokError);
}

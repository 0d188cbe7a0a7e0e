/*
 * Rows are held as a map from k-mer to (sample, count) cells and written through MatrixWriter; the
 * map's ascending keys give the row order the format needs. One test compares the resulting bytes,
 * one reads the rows back through MatrixReader by walking, by Find and by SelectRange, and one
 * alters a good file and expects the reader's exact message.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "table/MatrixReader.h"
#include "table/MatrixWriter.h"
#include "table/TableTestSupport.h"

// The matrix file: its bytes pinned against an image built here, rows written and read back for every
// width, sample count and k-mer word, lookups and ranges, and damage named.

namespace {

using namespace Varnok;
using TableTest::Put;

// Names and soft minimums run in step, one of each per sample, because the file stores them
// together as one record per sample.
MatrixHeader HeaderOf(int32_t k, size_t noSamples, bool presence) {
    MatrixHeader header;
    header.merSize = k;
    header.presence = presence;
    for (size_t s = 0; s < noSamples; ++s) {
        std::string name = "s"; // appended: g++ 12 warns falsely on "s" + std::to_string(s)
        name += std::to_string(s);
        header.names.push_back(name);
        header.softMins.push_back(1);
    }
    return header;
}

// Finish has to come after the last Add and before Close, as the index stands behind the rows in
// the file.
void Write(const std::string& fileName, const MatrixHeader& header,
           const std::map<MatrixMer, std::vector<MatrixCell>>& rows) {
    CommonCode::BinaryWriter file(fileName, CommonCode::BinaryWriter::Mode::Replace);
    MatrixWriter writer(file, header);
    for (const auto& [mer, cells] : rows)
        writer.Add(mer, cells.data(), cells.size());
    writer.Finish();
    file.Close();
}

TEST(MatrixFileTest, BytesArePinned) {
    const TableTest::TempDir dir;
    MatrixHeader header = HeaderOf(5, 2, false);
    header.names = {"a", "bc"};
    header.hardMin = 2;
    header.filters = MatrixHeader::softApplied;
    header.softMins = {3, 1};
    // The 10 bits of a 5-mer sit at the top of a 64-bit word, hence the shift by 64 - 10 = 54.
    const uint64_t first = uint64_t{0x1b} << 54, second = uint64_t{0x2c} << 54;
    Write(dir.File("m.kmx"), header, {{first, {{1, 7}}}, {second, {{0, 300}, {1, 2}}}});

    std::vector<uint8_t> image;
    for (char c : std::string("VARNOKMX"))
        image.push_back(static_cast<uint8_t>(c));
    for (uint32_t v : {1u, 5u})
        Put<uint32_t>(image, v);
    for (uint8_t v : {1, 0, 1, 0})
        image.push_back(v);
    for (uint32_t v : {2u, 0u, 1u, 2u, 4096u})
        Put<uint32_t>(image, v);
    // One record per sample: soft minimum, length of the name in two bytes, then the name without
    // a terminator.
    Put<uint32_t>(image, 3);
    Put<uint16_t>(image, 1);
    image.push_back('a');
    Put<uint32_t>(image, 1);
    Put<uint16_t>(image, 2);
    image.push_back('b');
    image.push_back('c');
    const uint64_t rowsAt = image.size();
    Put<uint64_t>(image, first);
    // Bytes per count, chosen for each row: 7 fits in one, while the 300 below needs two, and then
    // the 2 beside it takes two as well.
    image.push_back(1);   // width
    image.push_back(0x2); // sample 1 only
    image.push_back(7);
    Put<uint64_t>(image, second);
    image.push_back(2);
    image.push_back(0x3);
    Put<uint16_t>(image, 300);
    Put<uint16_t>(image, 2);
    // The index names the first row's k-mer and offset. The last 24 bytes are the number of rows,
    // the offset of the index and the closing mark, so the index can be found from the end of the
    // file.
    const uint64_t indexAt = image.size();
    Put<uint64_t>(image, first);
    Put<uint64_t>(image, rowsAt);
    Put<uint64_t>(image, 2);
    Put<uint64_t>(image, indexAt);
    for (char c : std::string("KMXINDEX"))
        image.push_back(static_cast<uint8_t>(c));
    EXPECT_EQ(TableTest::ReadBytes(dir.File("m.kmx")), image);
}

TEST(MatrixFileTest, RowsReadBackWithLookupsAndRanges) {
    const TableTest::TempDir dir;
    std::mt19937_64 rng(3);
    // The cases cover k-mers of one word (up to 31) and of two, bitmaps that end on a byte border
    // (8 samples) or just past it (9), and counts that fit one byte (200), need more than two
    // (70000) or need four (1u << 30).
    const struct {
        int32_t k;
        size_t noSamples, noRows;
        bool presence;
        uint32_t largest;
    } cases[] = {
        {5, 1, 300, false, 200},        {21, 9, 10000, false, 70000}, {31, 100, 9000, false, 1u << 30},
        {40, 8, 5000, false, 16777216}, {63, 2000, 300, false, 9},    {25, 13, 9000, true, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.noSamples);
        SCOPED_TRACE(c.k);
        const MatrixHeader header = HeaderOf(c.k, c.noSamples, c.presence);
        std::map<MatrixMer, std::vector<MatrixCell>> rows;
        const int bits = 2 * c.k;
        // Counts distinct k-mers: one drawn twice replaces its cells and adds no row. There are
        // 1024 different 5-mers, enough for 300 rows.
        while (rows.size() < c.noRows) {
            // Keeps 2k random bits, then moves them to the top of the word: for k = 40, 80 bits
            // are kept and shifted up by 48.
            MatrixMer mer = (static_cast<MatrixMer>(rng()) << 64 | rng()) >> (128 - bits);
            mer <<= (c.k <= 31 ? 64 : 128) - bits;
            std::vector<MatrixCell> cells;
            // Each sample is present with a chance of about one in three; the last is forced in
            // when the row is still empty, since a row with an empty bitmap counts as damaged.
            for (uint32_t s = 0; s < c.noSamples; ++s)
                if (rng() % 3 == 0 || (s + 1 == c.noSamples && cells.empty()))
                    cells.push_back({s, c.presence ? 1 : static_cast<uint32_t>(rng() % c.largest + 1)});
            rows[mer] = cells;
        }
        const std::string fileName = dir.File("rows.kmx");
        Write(fileName, header, rows);

        MatrixReader reader(fileName);
        EXPECT_EQ(reader.NoRows(), rows.size());
        EXPECT_EQ(reader.Header().names, header.names);
        auto expected = rows.begin();
        std::vector<MatrixCell> cells;
        while (reader.Next()) {
            // Stops before expected is dereferenced past the end if the reader gives too many
            // rows; the check after the loop catches too few.
            ASSERT_NE(expected, rows.end());
            EXPECT_EQ(reader.Mer(), expected->first);
            cells.clear();
            reader.Cells(0, cells);
            ASSERT_EQ(cells.size(), expected->second.size());
            for (size_t i = 0; i < cells.size(); ++i)
                EXPECT_TRUE(cells[i].column == expected->second[i].column &&
                            cells[i].count == expected->second[i].count);
            ++expected;
        }
        EXPECT_EQ(expected, rows.end());

        // Lookups: every 97th row, and the k-mer after each (absent unless it is the next row).
        std::vector<uint32_t> counts(c.noSamples);
        size_t n = 0;
        for (auto row = rows.begin(); row != rows.end(); ++row, ++n) {
            if (n % 97 != 0) continue;
            ASSERT_TRUE(reader.Find(row->first, counts.data()));
            for (const MatrixCell& cell : row->second)
                EXPECT_EQ(counts[cell.column], cell.count);
            // A k-mer here leaves at least its two lowest bits 0, so adding 1 gives a key that
            // falls between rows.
            const MatrixMer after = row->first + 1;
            EXPECT_EQ(reader.Find(after, counts.data()), rows.contains(after));
        }
        // A range from a middle k-mer to another.
        auto from = std::next(rows.begin(), static_cast<std::ptrdiff_t>(rows.size() / 3));
        auto to = std::next(rows.begin(), static_cast<std::ptrdiff_t>(2 * rows.size() / 3));
        // Starts a new walk after the first one ran to the end. The upper k-mer is excluded: with
        // 300 rows, rows 100 to 199 are given.
        reader.SelectRange(from->first, to->first);
        size_t inRange = 0;
        while (reader.Next())
            ++inRange;
        EXPECT_EQ(inRange, static_cast<size_t>(std::distance(from, to)));
    }
}

TEST(MatrixFileTest, DamageIsNamed) {
    const TableTest::TempDir dir;
    const std::string fileName = dir.File("good.kmx");
    std::map<MatrixMer, std::vector<MatrixCell>> rows;
    for (uint64_t r = 0; r < 5000; ++r)
        rows[MatrixMer{r} << 30] = {{0, static_cast<uint32_t>(r + 1)}};
    Write(fileName, HeaderOf(21, 1, false), rows);
    const std::vector<uint8_t> good = TableTest::ReadBytes(fileName);
    // The fixed part of the header is 40 bytes; the single sample adds its soft minimum (4), name
    // length (2) and the name "s0" (2).
    const size_t rowsAt = 40 + 4 + 2 + 2;
    const struct {
        const char* name;
        // Offsets into the first row: the k-mer is at 0 to 7 with its top byte last, the width at
        // 8, the bitmap at 9. Setting byte 7 to 0x7f lifts the first k-mer above the second.
        std::function<void(std::vector<uint8_t>&)> damage;
        std::string cause;
    } cases[] = {
        {"magic", [](auto& b) { b[0] = 'X'; }, "not a k-mer matrix (.kmx) file"},
        {"version", [](auto& b) { b[8] = 2; }, "matrix version 2, this program reads version 1"},
        {"k", [](auto& b) { b[12] = 64; }, "damaged matrix header"},
        {"cut", [](auto& b) { b.erase(b.end() - 3, b.end()); }, "matrix file cut short (no index at its end)"},
        {"header_cut", [](auto& b) { b.erase(b.begin() + 45, b.end()); }, "matrix header cut short"},
        {"rows_count", [](auto& b) { b[b.size() - 24] ^= 1; }, "damaged matrix index"},
        {"width", [=](auto& b) { b[rowsAt + 8] = 5; }, "damaged matrix row"},
        {"order", [=](auto& b) { b[rowsAt + 7] = 0x7f; }, "matrix rows out of order"},
        {"empty_bitmap", [=](auto& b) { b[rowsAt + 9] = 0; }, "damaged matrix row"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        const std::string damagedFN = dir.File("damaged.kmx");
        TableTest::WriteBytes(damagedFN, bytes);
        std::string expected = damagedFN;
        expected += ": ";
        expected += c.cause;
        // Opening and walking both belong to the action, so a fault is caught whether the header,
        // the index or a row shows it.
        EXPECT_EQ(TableTest::Message([&] {
                      MatrixReader reader(damagedFN);
                      while (reader.Next()) {
                      }
                  }),
                  expected);
    }
}

} // namespace

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "table/CountTableWriter.h"
#include "platform/BinaryFile.h"
#include "platform/FreshDir.h"
#include "platform/VarnokError.h"
#include "tools/MappedCountTable.h"
#include "tools/MappedTableOracle.h"

namespace {

using Varnok::CountTableEntry;

// How a case's k-mers spread over the k-mer space.
enum class Spread { uniform, clustered };

struct TableCase {
    const char* name;
    int32_t k;
    size_t noEntries; // at most this many: duplicates drawn are one entry
    Spread spread;
};

void PrintTo(const TableCase& c, std::ostream* os) {
    *os << c.name;
}

const TableCase tableCases[] = {
    {"Empty", 31, 0, Spread::uniform},
    {"OneEntry", 31, 1, Spread::uniform},
    {"K1AllFour", 1, 40, Spread::uniform},
    {"K2", 2, 10, Spread::uniform},
    {"SampleSpanLess", 31, 4095, Spread::uniform},
    {"SampleSpanMore", 31, 4097, Spread::uniform},
    {"ManySpans", 31, 200000, Spread::uniform},
    {"ManySpansK12", 12, 100000, Spread::uniform},
    {"Clustered", 31, 200000, Spread::clustered},
};

// A packed k-mer: k bases in the top 2k bits, the rest zero.
uint64_t RandomMer(std::mt19937_64& rng, int32_t k, Spread spread) {
    const int shift = 64 - 2 * k;
    uint64_t bits = rng() >> shift;
    // Clustered: most k-mers share their first 12 bases, a few are anywhere; interpolation meets dense runs
    // next to wide gaps.
    if (spread == Spread::clustered && rng() % 100 != 0)
        bits = (uint64_t{0x5a5a5a} << (2 * k - 24)) | (bits & ((uint64_t{1} << (2 * k - 24)) - 1));
    return bits << shift;
}

class MappedCountTableTest : public ::testing::TestWithParam<TableCase> {
protected:
    void SetUp() override {
        const TableCase& c = GetParam();
        std::mt19937_64 rng(c.noEntries * 31 + static_cast<uint64_t>(c.k));
        data.Fill(rng, c.k, c.noEntries, [&](std::mt19937_64& r) { return RandomMer(r, c.k, c.spread); });
        fileName = (dir / "table.cbt").string();
        CommonCode::BinaryWriter file(fileName, CommonCode::BinaryWriter::Mode::Replace);
        Varnok::CountTableWriter writer(file, c.k);
        for (const auto& [mer, counts] : data.oracle) {
            const CountTableEntry entry{mer, counts.first, counts.second};
            writer.Write(&entry, 1);
        }
        file.Close();
    }

    std::filesystem::path dir = TestSupport::FreshDir("mapped-table");
    TestSupport::RemoveAtEnd removeDir{dir};
    std::string fileName;
    MappedTableTest::TableAndQueries<uint64_t> data;
};

TEST_P(MappedCountTableTest, FindGivesTheOracleEntryOrNothing) {
    const Varnok::MappedCountTable table(fileName);
    MappedTableTest::ExpectFindGivesTheOracleEntryOrNothing(table, data, GetParam().k,
                                                            CountTableEntry{1, 2, 3});
}

TEST_P(MappedCountTableTest, BatchGivesEveryQueryItsEntryInQueryOrder) {
    const Varnok::MappedCountTable table(fileName);
    MappedTableTest::ExpectBatchGivesEveryQueryItsEntry(table, data, CountTableEntry{9, 9, 9});
}

INSTANTIATE_TEST_SUITE_P(Tables, MappedCountTableTest, ::testing::ValuesIn(tableCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MappedCountTableBatchTest, RepeatedQueriesAllGetTheirEntry) {
    const auto dir = TestSupport::FreshDir("mapped-repeat");
    const TestSupport::RemoveAtEnd removeDir{dir};
    const std::string fileName = (dir / "t.cbt").string();
    const std::vector<CountTableEntry> entries = {{0x1ull << 62, 5, 1}, {0x2ull << 62, 7, 0}};
    {
        CommonCode::BinaryWriter file(fileName, CommonCode::BinaryWriter::Mode::Replace);
        Varnok::CountTableWriter writer(file, 1);
        writer.Write(entries.data(), entries.size());
        file.Close();
    }
    const Varnok::MappedCountTable table(fileName);
    const std::vector<uint64_t> queries = {0x2ull << 62, 0, 0x1ull << 62, 0x2ull << 62, 0x3ull << 62, 0};
    std::vector<CountTableEntry> found(queries.size());
    Varnok::MappedCountTable::BatchScratch scratch;
    table.FindBatch(queries.data(), queries.size(), found.data(), scratch);
    const std::vector<CountTableEntry> expected = {entries[1],           {0, 0, 0}, entries[0], entries[1],
                                                   {0x3ull << 62, 0, 0}, {0, 0, 0}};
    EXPECT_EQ(found, expected);
}

struct BadFileCase {
    const char* name;
    std::string bytes;
    const char* message; // after "FILE: "
};

std::string Header(int32_t k) {
    return std::string(reinterpret_cast<const char*>(&k), 4);
}

// 4097 entries, ascending but for the last, which the second sample reads: below the first entry.
std::string SampledDisorder() {
    std::string bytes = Header(25);
    for (uint64_t e = 0; e <= 4096; ++e) {
        const CountTableEntry entry{(e == 4096 ? 1 : e + 5) << 14, 1, 0};
        bytes.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    }
    return bytes;
}

const BadFileCase badFileCases[] = {
    {"Empty", "", "count table is shorter than its 4-byte header"},
    {"ShortHeader", "\x19\x00", "count table is shorter than its 4-byte header"},
    {"KZero", Header(0), "count table header holds k-mer length 0, not 1 to 63"},
    {"K64", Header(64), "count table header holds k-mer length 64, not 1 to 63"},
    {"PartialEntry", Header(25) + std::string(16 + 9, '\0'),
     "count table size 29 is not 4 plus a whole number of 16-byte entries"},
    // The entry size follows k: a whole number of the other width's entries is no excuse.
    {"K31LongEntries", Header(31) + std::string(24, '\0'),
     "count table size 28 is not 4 plus a whole number of 16-byte entries"},
    {"K32ShortEntries", Header(32) + std::string(16, '\0'),
     "count table size 20 is not 4 plus a whole number of 24-byte entries"},
    {"K41ShortEntries", Header(41) + std::string(32, '\0'),
     "count table size 36 is not 4 plus a whole number of 24-byte entries"},
    {"K63PartialEntry", Header(63) + std::string(24 + 23, '\0'),
     "count table size 51 is not 4 plus a whole number of 24-byte entries"},
    {"KNegative", Header(-41), "count table header holds k-mer length -41, not 1 to 63"},
    {"SamplesOutOfOrder", SampledDisorder(), "count table entries out of order between entries 0 and 4096"},
};

void PrintTo(const BadFileCase& c, std::ostream* os) {
    *os << c.name;
}

class MappedCountTableBadFileTest : public ::testing::TestWithParam<BadFileCase> {};

// Both widths' mapped tables check the header and the size first, with the same messages.
TEST_P(MappedCountTableBadFileTest, OpeningNamesTheFileAndTheCause) {
    const auto dir = TestSupport::FreshDir("mapped-bad");
    const TestSupport::RemoveAtEnd removeDir{dir};
    const std::string fileName = (dir / "bad.cbt").string();
    std::ofstream(fileName, std::ios::binary) << GetParam().bytes;
    try {
        const Varnok::MappedCountTable table(fileName);
        FAIL() << "no error";
    } catch (const CommonCode::VarnokError& e) {
        EXPECT_EQ(std::string(e.what()), fileName + ": " + GetParam().message);
    }
    if (std::string(GetParam().name) == "SamplesOutOfOrder") return; // a good header of short entries
    try {
        const Varnok::LongMappedCountTable table(fileName);
        FAIL() << "no error";
    } catch (const CommonCode::VarnokError& e) {
        EXPECT_EQ(std::string(e.what()), fileName + ": " + GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, MappedCountTableBadFileTest, ::testing::ValuesIn(badFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MappedCountTableOpenTest, AMissingFileIsAnErrorNamingIt) {
    const auto dir = TestSupport::FreshDir("mapped-missing");
    const TestSupport::RemoveAtEnd removeDir{dir};
    const std::string fileName = (dir / "none.cbt").string();
    try {
        const Varnok::MappedCountTable table(fileName);
        FAIL() << "no error";
    } catch (const CommonCode::VarnokError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(fileName + ": cannot open", 0), 0u) << e.what();
    }
}

} // namespace

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "table/CountTableWriter.h"
#include "platform/BinaryFile.h"
#include "platform/FreshDir.h"
#include "platform/VarnokError.h"
#include "tools/MappedCountTable.h"
#include "tools/MappedTableOracle.h"

namespace {

using MappedTableTest::Wide;
using Varnok::LongCountTableEntry;

// How a case's k-mers spread: uniform over the whole space; clustered, most sharing their first 30 bases
// (one high word), so that interpolation works within the low word next to wide gaps; lowOnly, all but a
// few differing only in the low word's bases.
enum class Spread { uniform, clustered, lowOnly };

struct LongTableCase {
    const char* name;
    int32_t k;
    size_t noEntries; // at most this many: duplicates drawn are one entry
    Spread spread;
};

void PrintTo(const LongTableCase& c, std::ostream* os) {
    *os << c.name;
}

const LongTableCase longTableCases[] = {
    {"Empty", 41, 0, Spread::uniform},
    {"OneEntry", 63, 1, Spread::uniform},
    {"K32SampleSpanMore", 32, 4097, Spread::uniform},
    {"K41ManySpans", 41, 150000, Spread::uniform},
    {"K41Clustered", 41, 150000, Spread::clustered},
    {"K63ManySpans", 63, 100000, Spread::uniform},
    {"K63LowOnly", 63, 100000, Spread::lowOnly},
    {"K33LowOnly", 33, 3000, Spread::lowOnly},
};

// k bases in the top 2k bits of 128, the rest zero.
Wide RandomMer(std::mt19937_64& rng, int32_t k, Spread spread) {
    const int shift = 128 - 2 * k;
    Wide bits = ((static_cast<Wide>(rng()) << 64) | rng()) >> shift;
    const bool rare = rng() % 100 == 0;
    if (spread == Spread::clustered && !rare) {
        const int kept = 2 * k - 60; // the bits below the first 30 bases
        bits = (static_cast<Wide>(0x2a5a5a5a5a5a5a5ull) << kept) | (bits & ((Wide{1} << kept) - 1));
    } else if (spread == Spread::lowOnly && !rare) {
        const int kept = 2 * k - 64; // the bits of bases 33..k
        bits = (static_cast<Wide>(0x1234567890abcdefull) << kept) |
               (kept == 0 ? 0 : bits & ((Wide{1} << kept) - 1));
    }
    return bits << shift;
}

class LongMappedCountTableTest : public ::testing::TestWithParam<LongTableCase> {
protected:
    void SetUp() override {
        const LongTableCase& c = GetParam();
        std::mt19937_64 rng(c.noEntries * 7 + static_cast<uint64_t>(c.k));
        data.Fill(rng, c.k, c.noEntries, [&](std::mt19937_64& r) { return RandomMer(r, c.k, c.spread); });
        fileName = (dir / "table.cbt").string();
        // The file written here byte by byte, independently of the program's writer.
        std::ofstream out(fileName, std::ios::binary);
        out.write(reinterpret_cast<const char*>(&c.k), 4);
        for (const auto& [mer, counts] : data.oracle) {
            const uint64_t words[2] = {static_cast<uint64_t>(mer >> 64), static_cast<uint64_t>(mer)};
            const uint32_t pair[2] = {counts.first, counts.second};
            out.write(reinterpret_cast<const char*>(words), 16);
            out.write(reinterpret_cast<const char*>(pair), 8);
        }
    }

    std::filesystem::path dir = TestSupport::FreshDir("long-mapped-table");
    TestSupport::RemoveAtEnd removeDir{dir};
    std::string fileName;
    MappedTableTest::TableAndQueries<Wide> data;
};

TEST_P(LongMappedCountTableTest, FindGivesTheOracleEntryOrNothing) {
    const Varnok::LongMappedCountTable table(fileName);
    MappedTableTest::ExpectFindGivesTheOracleEntryOrNothing(table, data, GetParam().k,
                                                            LongCountTableEntry{1, 2, 3, 4});
}

TEST_P(LongMappedCountTableTest, BatchGivesEveryQueryItsEntryInQueryOrder) {
    const Varnok::LongMappedCountTable table(fileName);
    MappedTableTest::ExpectBatchGivesEveryQueryItsEntry(table, data, LongCountTableEntry{9, 9, 9, 9});
}

INSTANTIATE_TEST_SUITE_P(Tables, LongMappedCountTableTest, ::testing::ValuesIn(longTableCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A table of one width opened as the other is refused, naming the file, rather than read wrongly.
TEST(LongMappedCountTableOpenTest, TheOtherWidthIsRefused) {
    const auto dir = TestSupport::FreshDir("long-mapped-width");
    const TestSupport::RemoveAtEnd removeDir{dir};
    const std::string shortFN = (dir / "short.cbt").string(), longFN = (dir / "long.cbt").string();
    const int32_t shortK = 25, longK = 41;
    std::ofstream(shortFN, std::ios::binary).write(reinterpret_cast<const char*>(&shortK), 4);
    std::ofstream(longFN, std::ios::binary).write(reinterpret_cast<const char*>(&longK), 4);
    EXPECT_EQ(Varnok::LongMappedCountTable(longFN).NoEntries(), 0u);
    EXPECT_EQ(Varnok::MappedCountTable(shortFN).NoEntries(), 0u);
    try {
        const Varnok::LongMappedCountTable table(shortFN);
        FAIL() << "no error";
    } catch (const CommonCode::VarnokError& e) {
        EXPECT_EQ(std::string(e.what()),
                  shortFN + ": k-mer length 25 gives 16-byte entries, not the 24 this lookup reads");
    }
    EXPECT_THROW(Varnok::MappedCountTable{longFN}, CommonCode::VarnokError);
}

} // namespace

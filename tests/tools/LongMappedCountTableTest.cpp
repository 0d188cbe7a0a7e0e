#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "merge/CountTableWriter.h"
#include "platform/BinaryFile.h"
#include "platform/FreshDir.h"
#include "platform/VarnokError.h"
#include "tools/MappedCountTable.h"

namespace {

using Varnok::LongCountTableEntry;
using Wide = unsigned __int128;
using Oracle = std::map<Wide, std::pair<uint32_t, uint32_t>>;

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
        for (size_t i = 0; i < c.noEntries; ++i)
            oracle[RandomMer(rng, c.k, c.spread)] = {static_cast<uint32_t>(rng() % 1000 + 1),
                                                     static_cast<uint32_t>(rng() % 1000)};
        fileName = (dir / "table.cbt").string();
        {
            // The file written here byte by byte, independently of the program's writer.
            std::ofstream out(fileName, std::ios::binary);
            out.write(reinterpret_cast<const char*>(&c.k), 4);
            for (const auto& [mer, counts] : oracle) {
                const uint64_t words[2] = {static_cast<uint64_t>(mer >> 64), static_cast<uint64_t>(mer)};
                const uint32_t pair[2] = {counts.first, counts.second};
                out.write(reinterpret_cast<const char*>(words), 16);
                out.write(reinterpret_cast<const char*>(pair), 8);
            }
        }
        // Queries: every k-mer of the table, its neighbours in the k-mer space, and random ones.
        const Wide unit = Wide{1} << (128 - 2 * c.k);
        for (const auto& entry : oracle) {
            queries.push_back(entry.first);
            queries.push_back(entry.first + unit);
            queries.push_back(entry.first - unit);
        }
        for (int i = 0; i < 5000; ++i)
            queries.push_back(RandomMer(rng, c.k, c.spread));
        queries.push_back(0);
        queries.push_back(~Wide{0} << (128 - 2 * c.k));
        std::shuffle(queries.begin(), queries.end(), rng);
    }

    LongCountTableEntry Expected(Wide mer) const {
        const auto it = oracle.find(mer);
        const uint64_t high = static_cast<uint64_t>(mer >> 64), low = static_cast<uint64_t>(mer);
        return it == oracle.end() ? LongCountTableEntry{high, low, 0, 0}
                                  : LongCountTableEntry{high, low, it->second.first, it->second.second};
    }

    std::filesystem::path dir = TestSupport::FreshDir("long-mapped-table");
    TestSupport::RemoveAtEnd removeDir{dir};
    std::string fileName;
    Oracle oracle;
    std::vector<Wide> queries;
};

TEST_P(LongMappedCountTableTest, FindGivesTheOracleEntryOrNothing) {
    const Varnok::LongMappedCountTable table(fileName);
    EXPECT_EQ(table.MerSize(), GetParam().k);
    ASSERT_EQ(table.NoEntries(), oracle.size());
    for (Wide mer : queries) {
        LongCountTableEntry entry{1, 2, 3, 4};
        const bool found = table.Find(mer, entry);
        ASSERT_EQ(found, oracle.count(mer) == 1) << static_cast<uint64_t>(mer >> 64);
        if (found)
            ASSERT_EQ(entry, Expected(mer));
        else
            ASSERT_EQ(entry, (LongCountTableEntry{1, 2, 3, 4}))
                << "an absent k-mer leaves the entry as it was";
    }
}

TEST_P(LongMappedCountTableTest, BatchGivesEveryQueryItsEntryInQueryOrder) {
    const Varnok::LongMappedCountTable table(fileName);
    Varnok::LongMappedCountTable::BatchScratch scratch;
    for (size_t piece : {queries.size(), size_t{7}}) {
        for (size_t start = 0; start < queries.size(); start += piece) {
            const size_t n = std::min(piece, queries.size() - start);
            std::vector<LongCountTableEntry> found(n, LongCountTableEntry{9, 9, 9, 9});
            table.FindBatch(queries.data() + start, n, found.data(), scratch);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(found[i], Expected(queries[start + i])) << "query " << start + i;
        }
    }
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

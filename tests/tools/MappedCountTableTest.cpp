#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kmer/MerWord.h"
#include "platform/FreshDir.h"
#include "platform/VarnokError.h"
#include "tools/MappedCountTable.h"
#include "tools/MappedTableOracle.h"

namespace {

using MappedTableTest::Wide;
using Varnok::CountTableEntry;
using Varnok::LongCountTableEntry;

// How a case's k-mers spread over the k-mer space: uniform; clustered, most sharing their first bases (12
// for short k-mers, 30 for long ones: one high word), so that interpolation meets dense runs next to wide
// gaps; lowOnly (long k-mers), all but a few differing only in the low word's bases.
enum class Spread { uniform, clustered, lowOnly };

struct TableCase {
    const char* name;
    int32_t k;
    size_t noEntries; // at most this many: duplicates drawn are one entry
    Spread spread;
};

// What the tests of one entry width need: its mapped table, its k-mer word, its cases and their k-mers.
template <class Entry> struct Width;

template <> struct Width<CountTableEntry> {
    using Table = Varnok::MappedCountTable;
    using Mer = uint64_t;
    static constexpr int32_t otherK = 41; // a k of the other width
    static constexpr size_t entryBytes = 16;
    static constexpr uint64_t seedFactor = 31;
    static constexpr TableCase cases[] = {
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
    // k bases in the top 2k bits, the rest zero.
    static Mer RandomMer(std::mt19937_64& rng, int32_t k, Spread spread) {
        const int shift = 64 - 2 * k;
        uint64_t bits = rng() >> shift;
        if (spread == Spread::clustered && rng() % 100 != 0)
            bits = (uint64_t{0x5a5a5a} << (2 * k - 24)) | (bits & ((uint64_t{1} << (2 * k - 24)) - 1));
        return bits << shift;
    }
};

template <> struct Width<LongCountTableEntry> {
    using Table = Varnok::LongMappedCountTable;
    using Mer = Wide;
    static constexpr int32_t otherK = 25;
    static constexpr size_t entryBytes = 24;
    static constexpr uint64_t seedFactor = 7;
    static constexpr TableCase cases[] = {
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
    static Mer RandomMer(std::mt19937_64& rng, int32_t k, Spread spread) {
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
};

// A table file of k-mer length k holding entries, written here byte by byte, independently of the program's
// writer: the k-mer's 64-bit words high first, then its two counts.
template <class Entry>
void WriteTableBytes(const std::string& fileName, int32_t k,
                const std::map<typename Width<Entry>::Mer, std::pair<uint32_t, uint32_t>>& entries) {
    std::ofstream out(fileName, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&k), 4);
    for (const auto& [mer, counts] : entries) {
        if constexpr (std::is_same_v<Entry, LongCountTableEntry>) {
            const uint64_t high = static_cast<uint64_t>(mer >> 64);
            out.write(reinterpret_cast<const char*>(&high), 8);
        }
        const uint64_t low = static_cast<uint64_t>(mer);
        const uint32_t pair[2] = {counts.first, counts.second};
        out.write(reinterpret_cast<const char*>(&low), 8);
        out.write(reinterpret_cast<const char*>(pair), 8);
    }
}

// An entry of the width with every field set to value, to show what a lookup left untouched.
template <class Entry> Entry Filled(uint32_t value) {
    Entry entry;
    std::memset(&entry, 0, sizeof entry);
    entry.forward = entry.reverse = value;
    if constexpr (std::is_same_v<Entry, LongCountTableEntry>)
        entry.high = entry.low = value;
    else
        entry.mer = value;
    return entry;
}

template <class Entry> class MappedCountTableTest : public ::testing::Test {
protected:
    using Table = typename Width<Entry>::Table;
    using Mer = typename Width<Entry>::Mer;

    // The case's table, written to fileName, and its oracle and queries in data.
    void Make(const TableCase& c) {
        data = {};
        std::mt19937_64 rng(c.noEntries * Width<Entry>::seedFactor + static_cast<uint64_t>(c.k));
        data.Fill(rng, c.k, c.noEntries,
                  [&](std::mt19937_64& r) { return Width<Entry>::RandomMer(r, c.k, c.spread); });
        WriteTableBytes<Entry>(fileName, c.k, data.oracle);
    }

    std::filesystem::path dir = TestSupport::FreshDir("mapped-table");
    TestSupport::RemoveAtEnd removeDir{dir};
    std::string fileName = (dir / "table.cbt").string();
    MappedTableTest::TableAndQueries<Mer> data;
};

using EntryTypes = ::testing::Types<CountTableEntry, LongCountTableEntry>;
class EntryTypeNames {
public:
    template <class Entry> static std::string GetName(int) {
        return std::is_same_v<Entry, CountTableEntry> ? "Short" : "Long";
    }
};
TYPED_TEST_SUITE(MappedCountTableTest, EntryTypes, EntryTypeNames);

TYPED_TEST(MappedCountTableTest, FindGivesTheOracleEntryOrNothing) {
    for (const TableCase& c : Width<TypeParam>::cases) {
        SCOPED_TRACE(c.name);
        this->Make(c);
        const typename TestFixture::Table table(this->fileName);
        MappedTableTest::ExpectFindGivesTheOracleEntryOrNothing(table, this->data, c.k, Filled<TypeParam>(3));
    }
}

TYPED_TEST(MappedCountTableTest, BatchGivesEveryQueryItsEntryInQueryOrder) {
    for (const TableCase& c : Width<TypeParam>::cases) {
        SCOPED_TRACE(c.name);
        this->Make(c);
        const typename TestFixture::Table table(this->fileName);
        MappedTableTest::ExpectBatchGivesEveryQueryItsEntry(table, this->data, Filled<TypeParam>(9));
    }
}

// Queries repeated in a batch, absent ones among them, each get their own answer in their place.
TYPED_TEST(MappedCountTableTest, RepeatedQueriesAllGetTheirEntry) {
    using Mer = typename TestFixture::Mer;
    const int32_t k = CommonCode::MerWord<Mer>::minMerSize;
    const int top = 8 * static_cast<int>(sizeof(Mer)) - 2; // the first base's bits
    const Mer a = Mer{1} << top, b = Mer{2} << top, c = Mer{3} << top;
    this->data.oracle = {{a, {5, 1}}, {b, {7, 0}}};
    WriteTableBytes<TypeParam>(this->fileName, k, this->data.oracle);
    const typename TestFixture::Table table(this->fileName);
    const std::vector<Mer> queries = {b, 0, a, b, c, 0};
    std::vector<TypeParam> found(queries.size(), Filled<TypeParam>(9));
    typename TestFixture::Table::BatchScratch scratch;
    table.FindBatch(queries.data(), queries.size(), found.data(), scratch);
    for (size_t i = 0; i < queries.size(); ++i)
        EXPECT_EQ(found[i], this->data.Expected(queries[i])) << "query " << i;
}

// A table of the other width is refused, naming the file, rather than read wrongly.
TYPED_TEST(MappedCountTableTest, TheOtherWidthIsRefused) {
    const int32_t ownK = Width<TypeParam>::cases[0].k, otherK = Width<TypeParam>::otherK;
    const std::string ownFN = (this->dir / "own.cbt").string(), otherFN = (this->dir / "other.cbt").string();
    std::ofstream(ownFN, std::ios::binary).write(reinterpret_cast<const char*>(&ownK), 4);
    std::ofstream(otherFN, std::ios::binary).write(reinterpret_cast<const char*>(&otherK), 4);
    EXPECT_EQ(typename TestFixture::Table(ownFN).NoEntries(), 0u);
    const size_t ownBytes = Width<TypeParam>::entryBytes, otherBytes = 40 - ownBytes;
    try {
        const typename TestFixture::Table table(otherFN);
        FAIL() << "no error";
    } catch (const CommonCode::VarnokError& e) {
        EXPECT_EQ(std::string(e.what()), otherFN + ": k-mer length " + std::to_string(otherK) + " gives " +
                                             std::to_string(otherBytes) + "-byte entries, not the " +
                                             std::to_string(ownBytes) + " this lookup reads");
    }
}

TYPED_TEST(MappedCountTableTest, AMissingFileIsAnErrorNamingIt) {
    const std::string fileName = (this->dir / "none.cbt").string();
    try {
        const typename TestFixture::Table table(fileName);
        FAIL() << "no error";
    } catch (const CommonCode::VarnokError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(fileName + ": cannot open", 0), 0u) << e.what();
    }
}

struct BadFileCase {
    const char* name;
    std::string bytes;
    const char* message; // after "FILE: "
};

// The length is passed because the number's bytes can include zeros, which would end a C string.
// The header is the int32 in the machine's own byte order.
std::string Header(int32_t k) {
    return std::string(reinterpret_cast<const char*>(&k), 4);
}

// 4097 entries, ascending but for the last, which the second sample reads: below the first entry.
std::string SampledDisorder() {
    std::string bytes = Header(25);
    // k 25 leaves 14 low bits unused, hence the shift. Entries 0 to 4095 hold 5 to 4100 and entry
    // 4096 holds 1, so comparing entry 0 with entry 4096 shows the disorder.
    for (uint64_t e = 0; e <= 4096; ++e) {
        const CountTableEntry entry{(e == 4096 ? 1 : e + 5) << 14, 1, 0};
        bytes.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    }
    return bytes;
}

// The sizes quoted include the header: 25 bytes after it, one entry and 9 bytes more, give 29.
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
    // The temporary stream is destroyed at the end of this statement, so the file is complete
    // before it is opened below.
    std::ofstream(fileName, std::ios::binary) << GetParam().bytes;
    try {
        const Varnok::MappedCountTable table(fileName);
        FAIL() << "no error";
    } catch (const CommonCode::VarnokError& e) {
        EXPECT_EQ(std::string(e.what()), fileName + ": " + GetParam().message);
    }
    // The long table would refuse this file for its 16-byte entries, with another message.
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

} // namespace

#include <gtest/gtest.h>

#include <random>

#include "table/MatrixReader.h"
#include "tools/MatrixBuild.h"
#include "tools/MatrixPartition.h"
#include "tools/ToolsTestSupport.h"

// The cut of a matrix build's range into parts balanced by content, and the parts' join: the parts ascend
// and cover the range, hold about equal shares of the inputs' entries, and any cut gives the bytes of the
// build at once.

namespace {

using namespace ToolsTest;
using Varnok::MatrixBuild;
using Varnok::MatrixMer;
using Varnok::MatrixPartition;
using Varnok::MerBounds;
using Varnok::MerRange;

// A table's k-mer text as the matrix's word: a short k-mer's packed uint64 in the low bits.
MatrixMer Word(const std::string& mer, int k) {
    if (k > 31) return PackWide(mer);
    return static_cast<MatrixMer>(static_cast<uint64_t>(PackWide(mer) >> 64));
}

// "s3": names built by appending (g++ 12 warns falsely on "s" + std::to_string(t)).
std::string Name(const char* prefix, size_t t) {
    std::string name = prefix;
    name += std::to_string(t);
    return name;
}

void ExpectContiguous(const std::vector<MerBounds>& parts, const MerBounds& whole) {
    ASSERT_FALSE(parts.empty());
    EXPECT_EQ(parts.front().first, whole.first);
    EXPECT_EQ(parts.back().end, whole.end);
    for (size_t p = 0; p + 1 < parts.size(); ++p) {
        ASSERT_TRUE(parts[p].end.has_value());
        EXPECT_TRUE(parts[p].first < *parts[p].end);
        EXPECT_EQ(*parts[p].end, parts[p + 1].first);
    }
}

TEST(MatrixPartitionTest, CutsAtEqualSharesOfTheWeight) {
    using Sample = MatrixPartition::Sample;
    std::vector<Sample> even;
    for (uint64_t mer = 100; mer > 0; --mer) // in any order
        even.push_back({mer - 1, 5});
    const MerBounds all{0, std::nullopt}, some{10, MatrixMer(60)};
    const struct {
        const char* name;
        std::vector<Sample> samples;
        MerBounds whole;
        size_t noParts;
        std::vector<MerBounds> expected;
    } cases[] = {
        {"quarters", even, all, 4, {{0, MatrixMer(25)}, {25, MatrixMer(50)}, {50, MatrixMer(75)}, {75, {}}}},
        {"one part", even, all, 1, {all}},
        {"no samples", {}, some, 4, {some}},
        {"outside ignored",
         even,
         some,
         5,
         {{10, MatrixMer(20)},
          {20, MatrixMer(30)},
          {30, MatrixMer(40)},
          {40, MatrixMer(50)},
          {50, MatrixMer(60)}}},
        // A sample heavier than the shares it spans takes them all: no empty part after it.
        {"heavy", {{10, 100}, {20, 1}, {30, 1}}, all, 3, {{0, MatrixMer(20)}, {20, {}}}},
        // One k-mer's samples (of several inputs) stay in one part.
        {"one k-mer", {{7, 1}, {7, 1}, {7, 1}, {7, 1}}, all, 4, {all}},
        {"first at the bound", {{10, 1}, {11, 1}}, some, 2, {{10, MatrixMer(11)}, {11, MatrixMer(60)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<MerBounds> parts = MatrixPartition::Cut(c.samples, c.whole, c.noParts);
        EXPECT_EQ(parts, c.expected);
        ExpectContiguous(parts, c.whole);
    }
}

// Tables whose k-mers crowd the low half of the space (canonical) are cut at about equal numbers of
// entries, for the whole space and for a slice, by the tables' entries and by a matrix's index.
TEST(MatrixPartitionTest, PartsHoldEqualSharesOfTheEntries) {
    const WorkDir dir("matrix-partition");
    for (const int k : {21, 35}) {
        SCOPED_TRACE(k);
        std::mt19937_64 rng(k);
        std::vector<Table> tables;
        std::vector<Varnok::MatrixInput> inputs;
        for (size_t t = 0; t < 4; ++t) {
            // Skewed further: the first table holds four times the others' k-mers.
            tables.push_back(RandomTable(rng, k, t == 0 ? 40000 : 10000, true, 3));
            inputs.push_back({dir / (Name("s", t) + ".cbt"), Name("s", t), {}});
            WriteTable(inputs.back().fileName, k, tables.back());
        }
        const std::string matrixFN = dir / "all.kmx";
        MatrixBuild::Build(inputs, MatrixBuild::HeaderOf(inputs, {}), matrixFN, MerRange(), 1, 64, "");
        std::vector<MatrixMer> rows; // the matrix's rows' k-mers, ascending
        {
            Varnok::MatrixReader reader(matrixFN);
            while (reader.Next())
                rows.push_back(reader.Mer());
        }
        for (const MerRange range : {MerRange(), MerRange(1, 3)}) {
            SCOPED_TRACE(range.NoSlices());
            const MerBounds whole = MerBounds::Of(range, k);
            const auto inside = [&](MatrixMer mer, const MerBounds& bounds) {
                return bounds.first <= mer && (!bounds.end || mer < *bounds.end);
            };
            // By the tables: each part's entries, counted here.
            std::vector<MerBounds> parts = MatrixPartition::Balanced(inputs, whole, 8, 3);
            ASSERT_EQ(parts.size(), 8u);
            ExpectContiguous(parts, whole);
            std::vector<uint64_t> entries(parts.size(), 0);
            uint64_t total = 0;
            for (const Table& table : tables)
                for (const auto& [mer, pair] : table)
                    for (size_t p = 0; p < parts.size(); ++p)
                        if (inside(Word(mer, k), parts[p])) {
                            ++entries[p];
                            ++total;
                        }
            for (size_t p = 0; p < parts.size(); ++p)
                EXPECT_NEAR(double(entries[p]), double(total) / 8, double(total) / 8 * 0.05) << p;
            // By a matrix's index (a sample every 4096 rows): coarser, still about equal.
            parts = MatrixPartition::Balanced({{matrixFN, "", {}}}, whole, 4, 2);
            ASSERT_EQ(parts.size(), 4u);
            ExpectContiguous(parts, whole);
            std::vector<uint64_t> perPart(parts.size(), 0);
            uint64_t noRows = 0;
            for (const MatrixMer mer : rows)
                for (size_t p = 0; p < parts.size(); ++p)
                    if (inside(mer, parts[p])) {
                        ++perPart[p];
                        ++noRows;
                    }
            // Off by at most about one stretch of the index.
            for (size_t p = 0; p < parts.size(); ++p)
                EXPECT_NEAR(double(perPart[p]), double(noRows) / 4,
                            double(noRows) / 4 * 0.1 + Varnok::MatrixHeader::indexStride)
                    << p;
        }
    }
}

std::string Bytes(const std::string& fileName) {
    return E2e::ReadFile(fileName);
}

// Any number of threads, parts left empty, passes through intermediates, a slice, a matrix among the
// inputs: the bytes of the build at once, and nothing left beside the output.
TEST(MatrixPartitionTest, JoinedPartsAreTheBuildAtOnce) {
    const WorkDir dir("matrix-join");
    std::mt19937_64 rng(11);
    const int k = 25;
    std::vector<Varnok::MatrixInput> tables;
    for (size_t t = 0; t < 5; ++t) {
        // Table 4 is tiny, so that most parts hold none of its k-mers.
        const Table table = RandomTable(rng, k, t == 4 ? 3 : 6000, true, 300);
        tables.push_back({dir / (Name("t", t) + ".cbt"), Name("t", t), {}});
        WriteTable(tables.back().fileName, k, table);
    }
    const std::string oldFN = dir / "old.kmx";
    MatrixBuild::Build({tables[0], tables[1]}, MatrixBuild::HeaderOf({tables[0], tables[1]}, {}), oldFN,
                       MerRange(), 1, 64, "");
    const std::vector<Varnok::MatrixInput> added = {{oldFN, "", {}}, tables[2], tables[3], tables[4]};
    const std::vector<Varnok::MatrixInput> tiny = {tables[4]};
    const struct {
        const char* name;
        const std::vector<Varnok::MatrixInput>& inputs;
        MerRange range;
        size_t fanIn;
        int32_t threads;
    } cases[] = {
        {"two threads", tables, MerRange(), 64, 2},   {"many threads", tables, MerRange(), 64, 13},
        {"passes", tables, MerRange(), 2, 5},         {"slice", tables, MerRange(2, 3), 64, 4},
        {"a matrix added", added, MerRange(), 64, 6}, {"three rows", tiny, MerRange(), 64, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Varnok::MatrixHeader header = MatrixBuild::HeaderOf(c.inputs, {});
        const std::string oneFN = dir / "one.kmx", manyFN = dir / "many.kmx";
        MatrixBuild::Build(c.inputs, header, oneFN, c.range, 1, c.fanIn, "");
        const std::vector<std::string> before = Leftovers(dir);
        MatrixBuild::Build(c.inputs, header, manyFN, c.range, c.threads, c.fanIn, "");
        EXPECT_EQ(Bytes(manyFN), Bytes(oneFN));
        std::vector<std::string> after = Leftovers(dir);
        std::erase(after, "many.kmx");
        std::vector<std::string> expected = before;
        std::erase(expected, "many.kmx");
        EXPECT_EQ(after, expected);
        Varnok::MatrixReader reader(manyFN); // its index checked as it opens
        uint64_t rows = 0;
        while (reader.Next())
            ++rows;
        EXPECT_EQ(rows, reader.NoRows());
    }
}

} // namespace

/*
 * Runs union, intersect, subtract and filter on generated tables and compares each written table
 * with one worked out here by plain map look-ups. A case pairs a generator with a k, and AllParams
 * doubles it into a canonical and a non-canonical run. The test writes the generated tables to
 * numbered input files; then each check runs one verb, reads its output back, compares it and
 * removes it so that the next check can use the same name.
 */
#include "tools/ToolsTestSupport.h"

namespace {

using namespace ToolsTest;

using Pair = std::pair<uint64_t, uint64_t>;
using MakeTables = std::vector<Table> (*)(std::mt19937_64& rng, int k, bool canonical);

struct MergeCase {
    const char* name;
    int k;
    // Must return at least two tables, since the test body reads tables[1] and inputs[1] without a
    // check.
    MakeTables make;
};

std::vector<Table> TwoEmpty(std::mt19937_64&, int, bool) {
    return {{}, {}};
}
std::vector<Table> EmptyAndFull(std::mt19937_64& rng, int k, bool canonical) {
    return {{}, RandomTable(rng, k, 300, canonical, 50)};
}
std::vector<Table> OneEntryEach(std::mt19937_64& rng, int k, bool canonical) {
    Table a = RandomTable(rng, k, 1, canonical, 9);
    Table b = a;
    // Same k-mer as in a with its first count 3 higher, so min, max and first can be told from one
    // another. begin() needs the table to hold an entry.
    b.begin()->second.first += 3;
    return {a, b, RandomTable(rng, k, 1, canonical, 9)};
}
std::vector<Table> Disjoint(std::mt19937_64& rng, int k, bool canonical) {
    Table all = RandomTable(rng, k, 2000, canonical, 1000), a, b;
    // Entries go to a and b in turn, so the two share no key and an intersection is empty while a
    // subtraction removes nothing.
    bool toA = true;
    for (const auto& entry : all) {
        (toA ? a : b).insert(entry);
        toA = !toA;
    }
    return {a, b};
}
std::vector<Table> Identical(std::mt19937_64& rng, int k, bool canonical) {
    Table a = RandomTable(rng, k, 1500, canonical, 100);
    return {a, a, a};
}
// Many tables over a small space, so that most k-mers are in several but not all.
std::vector<Table> Overlapping(std::mt19937_64& rng, int k, bool canonical) {
    std::vector<Table> tables;
    for (int t = 0; t < 5; ++t)
        tables.push_back(RandomTable(rng, k, 200 + 60 * t, canonical, 20));
    return tables;
}
// Counts near the field's limit, so that sums saturate in one half or both.
std::vector<Table> Saturating(std::mt19937_64& rng, int k, bool canonical) {
    // b is copied before a is changed, so both keep the same keys and every entry of the union is
    // a sum.
    Table a = RandomTable(rng, k, 400, canonical, 10), b = a;
    int i = 0;
    for (auto& [mer, pair] : a) {
        // Leaves first at most 4 below maxField. Adding b's maxField / 2 + 7 then always passes
        // the limit. Entry 0 also gets a full second half when canonical, while entry 3 gets only
        // first, at maxField - 3.
        if (i % 3 == 0) pair.first = maxField - (i % 5);
        if (canonical && i % 2 == 0) pair.second = maxField;
        ++i;
    }
    for (auto& [mer, pair] : b)
        pair.first = maxField / 2 + 7;
    return {a, b};
}

// Param keeps pointers into this array, so it must outlive the tests. The names must stay distinct
// after ParamName has replaced their punctuation.
const MergeCase kMergeCases[] = {
    {"two empty tables", 25, TwoEmpty},
    {"an empty and a full table", 21, EmptyAndFull},
    {"one entry each", 31, OneEntryEach},
    {"disjoint", 25, Disjoint},
    {"identical", 17, Identical},
    {"overlapping five", 5, Overlapping},
    {"saturating", 25, Saturating},
    {"k 1, every k-mer", 1, Overlapping},
    {"k 31", 31, Overlapping},
    {"k 1, identical", 1, Identical},
    // Long k-mers: 24-byte entries ordered by (high, low).
    {"k 41", 41, Overlapping},
    {"k 41, disjoint", 41, Disjoint},
    {"k 41, saturating", 41, Saturating},
    {"k 32", 32, Overlapping},
    {"k 63, one entry each", 63, OneEntryEach},
    {"k 63", 63, Identical},
};

struct Param {
    const MergeCase* mergeCase;
    bool canonical;
};

// gtest takes only letters, digits and underscores in a test name, so "k 1, every k-mer" becomes
// k_1__every_k_mer_cbt. The test also names its work directory this way.
std::string ParamName(const testing::TestParamInfo<Param>& info) {
    std::string name = std::string(info.param.mergeCase->name) + (info.param.canonical ? " cbt" : " ncbt");
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

std::vector<Param> AllParams() {
    std::vector<Param> params;
    for (const MergeCase& c : kMergeCases)
        for (bool canonical : {true, false})
            params.push_back({&c, canonical});
    return params;
}

Table ExpectedUnion(const std::vector<Table>& tables) {
    Table result;
    // The right side of an assignment is evaluated first, so contains looks before result[mer]
    // adds the key, and a first occurrence is stored unchanged.
    for (const Table& table : tables)
        for (const auto& [mer, pair] : table)
            result[mer] = result.contains(mer) ? SaturatedSum(result[mer], pair) : pair;
    return result;
}

// A k-mer common to all tables must be in tables[0], so walking that one is enough. Min and max
// pick a whole pair by its Total, not each half apart, and a tie keeps the earlier table's pair.
// "first" matches none of the conditions and so leaves pairs[0].
Table ExpectedIntersect(const std::vector<Table>& tables, const std::string& counts) {
    Table result;
    for (const auto& [mer, firstPair] : tables[0]) {
        std::vector<Pair> pairs;
        for (const Table& table : tables)
            if (table.contains(mer)) pairs.push_back(table.at(mer));
        if (pairs.size() != tables.size()) continue;
        Pair chosen = pairs[0];
        for (size_t t = 1; t < pairs.size(); ++t) {
            if (counts == "sum") chosen = SaturatedSum(chosen, pairs[t]);
            if (counts == "min" && Total(pairs[t]) < Total(chosen)) chosen = pairs[t];
            if (counts == "max" && Total(pairs[t]) > Total(chosen)) chosen = pairs[t];
        }
        result[mer] = chosen;
    }
    return result;
}

Table ExpectedSubtract(const Table& a, const Table& b) {
    Table result;
    for (const auto& entry : a)
        if (!b.contains(entry.first)) result.insert(entry);
    return result;
}

class MergeVerbsTest : public testing::TestWithParam<Param> {};

TEST_P(MergeVerbsTest, VerbsGiveTheBruteForceTables) {
    const Param& param = GetParam();
    const int k = param.mergeCase->k;
    // The seed is fixed for each k, so a failing case fails again with the same tables.
    std::mt19937_64 rng(1234 + k);
    const std::vector<Table> tables = param.mergeCase->make(rng, k, param.canonical);
    WorkDir dir("merge-" + ParamName({param, 0}));
    const std::string suffix = param.canonical ? ".cbt" : ".ncbt";
    std::vector<std::string> inputs;
    for (size_t t = 0; t < tables.size(); ++t) {
        inputs.push_back(dir / ("in" + std::to_string(t) + suffix));
        WriteTable(inputs.back(), k, tables[t]);
    }
    // Takes args by value because it inserts OUT right after the verb: union -min 3 in0 becomes
    // union OUT -min 3 in0.
    auto check = [&](const std::string& what, std::vector<std::string> args, const Table& expected) {
        SCOPED_TRACE(what);
        const std::string out = dir / ("out" + suffix);
        args.insert(args.begin() + 1, out);
        const E2e::RunResult result = RunTools(args, dir);
        // ASSERT_EQ returns from the lambda alone, so the checks after a failed verb still run.
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(result.output, "");
        int headerK = 0;
        EXPECT_EQ(ReadTable(out, &headerK), expected);
        EXPECT_EQ(headerK, k);
        // Catches bytes missing or left over that reading the entries might not show; an empty
        // result must be exactly 4 bytes.
        EXPECT_EQ(fs::file_size(out), 4 + EntryBytes(k) * expected.size());
        // Without this the next verb would find its output in place and refuse to run without
        // --force.
        fs::remove(out);
    };
    auto withTables = [&](std::vector<std::string> args, size_t noTables) {
        args.insert(args.end(), inputs.begin(), inputs.begin() + static_cast<std::ptrdiff_t>(noTables));
        return args;
    };

    check("union", withTables({"union"}, tables.size()), ExpectedUnion(tables));
    check("union -min 3 -max 1000", withTables({"union", "-min", "3", "-max", "1000"}, tables.size()),
          KeepWithin(ExpectedUnion(tables), 3, 1000));
    check("union of one", withTables({"union"}, 1), tables[0]);
    // No --counts is given here: the default must equal min.
    check("intersect default", withTables({"intersect"}, tables.size()), ExpectedIntersect(tables, "min"));
    for (const std::string counts : {"min", "max", "sum", "first"})
        check("intersect --counts " + counts, withTables({"intersect", "--counts", counts}, tables.size()),
              ExpectedIntersect(tables, counts));
    check("intersect -min 2", withTables({"intersect", "-min", "2"}, tables.size()),
          KeepWithin(ExpectedIntersect(tables, "min"), 2, UINT64_MAX));
    check("subtract", withTables({"subtract"}, 2), ExpectedSubtract(tables[0], tables[1]));
    check("subtract reversed", {"subtract", inputs[1], inputs[0]}, ExpectedSubtract(tables[1], tables[0]));
    check("subtract -max 10", withTables({"subtract", "-max", "10"}, 2),
          KeepWithin(ExpectedSubtract(tables[0], tables[1]), 0, 10));
    check("filter -min 2 -max 50", {"filter", inputs[1], "-min", "2", "-max", "50"},
          KeepWithin(tables[1], 2, 50));
    check("filter -min 0", {"filter", inputs[1], "-min", "0"}, tables[1]);
    // Every output was removed by its check, so just the inputs may remain and no temporary file.
    EXPECT_EQ(Leftovers(dir).size(), tables.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeVerbsTest, testing::ValuesIn(AllParams()), ParamName);

} // namespace

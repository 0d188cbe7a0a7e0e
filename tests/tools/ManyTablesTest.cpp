#include "tools/ToolsTestSupport.h"

// More tables than the process may open at once are merged in passes of a bounded fan-in: the same table
// as one pass would give, nothing left behind.

namespace {

using namespace ToolsTest;

constexpr size_t kNoTables = 2000;

// Runs varnok-tools under a hard limit of 256 open descriptors.
E2e::RunResult RunLimited(std::vector<std::string> args, const WorkDir& dir) {
    args.insert(args.begin(), {"sh", "-c", "ulimit -n 256 && exec \"$0\" \"$@\"", VARNOK_TOOLS_BINARY});
    return E2e::Run(args, dir / "console.txt");
}

struct ManyTables {
    std::vector<Table> tables;
    std::vector<std::string> names;
};

// kNoTables small non-canonical tables of 7-mers: a few k-mers shared by all, the rest drawn from a small
// space so that most k-mers are in many tables; counts large enough in some for sums to saturate.
ManyTables Write(const WorkDir& dir) {
    std::mt19937_64 rng(29);
    const Table shared = RandomTable(rng, 7, 12, false, 40);
    ManyTables many;
    for (size_t t = 0; t < kNoTables; ++t) {
        Table table = RandomTable(rng, 7, 6, false, 20);
        for (const auto& [mer, pair] : shared)
            table[mer] = {pair.first + (t * 7919 + mer[0]) % 13, 0};
        if (t % 500 == 3) table[shared.begin()->first] = {maxField - 1, 0};
        std::string name = "t"; // appended: g++ 12 warns falsely on "t" + std::to_string(t)
        name += std::to_string(t);
        name += ".ncbt";
        many.names.push_back(dir / name);
        WriteTable(many.names.back(), 7, table);
        many.tables.push_back(std::move(table));
    }
    return many;
}

TEST(ManyTablesTest, UnionAndIntersectBeyondTheDescriptorLimit) {
    const WorkDir dir("many-tables");
    const ManyTables many = Write(dir);
    std::vector<std::string> before = Leftovers(dir);

    Table sum;
    std::map<std::string, size_t> held;
    for (const Table& table : many.tables)
        for (const auto& [mer, pair] : table) {
            sum[mer] = SaturatedSum(sum[mer], pair);
            ++held[mer];
        }
    Table inAll, smallest, largest, first;
    for (const auto& [mer, n] : held) {
        if (n != kNoTables) continue;
        inAll[mer] = sum[mer];
        first[mer] = many.tables.front().at(mer);
        smallest[mer] = largest[mer] = first[mer];
        for (const Table& table : many.tables) {
            const auto& pair = table.at(mer);
            if (Total(pair) < Total(smallest[mer])) smallest[mer] = pair;
            if (Total(pair) > Total(largest[mer])) largest[mer] = pair;
        }
    }
    ASSERT_EQ(inAll.size(), 12u);

    const struct {
        const char* name;
        std::vector<std::string> options;
        Table expected;
    } cases[] = {
        {"union", {"union"}, sum},
        {"union_min", {"union", "-min", "3000"}, KeepWithin(sum, 3000, UINT64_MAX)},
        {"intersect_min", {"intersect"}, smallest},
        {"intersect_max", {"intersect", "--counts", "max"}, largest},
        {"intersect_sum", {"intersect", "--counts", "sum", "-max", "60000"}, KeepWithin(inAll, 0, 60000)},
        {"intersect_first", {"intersect", "--counts", "first"}, first},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.options;
        args.push_back(dir / "out.ncbt");
        args.insert(args.end(), many.names.begin(), many.names.end());
        args.push_back("--force");
        const E2e::RunResult result = RunLimited(args, dir);
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(ReadTable(dir / "out.ncbt"), c.expected);
        std::vector<std::string> expected = before;
        expected.push_back("out.ncbt");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Leftovers(dir), expected);
    }
}

// The intermediates go in -tmp DIR when given; a bad table among many is found before anything is
// written.
TEST(ManyTablesTest, TemporaryDirectoryAndBadInputs) {
    const WorkDir dir("many-tables-tmp");
    const ManyTables many = Write(dir);
    std::filesystem::create_directory(dir.path / "scratch");
    std::vector<std::string> args = {"union", "-tmp", dir / "scratch", "-o", dir / "u.ncbt"};
    args.insert(args.end(), many.names.begin(), many.names.end());
    const E2e::RunResult result = RunLimited(args, dir);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(E2e::DirEntries(dir.path / "scratch").empty());

    WriteTable(dir / "k8.ncbt", 8, {{"ACGTACGT", {1, 0}}});
    args = {"union", dir / "v.ncbt"};
    args.insert(args.end(), many.names.begin(), many.names.end());
    args.push_back(dir / "k8.ncbt");
    const E2e::RunResult bad = RunLimited(args, dir);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.output,
              dir / "k8.ncbt" + ": k-mer length 8 differs from 7 in " + many.names.front() + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "v.ncbt"));
}

} // namespace

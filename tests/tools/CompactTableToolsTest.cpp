#include <filesystem>

#include "tools/ToolsTestSupport.h"

namespace {

using namespace ToolsTest;

struct CompactCase {
    int k;
    bool canonical;
};

const CompactCase kCases[] = {{25, true}, {25, false}, {31, true}, {41, true}, {41, false}, {63, true}};

class CompactTableToolsTest : public testing::TestWithParam<CompactCase> {};

// A verb's arguments: "@A" and "@B" are the input tables, "@O" the output table, "@Q" a file of k-mers.
struct VerbCase {
    const char* name;
    std::vector<std::string> args;
};

const VerbCase kVerbs[] = {
    {"dump", {"dump", "@A"}},
    {"dump summed in a range", {"dump", "@A", "-tf", "summed", "--range", "2/3"}},
    {"histo", {"histo", "@A"}},
    {"spectrum", {"spectrum", "@A"}},
    {"profile", {"profile", "@A"}},
    {"query", {"query", "@A", "-f", "@Q"}},
    {"union", {"union", "@O", "@A", "@B"}},
    {"union of a range", {"union", "@O", "@A", "@B", "--range", "1/4"}},
    {"intersect", {"intersect", "@O", "@A", "@B"}},
    {"subtract", {"subtract", "@O", "@A", "@B"}},
    {"filter", {"filter", "@O", "@A", "-min", "40", "-max", "250"}},
    {"filter of a range", {"filter", "@O", "@A", "-min", "2", "--range", "4/4"}},
};

// Tables converted to compact ones and back are the same bytes, and every verb gives on the compact tables
// the output it gives on the cbts: its text, and the table it writes (as a cbt, and as a compact table
// holding the same entries).
TEST_P(CompactTableToolsTest, EveryVerbReadsCompactTablesAsTheirCbts) {
    const CompactCase& c = GetParam();
    WorkDir dir("compact-" + CaseName(c.k, c.canonical));
    std::mt19937_64 rng(77 + c.k);
    const std::string suffix = c.canonical ? ".cbt" : ".ncbt";
    const Table a = RandomTable(rng, c.k, 3000, c.canonical, 300);
    Table b = RandomTable(rng, c.k, 2000, c.canonical, 3);
    for (auto it = a.begin(); it != a.end(); std::advance(it, 3)) b[it->first] = {7, c.canonical ? 1 : 0};
    b.begin()->second = {2147483647u, 0};
    WriteTable(dir / ("a" + suffix), c.k, a);
    WriteTable(dir / ("b" + suffix), c.k, b);
    {
        std::ofstream queries(dir / "q.txt");
        size_t n = 0;
        for (const auto& [mer, pair] : a)
            if (n++ % 5 == 0) queries << mer << "\n" << RandomMer(rng, c.k) << "\n";
    }
    auto tools = [&](const std::vector<std::string>& args) {
        const E2e::RunResult result = RunTools(args, dir);
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    };
    for (const std::string name : {"a", "b"}) {
        tools({"convert", dir / (name + suffix), dir / (name + suffix + "z")});
        tools({"convert", dir / (name + suffix + "z"), dir / ("back" + suffix), "--force"});
        EXPECT_TRUE(E2e::ReadFile(dir / ("back" + suffix)) == E2e::ReadFile(dir / (name + suffix))) << name;
        // Random k-mers leave little to gain at large k; at 25 they still fit in half the bytes.
        if (c.k <= 25) {
            EXPECT_LT(fs::file_size(dir / (name + suffix + "z")), fs::file_size(dir / (name + suffix)) / 2);
        }
    }
    for (const VerbCase& verb : kVerbs) {
        SCOPED_TRACE(verb.name);
        auto run = [&](const std::string& inputSuffix, const std::string& output) {
            std::vector<std::string> args;
            for (const std::string& arg : verb.args)
                args.push_back(arg == "@A"   ? dir / ("a" + inputSuffix)
                               : arg == "@B" ? dir / ("b" + inputSuffix)
                               : arg == "@Q" ? dir / "q.txt"
                               : arg == "@O" ? dir / output
                                             : arg);
            args.push_back("--force");
            return tools(args);
        };
        const std::string onCbt = run(suffix, "out" + suffix);
        EXPECT_EQ(run(suffix + "z", "out2" + suffix), onCbt);
        EXPECT_EQ(run(suffix + "z", "out3" + suffix + "z"), onCbt);
        if (std::find(verb.args.begin(), verb.args.end(), "@O") == verb.args.end()) continue;
        EXPECT_TRUE(E2e::ReadFile(dir / ("out2" + suffix)) == E2e::ReadFile(dir / ("out" + suffix)));
        tools({"convert", dir / ("out3" + suffix + "z"), dir / ("out4" + suffix), "--force"});
        EXPECT_TRUE(E2e::ReadFile(dir / ("out4" + suffix)) == E2e::ReadFile(dir / ("out" + suffix)));
    }
    EXPECT_NE(tools({"info", dir / ("a" + suffix + "z")}).find("compact count table"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompactTableToolsTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CompactCase>& info) {
                             return CaseName(info.param.k, info.param.canonical);
                         });

// A damaged compact table is refused by a verb with one line naming the file and the block.
TEST(CompactTableToolsDamageTest, ADamagedBlockIsRefusedInOneLine) {
    WorkDir dir("compact-damage");
    std::mt19937_64 rng(3);
    WriteTable(dir / "a.cbt", 25, RandomTable(rng, 25, 2000, true, 50));
    ASSERT_EQ(RunTools({"convert", dir / "a.cbt", dir / "a.cbtz"}, dir).status, 0);
    std::string bytes = E2e::ReadFile(dir / "a.cbtz");
    bytes[200] = static_cast<char>(bytes[200] ^ 0x40);
    std::ofstream(dir / "bad.cbtz", std::ios::binary) << bytes;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"dump", dir / "bad.cbtz"}, {"union", dir / "u.cbt", dir / "bad.cbtz"},
          {"histo", dir / "bad.cbtz"}}) {
        const E2e::RunResult result = RunTools(args, dir);
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(E2e::Lines(result.output).size(), 1u) << result.output;
        EXPECT_NE(result.output.find(dir / "bad.cbtz" + ": compact table block 0: checksum wrong"), std::string::npos)
            << result.output;
    }
}

} // namespace

namespace {

// The counter's -compact table holds the entries of its cbt: converted back, it is the cbt byte for byte,
// and the text export read from it is the same.
TEST(CompactCounterOutputTest, CompactRunGivesTheCbtsEntries) {
    struct RunCase {
        int k;
        bool canonical;
    };
    for (const RunCase& c : {RunCase{25, true}, RunCase{41, false}, RunCase{63, true}}) {
        SCOPED_TRACE(CaseName(c.k, c.canonical));
        WorkDir dir("compact-run-" + CaseName(c.k, c.canonical));
        std::mt19937_64 rng(c.k);
        std::string genome;
        for (int b = 0; b < 5000; ++b) genome += "ACGT"[rng() % 4];
        std::vector<std::string> reads;
        for (int r = 0; r < 3000; ++r) {
            std::string read = genome.substr(rng() % (genome.size() - 150), 150);
            if (r % 3 == 0) read[rng() % read.size()] = "ACGT"[rng() % 4];
            reads.push_back(read);
        }
        E2e::WriteText(dir / "r.fq", E2e::FastqText(reads));
        std::vector<std::string> common = {"r.fq", "-k", std::to_string(c.k), "-t", "4"};
        if (!c.canonical) common.push_back("-noncanonical");
        auto count = [&](const std::string& out, std::vector<std::string> extra) {
            std::vector<std::string> args = {dir / out};
            args.insert(args.end(), common.begin(), common.end());
            args[1] = dir / "r.fq";
            args.insert(args.end(), extra.begin(), extra.end());
            const E2e::RunResult result = E2e::RunVarnok(args, dir);
            ASSERT_EQ(result.status, 0) << result.output;
        };
        count("plain", {"-text", dir / "plain.txt"});
        count("small", {"-compact", "-text", dir / "small.txt"});
        const std::string suffix = c.canonical ? ".cbt" : ".ncbt";
        const std::string plain = dir / ("plain_" + std::to_string(c.k) + suffix);
        const std::string small = dir / ("small_" + std::to_string(c.k) + suffix + "z");
        ASSERT_TRUE(fs::exists(small));
        EXPECT_FALSE(fs::exists(dir / ("small_" + std::to_string(c.k) + suffix)));
        ASSERT_EQ(RunTools({"convert", small, dir / ("back" + suffix)}, dir).status, 0);
        EXPECT_TRUE(E2e::ReadFile(dir / ("back" + suffix)) == E2e::ReadFile(plain));
        EXPECT_TRUE(E2e::ReadFile(dir / "small.txt") == E2e::ReadFile(dir / "plain.txt"));
        // A few thousand k-mers of 63 bases are far apart in their 126 bits: their gaps take most of them.
        if (c.k <= 41) {
            EXPECT_LT(fs::file_size(small), fs::file_size(plain) / 2);
        }
    }
}

} // namespace

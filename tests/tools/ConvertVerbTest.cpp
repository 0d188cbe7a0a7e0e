#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tools/ToolsTestSupport.h"

namespace {

using namespace ToolsTest;

bool HaveKmcTools() {
    return std::system("command -v kmc_tools >/dev/null 2>&1") == 0;
}

std::string SortedLines(const std::string& text) {
    std::vector<std::string> lines = E2e::Lines(text);
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& line : lines) sorted += line + "\n";
    return sorted;
}

struct ConvertCase {
    int k;
    bool canonical;
};

const ConvertCase kConvertCases[] = {{25, true}, {25, false}, {31, true}, {32, false},
                              {41, true}, {41, false}, {63, true}, {63, false}};

class ConvertVerbTest : public testing::TestWithParam<ConvertCase> {};

// The counter's table converted to KFF is read by kmc_tools as the same k-mers and totals, and by the tools
// as the table of those totals; converted back to a count table it is that table byte for byte, and a count
// table converted to its own format is itself.
TEST_P(ConvertVerbTest, KffOfATableHoldsItsTotals) {
    const ConvertCase& c = GetParam();
    WorkDir dir("convert-" + CaseName(c.k, c.canonical));
    std::mt19937_64 rng(31 + c.k);
    // Counts up to 300 take more than one byte; the largest count stays whole.
    Table table = RandomTable(rng, c.k, 700, c.canonical, 300);
    table.begin()->second = {c.canonical ? 2147483000u : 2147483647u, c.canonical ? 647u : 0u};
    const std::string suffix = c.canonical ? ".cbt" : ".ncbt";
    const std::string cbt = dir / ("t" + suffix), kff = dir / "t.kff";
    WriteTable(cbt, c.k, table);
    auto tools = [&](const std::vector<std::string>& args) {
        const E2e::RunResult result = RunTools(args, dir);
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    };
    tools({"convert", cbt, kff});
    const std::string summed = tools({"dump", cbt, "-tf", "summed"});
    EXPECT_EQ(tools({"dump", kff, "-tf", "summed"}), summed);
    EXPECT_NE(tools({"info", kff}).find(std::string(c.canonical ? "\tcanonical\t" : "\tnon-canonical\t")),
              std::string::npos);

    Table totals;
    for (const auto& [mer, pair] : table) totals[mer] = {std::min<uint64_t>(Total(pair), 2147483647u), 0};
    const std::string back = dir / ("back" + suffix), same = dir / ("same" + suffix);
    tools({"convert", kff, back});
    EXPECT_EQ(ReadTable(back), totals);
    tools({"convert", cbt, same});
    EXPECT_EQ(E2e::ReadFile(same), E2e::ReadFile(cbt));

    if (!HaveKmcTools()) GTEST_SKIP() << "kmc_tools is not installed (scripts/install-deps installs it)";
    const E2e::RunResult peer =
        E2e::Run({"kmc_tools", "transform", kff, "dump", dir / "peer.txt"}, dir / "peer-console.txt");
    ASSERT_EQ(peer.status, 0) << peer.output;
    EXPECT_EQ(SortedLines(E2e::ReadFile(dir / "peer.txt")), summed);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConvertVerbTest, testing::ValuesIn(kConvertCases),
                         [](const testing::TestParamInfo<ConvertCase>& info) {
                             return CaseName(info.param.k, info.param.canonical);
                         });

// The output is named second and must say its format; an existing one is replaced only with --force.
TEST(ConvertVerbRulesTest, OutputNamesAreChecked) {
    WorkDir dir("convert-rules");
    std::mt19937_64 rng(5);
    WriteTable(dir / "t.cbt", 21, RandomTable(rng, 21, 50, true, 9));
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"convert", dir / "t.cbt", dir / "t.ncbt"}, dir / "t.ncbt: the output of canonical tables must end in .cbt"},
        {{"convert", dir / "t.cbt", dir / "t.cbt"}, dir / "t.cbt exists: give --force to replace it"},
        {{"convert", dir / "t.cbt"}, "varnok-tools convert: needs IN and OUT (see --help)"},
    };
    for (const auto& c : cases) {
        const E2e::RunResult result = RunTools(c.args, dir);
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    }
}

} // namespace

#include "tools/ToolsTestSupport.h"

namespace {

using namespace ToolsTest;
using Pair = std::pair<uint64_t, uint64_t>;

// The text export of a table in a layout, computed here from the test's own table.
std::string ExpectedText(const Table& table, const std::string& layout, uint64_t minTotal = 0) {
    std::string text;
    for (const auto& [mer, pair] : table) {
        if (Total(pair) < minTotal) continue;
        const std::string forward = std::to_string(pair.first), reverse = std::to_string(pair.second);
        const std::string total = std::to_string(Total(pair));
        if (layout == "pairs") text += mer + "\t" + forward + "\t" + reverse + "\n";
        if (layout == "summed") text += mer + "\t" + total + "\n";
        if (layout == "fapairs") text += ">" + forward + " " + reverse + "\n" + mer + "\n";
        if (layout == "fasummed") text += ">" + total + "\n" + mer + "\n";
    }
    return text;
}

// The table's counts on other k-mers: the same histogram whatever k.
Table SameCounts(std::mt19937_64& rng, const Table& table, int k, bool canonical) {
    Table other = RandomTable(rng, k, table.size(), canonical, 1);
    auto pair = table.begin();
    for (auto& [mer, counts] : other)
        counts = (pair++)->second;
    return other;
}

struct LongVerbCase {
    int k;
    bool canonical;
};

const LongVerbCase kLongVerbCases[] = {{25, true}, {41, true}, {41, false}, {32, true}, {63, false}};

class LongTableVerbsTest : public testing::TestWithParam<LongVerbCase> {};

// dump gives the text of the table in every layout (k 25 pins the layouts to today's), histo and spectrum
// of a long table equal those of a short table holding the same counts.
TEST_P(LongTableVerbsTest, DumpHistoAndSpectrumOfTheTable) {
    const LongVerbCase& c = GetParam();
    WorkDir dir("long-verbs-" + CaseName(c.k, c.canonical));
    std::mt19937_64 rng(777 + c.k);
    const std::string suffix = c.canonical ? ".cbt" : ".ncbt";
    // A spread of counts: many low, a peak near 30, a few above the histogram's last row.
    Table table = RandomTable(rng, c.k, 6000, c.canonical, 1);
    ASSERT_EQ(table.size(), 6000u);
    size_t i = 0;
    for (auto& [mer, pair] : table) {
        const uint64_t total = i % 50 == 0 ? 12000 + i : i % 3 == 0 ? 1 + i % 4 : 25 + i % 11;
        pair = c.canonical ? Pair(total / 2 + 1, total - total / 2 - 1) : Pair(total, 0);
        if (total == 1) pair = {1, 0};
        ++i;
    }
    const std::string tableFN = dir / ("t" + suffix);
    WriteTable(tableFN, c.k, table);
    auto tools = [&](const std::vector<std::string>& args) {
        const E2e::RunResult result = RunTools(args, dir);
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    };
    for (const std::string layout : {"pairs", "summed", "fapairs", "fasummed"}) {
        SCOPED_TRACE(layout);
        EXPECT_EQ(tools({"dump", tableFN, "-tf", layout}), ExpectedText(table, layout));
    }
    tools({"dump", tableFN, "-min", "20", "-tf", "summed", "-o", dir / "min20.txt"});
    EXPECT_EQ(E2e::ReadFile(dir / "min20.txt"), ExpectedText(table, "summed", 20));

    const std::string shortFN = dir / ("short" + suffix);
    WriteTable(shortFN, 21, SameCounts(rng, table, 21, c.canonical));
    const std::string histo = tools({"histo", tableFN});
    EXPECT_EQ(histo, tools({"histo", shortFN}));
    std::map<uint64_t, uint64_t> noMers; // total to k-mers, from the table
    for (const auto& [mer, pair] : table)
        ++noMers[Total(pair)];
    for (const auto& [total, n] : noMers) {
        if (total > 10000) continue;
        // Built by appending: g++ 12 warns falsely on a literal + std::string here.
        std::string row = "\n";
        row += std::to_string(total);
        row += "\t";
        row += std::to_string(n);
        row += "\n";
        EXPECT_NE(("\n" + histo).find(row), std::string::npos) << total;
    }
    EXPECT_EQ(tools({"spectrum", tableFN}), tools({"spectrum", shortFN}));
    // The filter's table of the same k-mers, written by the tools' own writer, reads back the same.
    tools({"filter", dir / ("f" + suffix), tableFN, "-min", "0"});
    EXPECT_EQ(E2e::ReadFile(dir / ("f" + suffix)), E2e::ReadFile(tableFN));
}

INSTANTIATE_TEST_SUITE_P(Cases, LongTableVerbsTest, testing::ValuesIn(kLongVerbCases),
                         [](const testing::TestParamInfo<LongVerbCase>& info) {
                             return CaseName(info.param.k, info.param.canonical);
                         });

} // namespace

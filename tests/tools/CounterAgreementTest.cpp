#include <sstream>

#include "tools/ToolsTestSupport.h"

namespace {

using namespace ToolsTest;

struct AgreementCase {
    int k;
    bool canonical;
};

const AgreementCase kAgreementCases[] = {{25, true}, {17, false}, {31, true}, {1, false}, {2, true},
                                {41, true}, {41, false}, {32, true}, {63, false}};

class CounterAgreementTest : public testing::TestWithParam<AgreementCase> {};

// Two runs of the counter over two halves of the reads, joined by union, give the table of one run over
// both, byte for byte; dump gives the counter's -text in every layout and with -min, histo its -histo.
TEST_P(CounterAgreementTest, ToolsAgreeWithTheCounter) {
    const AgreementCase& c = GetParam();
    WorkDir dir("agree-" + std::to_string(c.k) + (c.canonical ? "c" : "n"));
    TestSupport::ReadSimulator sim(4242 + c.k);
    const std::string genome = sim.RandomBases(6000);
    const auto reads = E2e::SimulatedReads(sim, genome, 600, 120);
    const std::vector<std::string> first(reads.begin(), reads.begin() + 300),
        second(reads.begin() + 300, reads.end());
    E2e::WriteText(dir / "a.fq", E2e::FastqText(first));
    E2e::WriteText(dir / "b.fq", E2e::FastqText(second));
    E2e::WriteText(dir / "all.fq", E2e::FastqText(first) + E2e::FastqText(second));
    const std::string suffix = c.canonical ? ".cbt" : ".ncbt";
    const std::string k = std::to_string(c.k);
    auto count = [&](const std::string& base, const std::string& reads, std::vector<std::string> extra) {
        std::vector<std::string> args = {dir / base, dir / reads, "-k", k, "-t", "2"};
        if (!c.canonical) args.push_back("-noncanonical");
        args.insert(args.end(), extra.begin(), extra.end());
        const E2e::RunResult result = E2e::RunVarnok(args, dir);
        ASSERT_EQ(result.status, 0) << result.output;
    };
    auto tools = [&](const std::vector<std::string>& args) {
        const E2e::RunResult result = RunTools(args, dir);
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    };
    const std::string tableA = dir / ("a_" + k + suffix), tableB = dir / ("b_" + k + suffix);
    const std::string whole = dir / ("all_" + k + suffix);
    count("a", "a.fq", {});
    count("b", "b.fq", {});
    count("all", "all.fq", {"-text", dir / "pairs.txt", "-histo", dir / "all.histo"});

    tools({"union", dir / ("both" + suffix), tableA, tableB});
    EXPECT_EQ(E2e::ReadFile(dir / ("both" + suffix)), E2e::ReadFile(whole));
    Table expected;
    for (const auto& [mer, pair] : TestSupport::BruteForceCounter::Count(reads, c.k, c.canonical))
        expected[mer] = {static_cast<uint64_t>(pair.first), static_cast<uint64_t>(pair.second)};
    EXPECT_EQ(ReadTable(dir / ("both" + suffix)), expected);

    EXPECT_EQ(tools({"dump", whole}), E2e::ReadFile(dir / "pairs.txt"));
    EXPECT_EQ(tools({"histo", whole}), E2e::ReadFile(dir / "all.histo"));
    tools({"histo", dir / ("both" + suffix), "-o", dir / "both.histo"});
    EXPECT_EQ(E2e::ReadFile(dir / "both.histo"), E2e::ReadFile(dir / "all.histo"));
    // histo --full gives the first two columns of the statistics file's histogram rows (those of k-mers
    // held), also of totals above 10000, which k = 1 and 2 have.
    {
        std::istringstream stats(E2e::ReadFile(dir / ("all_" + k + "_stats.txt")));
        std::string line, rows;
        for (int skipped = 0; skipped < 3 && std::getline(stats, line); ++skipped) {
        }
        while (std::getline(stats, line) && !line.empty()) {
            const size_t second = line.find('\t', line.find('\t') + 1);
            if (line.compare(line.find('\t'), 3, "\t0\t") != 0) rows += line.substr(0, second) + "\n";
        }
        EXPECT_EQ(tools({"histo", "--full", dir / ("both" + suffix)}), rows);
    }
    for (const std::string layout : {"pairs", "summed", "fapairs", "fasummed"}) {
        SCOPED_TRACE(layout);
        count("text", "all.fq", {"-text", dir / "text.txt", "-tf", layout});
        tools({"dump", whole, "-tf", layout, "-o", dir / "dump.txt", "--force"});
        EXPECT_EQ(E2e::ReadFile(dir / "dump.txt"), E2e::ReadFile(dir / "text.txt"));
    }
    // The counter's -min leaves k-mers out of the table and so of the text: dump -min does the same from
    // the full table, and union -min from the halves.
    count("min3", "all.fq", {"-min", "3", "-text", dir / "min3.txt", "-tf", "summed"});
    EXPECT_EQ(tools({"dump", whole, "-min", "3", "-tf", "summed"}), E2e::ReadFile(dir / "min3.txt"));
    tools({"union", dir / ("both3" + suffix), tableA, tableB, "-min", "3"});
    EXPECT_EQ(E2e::ReadFile(dir / ("both3" + suffix)), E2e::ReadFile(dir / ("min3_" + k + suffix)));
}

INSTANTIATE_TEST_SUITE_P(Cases, CounterAgreementTest, testing::ValuesIn(kAgreementCases),
                         [](const testing::TestParamInfo<AgreementCase>& info) {
                             return CaseName(info.param.k, info.param.canonical);
                         });

} // namespace

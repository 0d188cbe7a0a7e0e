/*
 * Runs the table tool as a separate program and compares its exit status and printed text with
 * what the tests work out for themselves. The summary test writes generated tables and builds the
 * expected output from the same in-memory tables, so the two meet only in the tool's output. The
 * fault tests write small binary tables by hand, with one good entry followed by one bad entry,
 * and expect the check to name the second. The remaining tests read the help, usage and version
 * texts. Each test works in its own directory, and tables must be on disk before the tool is
 * started.
 */
#include "tools/ToolsTestSupport.h"

namespace {

using namespace ToolsTest;

// Builds the line expected for one table from its in-memory entries, without reading the file. The
// size is the 4 bytes of the k field plus the entries, so an empty table gives 4 and one entry at
// k = 25, which takes 16 bytes, gives 20.
std::string InfoLine(const std::string& fileName, int k, bool canonical, const Table& table) {
    // The smallest count starts at the top of the range so that the first entry replaces it. An
    // empty table has no such entry and starts at 0, or the line would show UINT64_MAX.
    uint64_t occurrences = 0, smallest = table.empty() ? 0 : UINT64_MAX, largest = 0;
    for (const auto& [mer, pair] : table) {
        occurrences += Total(pair);
        smallest = std::min(smallest, Total(pair));
        largest = std::max(largest, Total(pair));
    }
    return fileName + "\t" + std::to_string(k) + "\t" + (canonical ? "canonical" : "non-canonical") + "\t" +
           std::to_string(table.size()) + "\t" + std::to_string(occurrences) + "\t" +
           std::to_string(smallest) + "\t" + std::to_string(largest) + "\t" +
           std::to_string(4 + EntryBytes(k) * table.size()) + "\tcount table\n";
}

// The column order here must match the order in which InfoLine joins its fields. The header is
// expected once per run, however many tables are named.
const std::string kHeader = "file\tk\tmode\tdistinct\toccurrences\tsmallest\tlargest\tbytes\tkind\n";

TEST(InfoVerbTest, SummariesOfGeneratedTables) {
    WorkDir dir("info");
    std::mt19937_64 rng(5);
    struct Made {
        std::string name;
        int k;
        bool canonical;
        Table table;
    };
    // The rows draw from one generator in the order listed, so a new row that draws from it
    // changes the random tables after it. The canonical flag must agree with the suffix, .cbt or
    // .ncbt, because WriteTable is not given the mode. Lengths 31 and 32 lie on either side of the
    // step from one-word to two-word k-mers. For k = 1 only two canonical k-mers exist, so fewer
    // than the 10 requested can result, and the expected line therefore uses the table's real
    // size.
    std::vector<Made> made = {
        {dir / "empty.cbt", 25, true, {}},
        {dir / "one.ncbt", 31, false, RandomTable(rng, 31, 1, false, 10)},
        {dir / "k1.cbt", 1, true, RandomTable(rng, 1, 10, true, 5)},
        {dir / "big.ncbt", 21, false, RandomTable(rng, 21, 20000, false, 3000)},
        {dir / "sat.cbt", 25, true, {{"ACGTACGTACGTACGTACGTACGTA", {maxField, maxField}}}},
        {dir / "long.cbt", 41, true, RandomTable(rng, 41, 5000, true, 800)},
        {dir / "long.ncbt", 63, false, RandomTable(rng, 63, 300, false, 9)},
        {dir / "empty32.cbt", 32, true, {}},
        {dir / "sat32.ncbt", 32, false, {{std::string(32, 'G'), {maxField, 0}}}},
    };
    std::vector<std::string> args = {"info"};
    std::string expected = kHeader;
    for (const Made& m : made) {
        WriteTable(m.name, m.k, m.table);
        args.push_back(m.name);
        expected += InfoLine(m.name, m.k, m.canonical, m.table);
    }
    EXPECT_EQ(RunTools(args, dir).output, expected);
    // The option is accepted after the file names, and on good tables it must leave the output
    // unchanged.
    args.push_back("--check");
    const E2e::RunResult checked = RunTools(args, dir);
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.output, expected);
}

struct CheckCase {
    const char* name;
    const char* fileName;
    int k;
    // Bases take two bits each from the top of the word, so for k = 3 they fill bits 63 to 58, and
    // TTT is six set bits there. The first short case is TTT with bit 0 set as well, which pins
    // that stray bits are reported before a k-mer that is not canonical.
    uint64_t mer;
    uint32_t forward, reverse;
    const char* cause;
};

// Each table holds a good entry, then the faulty one (entry 1).
const CheckCase kCheckCases[] = {
    {"bits beyond k", "t.cbt", 3, (uint64_t{0x3f} << 58) | 1, 1, 0, "k-mer has bits set beyond its 3 bases"},
    {"count 0", "t.cbt", 3, uint64_t{0b000110} << 58, 0, 0, "count 0"},
    {"count above the field", "t.ncbt", 3, uint64_t{0b000110} << 58, 2147483648u, 0,
     "count above 2147483647"},
    {"reverse in non-canonical", "t.ncbt", 3, uint64_t{0b000110} << 58, 1, 1,
     "reverse-complement count in a non-canonical table"},
    {"non-canonical k-mer", "t.cbt", 3, uint64_t{0b111111} << 58, 1, 0, "k-mer TTT is not canonical"},
};

// The same faults in long entries (k 41): mer is the high word, the low one LowWord gives.
const CheckCase kLongCheckCases[] = {
    {"long bits beyond k", "t.cbt", 41, 0, 1, 0, "k-mer has bits set beyond its 41 bases"},
    {"long bits beyond k in the low word", "t.ncbt", 41, 1, 1, 0, "k-mer has bits set beyond its 41 bases"},
    {"long count 0", "t.cbt", 41, 1, 0, 0, "count 0"},
    {"long reverse in non-canonical", "t.ncbt", 41, 1, 1, 1,
     "reverse-complement count in a non-canonical table"},
    {"long non-canonical k-mer", "t.cbt", 41, ~uint64_t{0}, 1, 0,
     "k-mer TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT is not canonical"},
};
// For k = 41 the high word holds 32 bases and the low word the other nine, in bits 63 to 46. Bit
// 45 is thus the first one beyond the k-mer, and shifting all ones left by 46 gives nine T's. The
// choice goes by the case's name, so a renamed case silently gets 0.
uint64_t LowWord(const std::string& name) {
    if (name == "long bits beyond k") return uint64_t{1} << 45;
    if (name == "long bits beyond k in the low word") return uint64_t{1} << 46 | 1;
    return name == "long non-canonical k-mer" ? ~uint64_t{0} << 46 : 0;
}

class InfoCheckTest : public testing::TestWithParam<CheckCase> {};

TEST_P(InfoCheckTest, CheckNamesTheFaultyEntry) {
    const CheckCase& c = GetParam();
    const bool isLong = c.k >= 32;
    WorkDir dir(std::string("info-check-") + std::to_string(&c - kCheckCases));
    const std::string name = dir / c.fileName;
    {
        // The enclosing block closes the stream, which flushes it. Without that the tool could
        // start on a file that is still incomplete.
        std::ofstream out(name, std::ios::binary);
        const int32_t k = c.k;
        const uint64_t good[2] = {0, 0}; // AAA..., canonical and in range
        const uint32_t goodCounts[2] = {1, 0};
        const uint32_t counts[2] = {c.forward, c.reverse};
        out.write(reinterpret_cast<const char*>(&k), 4);
        out.write(reinterpret_cast<const char*>(good), isLong ? 16 : 8);
        out.write(reinterpret_cast<const char*>(goodCounts), 8);
        // No case has an all-zero k-mer, so this entry sorts after the good one and the table
        // stays in ascending order.
        out.write(reinterpret_cast<const char*>(&c.mer), 8);
        const uint64_t low = LowWord(c.name);
        if (isLong) out.write(reinterpret_cast<const char*>(&low), 8);
        out.write(reinterpret_cast<const char*>(counts), 8);
    }
    const E2e::RunResult checked = RunTools({"info", "--check", name}, dir);
    EXPECT_EQ(checked.status, 1);
    // Entries are numbered from 0, so the second one is entry 1.
    EXPECT_EQ(checked.output, name + ": entry 1: " + c.cause + "\n");
    // Without --check only the header and the size are checked.
    EXPECT_EQ(RunTools({"info", name}, dir).status, 0);
}

// GoogleTest accepts only letters, digits and underscores here, so "count 0" becomes count_0.
// Names within one suite must still differ after the replacement.
std::string CheckCaseName(const testing::TestParamInfo<CheckCase>& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, InfoCheckTest, testing::ValuesIn(kCheckCases), CheckCaseName);
INSTANTIATE_TEST_SUITE_P(LongCases, InfoCheckTest, testing::ValuesIn(kLongCheckCases), CheckCaseName);

TEST(ToolProgramTest, HelpOnTheProgramAndEveryVerbAndVersion) {
    WorkDir dir("help");
    for (const std::string verb :
         {"info", "dump", "histo", "union", "intersect", "subtract", "filter", "cat-tables"}) {
        for (const std::string help : {"-h", "--help"}) {
            const E2e::RunResult result = RunTools({verb, help}, dir);
            EXPECT_EQ(result.status, 0) << verb;
            // Finding the text at position 0 means that the output starts with it.
            EXPECT_EQ(result.output.rfind("usage: varnok-tools " + verb + " ", 0), 0u) << result.output;
        }
        // The line break and indent require the verb to open a line of its own in the program's
        // help, not merely to occur in some sentence.
        EXPECT_NE(RunTools({"--help"}, dir).output.find("\n  " + verb + " "), std::string::npos) << verb;
    }
    // A run without arguments counts as a request for help and succeeds.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-h"}, {"--help"}}) {
        const E2e::RunResult result = RunTools(args, dir);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output.rfind("usage: varnok-tools VERB", 0), 0u) << result.output;
    }
    const E2e::RunResult version = RunTools({"--version"}, dir);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, std::string("varnok-tools ") + VARNOK_VERSION + "\n");
    EXPECT_TRUE(Leftovers(dir).empty());
}

// Every option a verb takes is named in its usage text.
TEST(ToolProgramTest, EveryVerbsUsageNamesItsOptions) {
    WorkDir dir("help-options");
    const std::vector<std::pair<std::string, std::vector<std::string>>> verbs = {
        {"info", {"--check"}},
        {"dump", {"-tf", "-textformat", "-min", "-max", "-o", "--range"}},
        {"histo", {"-o"}},
        {"query", {"-f", "-reads", "-o"}},
        {"union", {"-min", "-max", "--range"}},
        {"intersect", {"--counts", "-min", "-max", "--range"}},
        {"subtract", {"-min", "-max", "--range"}},
        {"filter", {"-min", "-max", "--range"}},
    };
    for (const auto& [verb, options] : verbs) {
        const std::string usage = RunTools({verb, "--help"}, dir).output;
        // The trailing space ends the option's name, so a longer option with the same beginning
        // cannot stand in for it. The usage text must therefore put a space after each option
        // listed here.
        for (const std::string& option : options)
            EXPECT_NE(usage.find(option + " "), std::string::npos) << verb << " " << option << "\n" << usage;
    }
}

} // namespace

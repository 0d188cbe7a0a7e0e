#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/VarnokError.h"
#include "tools/ForeignCopies.h"
#include "tools/ForeignTableCopy.h"
#include "tools/MatrixBuild.h"
#include "tools/TableInput.h"
#include "tools/ToolsTestSupport.h"

namespace {

using namespace ToolsTest;

bool HaveKmc() {
    return std::system("command -v kmc >/dev/null 2>&1 && command -v kmc_tools >/dev/null 2>&1 && "
                       "command -v kmc_dump >/dev/null 2>&1") == 0;
}

// Runs a peer's command line; its output goes to a file in dir.
void RunPeer(const std::vector<std::string>& args, const WorkDir& dir) {
    const E2e::RunResult result = E2e::Run(args, dir / "peer.txt");
    ASSERT_EQ(result.status, 0) << args[0] << ": " << result.output;
}

std::string SortedText(const std::string& text) {
    std::vector<std::string> lines = E2e::Lines(text);
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& line : lines) sorted += line + "\n";
    return sorted;
}

struct ForeignCase {
    int k;
    bool canonical;
    const char* counterMax; // KMC's -cs: its counter size follows
};

const ForeignCase kForeignCases[] = {{25, true, "255"},  {25, false, "65535"},     {31, true, "4294967295"},
                              {31, false, "255"}, {41, true, "65535"},      {41, false, "255"},
                              {63, true, "255"},  {63, false, "4294967295"}};

class ForeignTableTest : public testing::TestWithParam<ForeignCase> {};

// A KMC database in both layouts, named three ways, kmc's KFF file and Jellyfish's outputs read by every verb as the cbt that
// holds each k-mer's total as its forward count: dump gives kmc_dump's pairs, which the counter's own table
// gives too; info, histo, filter, union and query give what they give on that cbt.
TEST_P(ForeignTableTest, PeersTablesReadAsTheEquivalentCbt) {
    if (!HaveKmc()) GTEST_SKIP() << "kmc is not installed (scripts/install-deps installs it)";
    const ForeignCase& c = GetParam();
    WorkDir dir("foreign-" + CaseName(c.k, c.canonical));
    TestSupport::ReadSimulator sim(777 + c.k);
    const std::string genome = sim.RandomBases(2500);
    E2e::WriteText(dir / "reads.fa", E2e::FastaText(E2e::SimulatedReads(sim, genome, 200, 90)));
    const std::string k = std::to_string(c.k);
    std::vector<std::string> kmc = {"kmc", "-k" + k, "-ci1", std::string("-cs") + c.counterMax, "-fm", "-t2"};
    if (!c.canonical) kmc.push_back("-b");
    std::filesystem::create_directory(dir / "kmctmp");
    auto withFiles = [&](std::vector<std::string> args, const std::string& out) {
        args.insert(args.end(), {dir / "reads.fa", dir / out, dir / "kmctmp"});
        return args;
    };
    RunPeer(withFiles(kmc, "db"), dir);
    std::vector<std::string> kff = kmc;
    kff.push_back("-okff");
    RunPeer(withFiles(kff, "kf"), dir);
    RunPeer({"kmc_tools", "transform", dir / "db", "sort", dir / "sorted"}, dir);
    RunPeer({"kmc_dump", dir / "db", dir / "kmc.txt"}, dir);
    const bool haveJellyfish = std::system("command -v jellyfish >/dev/null 2>&1") == 0;
    if (haveJellyfish)
        for (const bool text : {false, true}) {
            std::vector<std::string> args = {"jellyfish", "count", "-m", k, "-s", "20k", "-o",
                                             dir / (text ? "text.jf" : "binary.jf")};
            if (c.canonical) args.push_back("-C");
            if (text) args.push_back("--text");
            args.push_back(dir / "reads.fa");
            RunPeer(args, dir);
        }
    const std::string expected = SortedText(E2e::ReadFile(dir / "kmc.txt"));
    ASSERT_FALSE(expected.empty());

    // The counter's own table of the reads holds the same totals.
    const std::string suffix = c.canonical ? ".cbt" : ".ncbt";
    std::vector<std::string> count = {dir / "own", dir / "reads.fa", "-k", k, "-t", "2"};
    if (!c.canonical) count.push_back("-noncanonical");
    ASSERT_EQ(E2e::RunVarnok(count, dir).status, 0);
    auto tools = [&](const std::vector<std::string>& args) {
        const E2e::RunResult result = RunTools(args, dir);
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    };
    EXPECT_EQ(tools({"dump", dir / ("own_" + k + suffix), "-tf", "summed"}), expected);

    // The equivalent cbt: each k-mer's total as forward, 0 as reverse.
    Table equivalent;
    for (const std::string& line : E2e::Lines(expected)) {
        std::istringstream fields(line);
        std::string mer;
        uint64_t total = 0;
        fields >> mer >> total;
        equivalent[mer] = {total, 0};
    }
    const std::string cbt = dir / ("equivalent" + suffix);
    WriteTable(cbt, c.k, equivalent);
    const std::string someMer = equivalent.begin()->first, otherMer = std::prev(equivalent.end())->first;
    const std::string cbtInfo = tools({"info", cbt});
    const std::string cbtRow = E2e::Lines(cbtInfo).at(1);
    const std::string cbtFields = cbtRow.substr(cbtRow.find('\t'), cbtRow.rfind('\t') - cbtRow.find('\t'));
    tools({"filter", dir / ("cbt-filtered" + suffix), cbt, "-min", "2"});
    tools({"union", dir / ("cbt-union" + suffix), cbt, cbt});
    E2e::WriteText(dir / "names.txt", "a\nb\n");
    std::filesystem::create_directory(dir / "mtmp");
    tools({"matrix", dir / "cbt-matrix.kmx", cbt, cbt, "--names", dir / "names.txt", "-t", "3"});
    const std::string cbtMatrix = tools({"dump", dir / "cbt-matrix.kmx"});

    const struct {
        std::string name, kind;
    } inputs[] = {{dir / "db", "KMC database, binned layout"},
                  {dir / "db.kmc_pre", "KMC database, binned layout"},
                  {dir / "db.kmc_suf", "KMC database, binned layout"},
                  {dir / "sorted", "KMC database, sorted layout"},
                  {dir / "kf.kff", "KFF file"},
                  {dir / "binary.jf", "Jellyfish output, binary"},
                  {dir / "text.jf", "Jellyfish output, text"}};
    for (const auto& input : inputs) {
        if (input.name.ends_with(".jf") && !haveJellyfish) continue;
        SCOPED_TRACE(input.name);
        EXPECT_EQ(tools({"dump", input.name, "-tf", "summed"}), expected);
        const std::string row = E2e::Lines(tools({"info", input.name})).at(1);
        EXPECT_EQ(row, input.name + cbtFields + "\t" + input.kind);
        EXPECT_EQ(tools({"histo", input.name}), tools({"histo", cbt}));
        EXPECT_EQ(tools({"dump", input.name, "--range", "2/3"}), tools({"dump", cbt, "--range", "2/3"}));
        EXPECT_EQ(tools({"query", input.name, someMer, otherMer}), tools({"query", cbt, someMer, otherMer}));
        tools({"filter", dir / ("filtered" + suffix), input.name, "-min", "2", "--force"});
        EXPECT_EQ(E2e::ReadFile(dir / ("filtered" + suffix)), E2e::ReadFile(dir / ("cbt-filtered" + suffix)));
        tools({"union", dir / ("union" + suffix), input.name, cbt, "--force"});
        EXPECT_EQ(E2e::ReadFile(dir / ("union" + suffix)), E2e::ReadFile(dir / ("cbt-union" + suffix)));
        // A matrix at three threads (ranges cut, each opening every input) is the one of the cbt, and leaves
        // nothing in its temporary directory.
        tools({"matrix", dir / "matrix.kmx", input.name, cbt, "--names", dir / "names.txt", "-t", "3", "-tmp",
               dir / "mtmp", "--force"});
        EXPECT_EQ(tools({"dump", dir / "matrix.kmx"}), cbtMatrix);
        EXPECT_TRUE(std::filesystem::is_empty(dir / "mtmp"));
        // Copied once for the build: with the copies made, every opening reads them, so that a build whose
        // options could make no copy (its temporary parent a regular file) still succeeds, header, sampling
        // of the ranges, spectra and ranges alike, and gives the same matrix.
        {
            const Varnok::ForeignCopies copies({input.name, cbt, input.name}, {});
            EXPECT_EQ(copies.NoCopies(), 1u);
            Varnok::ForeignCopyOptions noCopying = copies.Options();
            noCopying.temporaryParent = dir / "names.txt";
            const std::vector<Varnok::MatrixInput> matrixInputs = {{input.name, "a", noCopying},
                                                                   {cbt, "b", noCopying}};
            Varnok::MatrixFilters filters;
            filters.softMins = Varnok::MatrixBuild::SpectrumValleys(matrixInputs, 3, 1);
            EXPECT_EQ(filters.softMins.size(), 2u);
            filters.softMins.assign(2, 1);
            const Varnok::MatrixHeader header = Varnok::MatrixBuild::HeaderOf(matrixInputs, filters);
            Varnok::MatrixBuild::Build(matrixInputs, header, dir / "library.kmx", Varnok::MerRange(), 3, 2,
                                       dir / "mtmp");
            EXPECT_EQ(tools({"dump", dir / "library.kmx"}), cbtMatrix);
            EXPECT_THROW(Varnok::TableInput(input.name, {.temporaryParent = dir / "names.txt"}),
                         CommonCode::VarnokError);
        }
        // Sorted in runs of a few entries spilled to files and merged, the copy is the one sorted in memory,
        // byte for byte (an input stored in order is copied as it comes either way).
        const Varnok::ForeignTableCopy inMemory(input.name, {}), inRuns(input.name, {.memoryBudget = 0, .temporaryParent = "", .runEntries = 97});
        EXPECT_EQ(E2e::ReadFile(inRuns.Path()), E2e::ReadFile(inMemory.Path()));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ForeignTableTest, testing::ValuesIn(kForeignCases),
                         [](const testing::TestParamInfo<ForeignCase>& info) {
                             return CaseName(info.param.k, info.param.canonical);
                         });

// A damaged database, KFF file or Jellyfish output is refused with one line naming the file and the cause.
TEST(ForeignTableDamageTest, DamagedFilesAreRefusedNamingTheFile) {
    if (!HaveKmc()) GTEST_SKIP() << "kmc is not installed (scripts/install-deps installs it)";
    if (std::system("command -v jellyfish >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "jellyfish is not installed (scripts/install-deps installs it)";
    WorkDir dir("foreign-damage");
    TestSupport::ReadSimulator sim(99);
    E2e::WriteText(dir / "reads.fa", E2e::FastaText(E2e::SimulatedReads(sim, sim.RandomBases(2000), 100, 80)));
    std::filesystem::create_directory(dir / "kmctmp");
    RunPeer({"kmc", "-k25", "-ci1", "-fm", dir / "reads.fa", dir / "db", dir / "kmctmp"}, dir);
    RunPeer({"kmc", "-k25", "-ci1", "-fm", "-okff", dir / "reads.fa", dir / "kf", dir / "kmctmp"}, dir);
    RunPeer({"jellyfish", "count", "-m", "25", "-s", "20k", "-C", "-o", dir / "j.jf", dir / "reads.fa"}, dir);
    const std::string jf = E2e::ReadFile(dir / "j.jf");
    const std::string suf = E2e::ReadFile(dir / "db.kmc_suf"), pre = E2e::ReadFile(dir / "db.kmc_pre");
    const std::string kffText = E2e::ReadFile(dir / "kf.kff");
    auto header = [](std::string bytes, size_t at, char value) {
        bytes[at] = value;
        return bytes;
    };
    const struct {
        const char* what;
        std::string pre, suf, kff, jf;
        std::string named; // the file the message names
    } cases[] = {
        {"suffix file cut short", pre, suf.substr(0, suf.size() - 5), kffText, jf, "db.kmc_suf"},
        {"suffix file without its end", pre, suf.substr(0, suf.size() - 4), kffText, jf, "db.kmc_suf"},
        {"prefix file cut short", pre.substr(0, pre.size() - 9), suf, kffText, jf, "db.kmc_pre"},
        {"prefix file emptied", "", suf, kffText, jf, "db.kmc_pre"},
        {"k above 63", header(pre, pre.size() - 8 - (unsigned char)pre[pre.size() - 8], 70), suf, kffText, jf,
         "db.kmc_pre"},
        {"KFF cut short", pre, suf, kffText.substr(0, kffText.size() / 2), jf, "kf.kff"},
        {"KFF of a wrong version", pre, suf, header(kffText, 3, 9), jf, "kf.kff"},
        {"KFF of two bases with one code", pre, suf, header(kffText, 5, 0), jf, "kf.kff"},
        {"Jellyfish output cut short", pre, suf, kffText, jf.substr(0, jf.size() - 3), "j.jf"},
        {"Jellyfish header longer than the file", pre, suf, kffText, header(jf, 0, '9'), "j.jf"},
        {"Jellyfish header not JSON", pre, suf, kffText, header(jf, 9, 'x'), "j.jf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        E2e::WriteText(dir / "bad.kmc_pre", c.pre);
        E2e::WriteText(dir / "bad.kmc_suf", c.suf);
        E2e::WriteText(dir / "bad.kff", c.kff);
        E2e::WriteText(dir / "bad.jf", c.jf);
        const std::string named = std::string(c.named).starts_with("db") ? "bad" + std::string(c.named).substr(2)
                                  : "bad" + std::string(c.named).substr(c.named.find('.'));
        const std::string name = std::string(c.named).starts_with("db") ? dir / "bad" : dir / named;
        const E2e::RunResult result = RunTools({"dump", name}, dir);
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(E2e::Lines(result.output).size(), 1u) << result.output;
        EXPECT_NE(result.output.find(named + ": "), std::string::npos) << result.output;
    }
}

} // namespace

namespace {

// A KFF file made by hand: the header, one values section, then sections of blocks (no index or footer,
// which readers may do without).
class KffText {
public:
    KffText(uint8_t encoding, bool canonical) : encoding(encoding) {
        bytes = std::string("KFF") + char(1) + char(0) + char(encoding) + char(0) + char(canonical ? 1 : 0);
        BigEndian(0, 4);
    }
    void Values(const std::vector<std::pair<std::string, uint64_t>>& values) {
        bytes += 'v';
        BigEndian(values.size(), 8);
        for (const auto& [name, value] : values) {
            bytes += name;
            bytes += '\0';
            BigEndian(value, 8);
        }
    }
    struct Block {
        std::string bases; // without the minimizer in a minimizer section
        std::vector<uint64_t> counts;
        uint64_t position = 0; // the minimizer's, in a minimizer section
    };
    // A raw section ('r'), or a minimizer section ('m') when minimizer is given.
    void Section(const std::vector<Block>& blocks, size_t countBytes, size_t dataSize,
                 const std::string& minimizer = "", size_t positionBytes = 1) {
        bytes += minimizer.empty() ? 'r' : 'm';
        if (!minimizer.empty()) Packed(minimizer);
        BigEndian(blocks.size(), 8);
        for (const Block& block : blocks) {
            if (countBytes > 0) BigEndian(block.counts.size(), countBytes);
            if (!minimizer.empty()) BigEndian(block.position, positionBytes);
            Packed(block.bases);
            for (const uint64_t count : block.counts) BigEndian(count, dataSize);
        }
    }
    std::string Finish() const { return bytes + "KFF"; }

private:
    void BigEndian(uint64_t value, size_t size) {
        for (size_t i = size; i-- > 0;) bytes += char(value >> (8 * i));
    }
    // The bases in the file's codes, four a byte, the padding in the high bits of the first byte.
    void Packed(const std::string& bases) {
        const size_t padding = (4 - bases.size() % 4) % 4;
        std::string codes(padding, '\0');
        for (const char base : bases) {
            const int ours = int(std::string("ACGT").find(base));
            codes += char((encoding >> (6 - 2 * ours)) & 3);
        }
        for (size_t i = 0; i < codes.size(); i += 4)
            bytes += char(codes[i] << 6 | codes[i + 1] << 4 | codes[i + 2] << 2 | codes[i + 3]);
    }
    uint8_t encoding;
    std::string bytes;
};

std::string SummedDump(const std::map<std::string, uint64_t>& counts) {
    std::string text;
    for (const auto& [mer, count] : counts) text += mer + "\t" + std::to_string(count) + "\n";
    return text;
}

} // namespace

// KFF files as other tools may write them: blocks of several k-mers out of order, k-mers given twice, other
// encodings, minimizer sections, no counts; each reads as its k-mers sorted with their counts summed.
TEST(KffFormsTest, EveryFormReadsAsItsSortedKmers) {
    WorkDir dir("kff-forms");
    using Block = KffText::Block;
    const struct {
        const char* name;
        uint8_t encoding;
        bool canonical;
        std::vector<std::pair<std::string, uint64_t>> values;
        std::vector<Block> blocks;
        size_t countBytes, dataSize;
        std::string minimizer;
        std::map<std::string, uint64_t> expected;
    } cases[] = {
        {"blocks descending, a k-mer twice", 0b00011011, false, {{"k", 5}, {"max", 3}, {"data_size", 2}},
         {{"TTTTGA", {7, 300}}, {"GGGGGC", {1, 2}}, {"ACGTA", {5}}, {"TTTTG", {4}}},
         1, 2, "", {{"ACGTA", 5}, {"GGGGC", 2}, {"GGGGG", 1}, {"TTTGA", 300}, {"TTTTG", 11}}},
        {"codes permuted, canonical", 0b11100100, true, {{"k", 7}, {"max", 1}, {"data_size", 1}},
         {{"TTTTTTT", {3}}, {"ACCCCCA", {2}}, {"CAAAAAT", {9}}},
         0, 1, "", {{"AAAAAAA", 3}, {"ACCCCCA", 2}, {"ATTTTTG", 9}}},
        {"minimizer section", 0b00011011, false, {{"k", 6}, {"m", 3}, {"max", 4}, {"data_size", 1}},
         {{"AACGT", {1, 2, 3}, 2}, {"TTT", {4}, 0}},
         1, 1, "GGC", {{"AAGGCC", 1}, {"AGGCCG", 2}, {"GGCCGT", 3}, {"GGCTTT", 4}}},
        {"no counts", 0b00011011, false, {{"k", 4}, {"max", 2}, {"data_size", 0}},
         {{"CCCAA", {0, 0}}, {"ACCC", {0}}},
         1, 0, "", {{"ACCC", 1}, {"CCAA", 1}, {"CCCA", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KffText kff(c.encoding, c.canonical);
        kff.Values(c.values);
        kff.Section(c.blocks, c.countBytes, c.dataSize, c.minimizer);
        E2e::WriteText(dir / "t.kff", kff.Finish());
        const E2e::RunResult result = RunTools({"dump", dir / "t.kff", "-tf", "summed"}, dir);
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(result.output, SummedDump(c.expected));
    }
}

// Every verb that reads a TABLE takes -mem as the counter spells and parses it (the budget within which
// another tool's table not in order is sorted), and refuses a size the counter refuses with one line.
TEST(ForeignTableMemoryTest, EveryTableVerbTakesTheCountersMemorySize) {
    WorkDir dir("foreign-mem");
    KffText kff(0b00011011, false);
    kff.Values({{"k", 5}, {"max", 3}, {"data_size", 2}});
    kff.Section({{"TTTTGA", {7, 300}}, {"GGGGGC", {1, 2}}, {"ACGTA", {5}}}, 1, 2);
    const std::string in = dir / "t.kff";
    E2e::WriteText(in, kff.Finish());
    const std::vector<std::vector<std::string>> verbs = {
        {"info", in},
        {"dump", in},
        {"histo", in},
        {"spectrum", in},
        {"profile", in},
        {"query", in, "ACGTA"},
        {"union", dir / "u.ncbt", in, "--force"},
        {"intersect", dir / "i.ncbt", in, in, "--force"},
        {"subtract", dir / "s.ncbt", in, in, "--force"},
        {"filter", dir / "f.ncbt", in, "-min", "2", "--force"},
        {"cat-tables", dir / "c.ncbt", in, "--force"},
        {"convert", in, dir / "c.ncbtz", "--force"},
    };
    for (const std::vector<std::string>& verb : verbs) {
        SCOPED_TRACE(verb[0]);
        for (const char* size : {"64M", "4gb", "1073741824"}) {
            std::vector<std::string> args = verb;
            args.insert(args.end(), {"-mem", size});
            const E2e::RunResult result = RunTools(args, dir);
            EXPECT_EQ(result.status, 0) << size << ": " << result.output;
        }
        for (const char* size : {"1.5G", "0", "-4G"}) {
            std::vector<std::string> args = verb;
            args.insert(args.end(), {"--mem", size});
            const E2e::RunResult result = RunTools(args, dir);
            EXPECT_EQ(result.status, 1) << size;
            EXPECT_EQ(E2e::Lines(result.output).size(), 1u) << result.output;
            EXPECT_NE(result.output.find("invalid memory budget: " + std::string(size) + " ("), std::string::npos)
                << result.output;
        }
    }
}

// Raw blocks of every length, across the one-word reading of a block (up to 64 bases) and the base-by-base
// one beyond it, in either encoding: each block's k-mers are its windows, each with its count.
TEST(KffFormsTest, BlocksOfAnyLengthReadAsTheirWindows) {
    WorkDir dir("kff-windows");
    TestSupport::ReadSimulator sim(41);
    const struct {
        int k;
        size_t noMers;
        uint8_t encoding;
    } cases[] = {{25, 1, 0b00011011}, {31, 34, 0b00011011}, {31, 35, 0b11100100}, {63, 2, 0b00011011},
                 {63, 3, 0b10110001}, {4, 61, 0b00011011},  {4, 62, 0b11100100}};
    for (const auto& c : cases) {
        SCOPED_TRACE("k " + std::to_string(c.k) + ", " + std::to_string(c.noMers) + " k-mers a block");
        KffText kff(c.encoding, false);
        kff.Values({{"k", uint64_t(c.k)}, {"max", c.noMers}, {"data_size", 3}});
        std::vector<KffText::Block> blocks;
        std::map<std::string, uint64_t> expected;
        for (int b = 0; b < 3; ++b) {
            KffText::Block block{sim.RandomBases(c.noMers + c.k - 1), {}, 0};
            for (size_t i = 0; i < c.noMers; ++i) {
                block.counts.push_back(1000 * b + i + 1);
                expected[block.bases.substr(i, c.k)] += 1000 * b + i + 1;
            }
            blocks.push_back(block);
        }
        kff.Section(blocks, c.noMers == 1 ? 0 : 1, 3); // n is absent where max is 1
        E2e::WriteText(dir / "t.kff", kff.Finish());
        const E2e::RunResult result = RunTools({"dump", dir / "t.kff", "-tf", "summed"}, dir);
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(result.output, SummedDump(expected));
    }
}

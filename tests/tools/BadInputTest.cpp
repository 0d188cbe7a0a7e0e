/*
 * Runs varnok-tools on damaged tables and wrong command lines and checks that it refuses each with
 * exit status 1, a single message line and no new file. WriteFixtures builds the same set of
 * tables in a fresh directory for each test, using raw writers that put down bytes without
 * checking them. Each row of kBadCases gives arguments and the message due; Substituted turns
 * their "@" marks into paths in that directory before the tool runs. The file names found
 * afterwards must then equal kFixtures, so the writers, that list and the messages have to change
 * together. A separate test checks that failing runs keep earlier output files intact.
 */
#include "tools/ToolsTestSupport.h"

namespace {

using namespace ToolsTest;

// One entry as the tests build it. In a short table mer is the whole k-mer, in a long one only the
// low word, and WriteRawLong supplies the high word.
struct RawEntry {
    uint64_t mer;
    uint32_t forward, reverse;
};

// Writes a 4-byte k and then 16 bytes per entry, with no check of k, order or size, which is what
// lets the fixtures be wrong on purpose. extraBytes adds a tail that is not a whole entry.
void WriteRaw(const std::string& fileName, int32_t k, const std::vector<RawEntry>& entries,
              size_t extraBytes = 0) {
    // The stream is flushed and closed when the function returns, so a tool started afterwards
    // reads the complete file.
    std::ofstream out(fileName, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&k), 4);
    for (const RawEntry& e : entries) {
        // The fields are written one at a time, so the bytes on disk do not depend on how the
        // compiler lays out or pads RawEntry.
        out.write(reinterpret_cast<const char*>(&e.mer), 8);
        out.write(reinterpret_cast<const char*>(&e.forward), 4);
        out.write(reinterpret_cast<const char*>(&e.reverse), 4);
    }
    out << std::string(extraBytes, 'x');
}

// A table of k >= 32: per entry uint64 high, uint64 low, uint32 forward, uint32 reverse.
void WriteRawLong(const std::string& fileName, int32_t k, const std::vector<RawEntry>& entries) {
    std::ofstream out(fileName, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&k), 4);
    for (const RawEntry& e : entries) {
        // The high word is the same in each entry, so the order of a long table rests on the low
        // words alone.
        const uint64_t high = 0x5555555555555555u; // the first 32 bases CCC...C
        out.write(reinterpret_cast<const char*>(&high), 8);
        out.write(reinterpret_cast<const char*>(&e.mer), 8);
        out.write(reinterpret_cast<const char*>(&e.forward), 4);
        out.write(reinterpret_cast<const char*>(&e.reverse), 4);
    }
}

// n ascending k-mers of length 25 (canonical or not does not matter to the checks below).
std::vector<RawEntry> Ascending(size_t n) {
    // A 25-mer fills the top 50 bits of its word, hence the shift by 14. Entry 0 is 5, binary
    // 0101, so it ends in CC after 23 A; entry 99 is 99 * 977 + 5 = 96728, which spells CCTGCTCGA
    // at the end. The cat-tables messages below quote both k-mers, so changing 977, 5 or the table
    // size changes those texts. Forward counts run from 1 to 7.
    std::vector<RawEntry> entries;
    for (size_t i = 0; i < n; ++i)
        entries.push_back({(uint64_t{i} * 977 + 5) << 14, 1 + static_cast<uint32_t>(i % 7), 0});
    return entries;
}

// The files every case finds in its directory.
const std::vector<std::string> kFixtures = {
    "good.cbt",    "good.ncbt", "good21.cbt", "good.bin",   "short.cbt", "k0.cbt",       "k64.cbt",
    "partial.cbt", "dup.cbt",   "late.cbt",   "good41.cbt", "dup41.cbt", "k41short.cbt", "k31long.cbt"};

// Must create exactly the files named in kFixtures: the tests compare the directory with that
// list, or count on its size.
void WriteFixtures(const WorkDir& dir) {
    // good.cbt, good.ncbt and good.bin hold the same bytes, so the cases that tell them apart
    // depend on the file name alone.
    WriteRaw(dir / "good.cbt", 25, Ascending(100));
    WriteRaw(dir / "good.ncbt", 25, Ascending(100));
    WriteRaw(dir / "good21.cbt", 21, Ascending(50));
    WriteRaw(dir / "good.bin", 25, Ascending(100));
    // Two bytes, less than the 4 of the header, so not even k can be read.
    E2e::WriteText(dir / "short.cbt", "ab");
    // 0 and 64 lie just outside the accepted range of 1 to 63, one on each side.
    WriteRaw(dir / "k0.cbt", 0, Ascending(3));
    WriteRaw(dir / "k64.cbt", 64, Ascending(3));
    // 4 + 2 * 16 + 5 = 41 bytes, the size quoted in the message.
    WriteRaw(dir / "partial.cbt", 25, Ascending(2), 5);
    std::vector<RawEntry> dup = Ascending(10);
    // Equal neighbours break the order too, since k-mers must strictly ascend. Entries are counted
    // from 0 and the later of the pair is reported, here entry 4.
    dup[4].mer = dup[3].mer;
    WriteRaw(dir / "dup.cbt", 25, dup);
    // Out of order beyond the first blocks, so that the failure comes after output has been written.
    std::vector<RawEntry> late = Ascending(20000);
    // After the swap entry 15000 is still above entry 14999, and only entry 15001 is below the one
    // before it, so 15001 is the number reported.
    std::swap(late[15000], late[15001]);
    WriteRaw(dir / "late.cbt", 25, late);
    // Long tables: 41-mers whose low words are Ascending's 25-mers shifted into bases 33..41 (a valid
    // 9-base tail needs the low 46 bits zero).
    std::vector<RawEntry> long41 = Ascending(100);
    // A 41-mer has 82 bits: 64 in the high word and 18 at the top of the low one, hence the shift
    // by 46. The largest value, 96728, is below 2^18 = 262144, so no bits are lost and the order
    // is kept.
    for (RawEntry& e : long41)
        e.mer = (e.mer >> 14) << 46;
    WriteRawLong(dir / "good41.cbt", 41, long41);
    std::vector<RawEntry> dup41 = long41;
    // The high words are equal anyway, so copying the low word makes entry 7 a full duplicate of
    // entry 6.
    dup41[7].mer = dup41[6].mer;
    WriteRawLong(dir / "dup41.cbt", 41, dup41);
    // Whole entries of the other width: 2 x 16 bytes at k 41, 3 x 24 at k 31.
    WriteRaw(dir / "k41short.cbt", 41, Ascending(2));
    // The entry counts matter. 3 * 24 = 72 is not a multiple of 16 and 2 * 16 = 32 is not a
    // multiple of 24, so the size gives the mismatch away. With 2 long entries (48 bytes) or 3
    // short ones (also 48) the size would fit either width.
    WriteRawLong(dir / "k31long.cbt", 31, Ascending(3));
}

// One failing command line. args[0] is the verb and also becomes part of the test's name, so it
// must be present.
struct BadCase {
    std::vector<std::string> args; // "@name" is the file name in the case's directory
    std::string message;           // likewise, "@name" stands for the path
};

// Output names such as @out.cbt must stay out of kFixtures, or a file left behind could not be
// told from a fixture. The late.cbt rows repeat one fault across several verbs, because each has
// to clear away output it has already begun. Messages are matched in full, without the final
// newline, which the test adds.
const BadCase kBadCases[] = {
    {{"info", "@short.cbt"}, "@short.cbt: count table is shorter than its 4-byte header"},
    {{"union", "@out.cbt", "@good.cbt", "@short.cbt"},
     "@short.cbt: count table is shorter than its 4-byte header"},
    {{"dump", "@k0.cbt", "-o", "@out.txt"}, "@k0.cbt: count table header holds k-mer length 0, not 1 to 63"},
    {{"histo", "@k64.cbt", "-o", "@out.txt"},
     "@k64.cbt: count table header holds k-mer length 64, not 1 to 63"},
    {{"filter", "@out.cbt", "@partial.cbt", "-min", "1"},
     "@partial.cbt: count table size 41 is not 4 plus a whole number of 16-byte entries"},
    {{"union", "@out.cbt", "@good.cbt", "@dup.cbt"}, "@dup.cbt: count table entries out of order at entry 4"},
    {{"intersect", "@out.cbt", "@late.cbt", "@late.cbt"},
     "@late.cbt: count table entries out of order at entry 15001"},
    {{"subtract", "@out.cbt", "@late.cbt", "@good.cbt"},
     "@late.cbt: count table entries out of order at entry 15001"},
    {{"filter", "@out.cbt", "@late.cbt", "-min", "2"},
     "@late.cbt: count table entries out of order at entry 15001"},
    {{"dump", "@late.cbt", "-o", "@out.txt"}, "@late.cbt: count table entries out of order at entry 15001"},
    {{"histo", "@dup.cbt", "-o", "@out.txt"}, "@dup.cbt: count table entries out of order at entry 4"},
    {{"cat-tables", "@out.cbt", "@late.cbt"}, "@late.cbt: count table entries out of order at entry 15001"},
    {{"info", "--check", "@dup.cbt"}, "@dup.cbt: count table entries out of order at entry 4"},
    {{"union", "@out.cbt", "@good.cbt", "@good21.cbt"},
     "@good21.cbt: k-mer length 21 differs from 25 in @good.cbt"},
    {{"cat-tables", "@out.cbt", "@good21.cbt", "@good.cbt"},
     "@good.cbt: k-mer length 25 differs from 21 in @good21.cbt"},
    {{"intersect", "@out.cbt", "@good.cbt", "@good.ncbt"},
     "@good.ncbt: non-canonical table, but @good.cbt is canonical"},
    {{"subtract", "@out.ncbt", "@good.ncbt", "@good.cbt"},
     "@good.cbt: canonical table, but @good.ncbt is non-canonical"},
    {{"union", "@out.cbt", "@good.bin"},
     "@good.bin: a count table name ends in .cbt (canonical) or .ncbt "
     "(non-canonical), or .cbtz or .ncbtz for a compact one"},
    {{"union", "@out.ncbt", "@good.cbt"}, "@out.ncbt: the output of canonical tables must end in .cbt"},
    {{"filter", "@out.bin", "@good.cbt", "-min", "1"},
     "@out.bin: a count table name ends in .cbt (canonical) or .ncbt "
     "(non-canonical), or .cbtz or .ncbtz for a compact one"},
    {{"union", "@out.cbt", "@missing.cbt"}, "@missing.cbt: cannot open: No such file or directory"},
    {{"union", "@out.cbt", "@good.cbt", "--range", "0/3"},
     "varnok-tools union: --range 0/3: needs 1 <= I <= N"},
    {{"dump", "@good.cbt", "--range", "4/3", "-o", "@out.txt"},
     "varnok-tools dump: --range 4/3: needs 1 <= I <= N"},
    {{"filter", "@out.cbt", "@good.cbt", "-min", "1", "--range", "1/x"},
     "varnok-tools filter: --range 1/x: not I/N (two whole numbers, 1 <= I <= N)"},
    {{"union", "@out.cbt", "@good.cbt", "-frob"}, "varnok-tools union: unknown option -frob"},
    {{"union", "@out.cbt", "@good.cbt", "-min"}, "varnok-tools union: -min needs a value"},
    {{"filter", "@out.cbt", "@good.cbt", "-min", "-3"},
     "varnok-tools filter: -min -3 is not a whole number from 0 up"},
    {{"filter", "@out.cbt", "@good.cbt"}, "varnok-tools filter: needs -min N"},
    {{"dump", "@good.cbt", "-tf", "csv", "-o", "@out.txt"},
     "varnok-tools dump: -tf csv: not pairs, summed, fapairs or fasummed"},
    {{"intersect", "@out.cbt", "@good.cbt", "--counts", "avg"},
     "varnok-tools intersect: --counts avg: not min, max, sum or first"},
    {{"subtract", "@out.cbt", "@good.cbt", "@good.cbt", "@good.cbt"},
     "varnok-tools subtract: needs OUT A B (see --help)"},
    {{"union", "@out.cbt"}, "varnok-tools union: needs OUT and at least one TABLE (see --help)"},
    {{"cat-tables", "@out.cbt", "@good.cbt", "@good.cbt"},
     "@good.cbt: starts at AAAAAAAAAAAAAAAAAAAAAAACC, not above the last k-mer AAAAAAAAAAAAAAAACCTGCTCGA of "
     "@good.cbt"},
    {{"frob"}, "varnok-tools: unknown verb frob (varnok-tools --help lists them)"},
    {{"Union", "@out.cbt", "@good.cbt"},
     "varnok-tools: unknown verb Union: did you mean union? (varnok-tools --help lists them)"},
    {{"intersekt", "@out.cbt", "@good.cbt"},
     "varnok-tools: unknown verb intersekt: did you mean intersect? (varnok-tools --help lists them)"},
    {{"cat_tables", "@out.cbt", "@good.cbt"},
     "varnok-tools: unknown verb cat_tables: did you mean cat-tables? (varnok-tools --help lists them)"},
    {{"query", "@k41short.cbt", "ACGT"},
     "@k41short.cbt: count table size 36 is not 4 plus a whole number of 24-byte entries"},
    {{"info", "@k31long.cbt"},
     "@k31long.cbt: count table size 76 is not 4 plus a whole number of 16-byte entries"},
    {{"union", "@out.cbt", "@good41.cbt", "@dup41.cbt"},
     "@dup41.cbt: count table entries out of order at entry 7"},
    {{"union", "@out.cbt", "@good.cbt", "@good41.cbt"},
     "@good41.cbt: k-mer length 41 differs from 25 in @good.cbt"},
    {{"cat-tables", "@out.cbt", "@good41.cbt", "@good.cbt"},
     "@good.cbt: k-mer length 25 differs from 41 in @good41.cbt"},
    {{"cat-tables", "@out.cbt", "@good41.cbt", "@good41.cbt"},
     "@good41.cbt: starts at CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCAAAAAAACC, not above the last k-mer "
     "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCTGCTCGA of @good41.cbt"},
    {{"query", "@good41.cbt", "ACGT"}, "k-mer ACGT: 4 bases long, the table's k-mers 41"},
    {{"query", "@good41.cbt", "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCAAAAAAANC"},
     "k-mer CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCAAAAAAANC: 'N' is not a base (A, C, G, T)"},
    {{"union", "@out.cbt", "@good.cbt", "-min", "5", "-max", "3"},
     "varnok-tools union: -min 5 is above -max 3: no entry would be kept"},
    {{"filter", "@out.cbt", "@good.cbt", "-min", "9", "-max", "2"},
     "varnok-tools filter: -min 9 is above -max 2: no entry would be kept"},
    {{"dump", "@good.cbt", "-max", "0", "-min", "1", "-o", "@out.txt"},
     "varnok-tools dump: -min 1 is above -max 0: no entry would be kept"},
    {{"dump", "@good.cbt", "-o", ""}, "varnok-tools dump: -o needs a value, not an empty word"},
    {{"histo", "@good.cbt", "--o", ""}, "varnok-tools histo: --o needs a value, not an empty word"},
    {{"query", "@good.cbt", "-o", "", "AAAAAAAAAAAAAAAAAAAAAAAAA"},
     "varnok-tools query: -o needs a file name"},
    {{"dump", "@good.cbt", "-o", "@good.cbt"}, "@good.cbt: the text would replace the table @good.cbt"},
    {{"histo", "@good.cbt", "-o", "@./good.cbt"}, "@./good.cbt: the text would replace the table @good.cbt"},
    {{"union", "@nodir/out.cbt", "@good.cbt"}, "@nodir/out.cbt: cannot create: No such file or directory"},
    {{"histo", "@good.cbt", "-o", "@nodir/out.txt"},
     "@nodir/out.txt: cannot create: No such file or directory"},
    {{"query", "@good.bin", "AAAAAAAAAAAAAAAAAAAAAAAAA"},
     "@good.bin: a count table name ends in .cbt (canonical) or .ncbt "
     "(non-canonical), or .cbtz or .ncbtz for a compact one"},
    {{"query", "@good.cbt", "--frob"}, "varnok-tools query: unknown option --frob (query -h lists them)"},
    // Names are compared as typed; a near miss names the likely option.
    {{"dump", "@good.cbt", "-MIN", "3"}, "varnok-tools dump: unknown option -MIN: did you mean -min?"},
    {{"union", "@out.cbt", "@good.cbt", "--mni", "3"},
     "varnok-tools union: unknown option --mni: did you mean --min?"},
    {{"filter", "@out.cbt", "@good.cbt", "-min2"},
     "varnok-tools filter: unknown option -min2: did you mean -min 2?"},
    {{"dump", "@good.cbt", "--text-format", "summed"},
     "varnok-tools dump: unknown option --text-format: did you mean --textformat?"},
    {{"info", "--Check", "@good.cbt"}, "varnok-tools info: unknown option --Check: did you mean --check?"},
    {{"histo", "@good.cbt", "-HELP"}, "varnok-tools histo: unknown option -HELP: did you mean -help?"},
    {{"query", "@good.cbt", "-O", "@out.txt", "AAAAAAAAAAAAAAAAAAAAAAAAA"},
     "varnok-tools query: unknown option -O: did you mean -o? (query -h lists them)"},
    {{"query", "@good.cbt", "--read", "@good.cbt"},
     "varnok-tools query: unknown option --read: did you mean --reads? (query -h lists them)"},
};

// Replaces each "@" by the directory and a slash, so "@./good.cbt" becomes DIR/./good.cbt, a
// second spelling of the same file. Text without a mark comes back unchanged, and an empty string
// stays empty. A literal "@" cannot be written in a case.
std::string Substituted(const std::string& text, const WorkDir& dir) {
    std::string result;
    for (size_t at = 0; at < text.size();) {
        const size_t mark = text.find('@', at);
        // No mark is left, so the rest is copied as it stands.
        if (mark == std::string::npos) {
            result += text.substr(at);
            break;
        }
        result += text.substr(at, mark - at) + dir.path.string() + "/";
        // Steps past the mark; otherwise the next search would find it again and the loop would
        // not end. Only the input text is searched, so an "@" in the directory's own path does no
        // harm.
        at = mark + 1;
    }
    return result;
}

class BadInputTest : public testing::TestWithParam<BadCase> {};

TEST_P(BadInputTest, OneLineExitOneAndNoOutput) {
    WorkDir dir("bad");
    // All fixtures are written even though a case uses only a few, so the expected directory
    // contents are the same for each case.
    WriteFixtures(dir);
    std::vector<std::string> args;
    for (const std::string& arg : GetParam().args)
        args.push_back(Substituted(arg, dir));
    const E2e::RunResult result = RunTools(args, dir);
    EXPECT_EQ(result.status, 1);
    // Compares the whole output, so a usage text or a second message after the right line fails
    // the test as well.
    EXPECT_EQ(result.output, Substituted(GetParam().message, dir) + "\n");
    std::vector<std::string> expected = kFixtures;
    // The vectors are compared in order and kFixtures is not alphabetical, so a copy is sorted
    // first.
    std::sort(expected.begin(), expected.end());
    // Catches an output or temporary file left behind, and equally a fixture that the run removed.
    EXPECT_EQ(Leftovers(dir), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInputTest, testing::ValuesIn(kBadCases),
                         [](const testing::TestParamInfo<BadCase>& info) {
                             // Verbs repeat, so the index keeps the names unique; GoogleTest
                             // accepts only letters, digits and underscores, so the hyphen goes.
                             // The first cat-tables case, at index 11, becomes 11_cat_tables. A
                             // row inserted in the middle renumbers those after it.
                             std::string name = std::to_string(info.index) + "_" + info.param.args[0];
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A failed run leaves an earlier file of the output's name as it was.
TEST(FailedRunTest, EarlierOutputStaysAsItWas) {
    WorkDir dir("bad-earlier");
    WriteFixtures(dir);
    // Not a table at all, so anything a run wrote in its place would show in the comparison below.
    const std::string before = "an earlier table";
    E2e::WriteText(dir / "out.cbt", before);
    E2e::WriteText(dir / "out.txt", before);
    EXPECT_EQ(RunTools({"union", dir / "out.cbt", dir / "good.cbt", dir / "late.cbt"}, dir).status, 1);
    EXPECT_EQ(RunTools({"dump", dir / "late.cbt", "-o", dir / "out.txt"}, dir).status, 1);
    EXPECT_EQ(E2e::ReadFile(dir / "out.cbt"), before);
    EXPECT_EQ(E2e::ReadFile(dir / "out.txt"), before);
    // The fixtures plus out.cbt and out.txt; a temporary file left by either run would raise the
    // count.
    EXPECT_EQ(Leftovers(dir).size(), kFixtures.size() + 2);
}

} // namespace

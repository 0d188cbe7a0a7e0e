/*
 * Checks the query verb by calling RunQueryVerb inside the test process and comparing its text
 * with counts worked out independently by BruteForceCounter. QueryVerbTest counts simulated reads
 * with the library and queries the resulting table, so counting, file reading and lookup are
 * tested together. QueryVerbSmallTableTest writes two entries by hand to pin down modes, options
 * and long input, and QueryVerbErrorTest reuses its tables for calls that must stop with an exact
 * message. QueryVerbLongTableTest writes its table straight from the brute-force counts, which
 * leaves the library's counting out of the comparison.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/BruteForceCounter.h"
#include "common/ReadSimulator.h"
#include "platform/BinaryFile.h"
#include "platform/FreshDir.h"
#include "platform/VarnokError.h"
#include "table/CountTableWriter.h"
#include "tools/QueryVerb.h"
#include "tools/ToolsTestSupport.h"
#include "varnok/Counter.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::BruteForceCounter;

// Binary mode keeps line ends as they are, so outputs compare byte for byte. A file that cannot be
// opened reads as empty text.
std::string ReadFile(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& fileName, const std::string& text) {
    // The stream is a temporary that closes at the end of this statement, so the text is on file
    // before the caller goes on.
    std::ofstream(fileName, std::ios::binary) << text;
}

// Must return void for the ASSERT macros to compile. A failed one leaves this helper alone; the
// caller carries on with the test already marked as failed.
void WriteGzip(const std::string& fileName, const std::string& text) {
    gzFile file = gzopen(fileName.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(gzwrite(file, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    // gzclose writes the data still buffered and the gzip trailer, so its result is part of
    // knowing that the file is complete.
    ASSERT_EQ(gzclose(file), Z_OK);
}

std::string Upper(std::string s) {
    // toupper is defined for values of unsigned char and EOF, so a plain char, which may be
    // negative, is converted first.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Standard output of one call of the verb.
std::string RunToStdout(const std::vector<std::string>& args, int* status = nullptr) {
    std::ostringstream captured;
    // Replaces the buffer of std::cout for the whole process, so nothing else may print while the
    // verb runs.
    std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
    try {
        const int result = Varnok::RunQueryVerb(args);
        if (status != nullptr) *status = result;
    } catch (...) {
        // The old buffer goes back before the exception leaves: captured is destroyed on the way
        // out, and std::cout would keep pointing at its buffer. The error tests take this path.
        std::cout.rdbuf(old);
        throw;
    }
    std::cout.rdbuf(old);
    return captured.str();
}

// One combination of k, mode and read format. The name becomes part of the test's name, so it must
// be unique and made of letters, digits and underscores.
struct RunCase {
    const char* name;
    int32_t k;
    bool canonical;
    bool fastq;
    bool gzip;
};

// GoogleTest finds this overload by the argument's type and prints the name in its messages
// instead of the bytes of the struct.
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

// The lengths run from a single base to 63 and include 31 and 32, the two sides of the point where
// a k-mer at two bits a base fills a 64-bit word.
const RunCase runCases[] = {
    {"K1Canonical", 1, true, false, false},  {"K1NonCanonical", 1, false, true, false},
    {"K31Canonical", 31, true, true, true},  {"K31NonCanonical", 31, false, false, true},
    {"K25Canonical", 25, true, true, false}, {"K12NonCanonical", 12, false, true, false},
    {"K41Canonical", 41, true, true, true},  {"K41NonCanonical", 41, false, false, false},
    {"K32Canonical", 32, true, false, true}, {"K63NonCanonical", 63, false, true, false},
};

// Reads with lower case and Ns, their table counted by the library, and the brute-force oracle of them.
class QueryVerbTest : public ::testing::TestWithParam<RunCase> {
protected:
    void SetUp() override {
        const RunCase& c = GetParam();
        // Different for every k and mode, yet the same in each run: k = 31 gives 63 when canonical
        // and 62 when not.
        TestSupport::ReadSimulator sim(static_cast<uint64_t>(c.k) * 2 + c.canonical);
        const std::string genome = sim.RandomBases(3000);
        reads = sim.Reads(genome, 300, 70, 0.01);
        // Every seventh read gets an N at its own position. In read 7 it stands at 7, so for k =
        // 31 the windows starting at 0 to 7 are lost and 32 of the 40 remain.
        for (size_t r = 0; r < reads.size(); r += 7)
            reads[r][r % 70] = 'N';
        // Runs after the Ns are placed, so a read picked by both loops can hold a lower-case n:
        // read 14 has its N at position 14, within the first 20.
        for (size_t r = 3; r < reads.size(); r += 11)
            for (size_t i = 0; i < 20; ++i)
                reads[r][i] = static_cast<char>(std::tolower(static_cast<unsigned char>(reads[r][i])));
        reads.push_back("ACG"); // shorter than most k: no k-mers
        std::string text;
        for (size_t r = 0; r < reads.size(); ++r)
            text += c.fastq ? "@r" + std::to_string(r) + "\n" + reads[r] + "\n+\n" +
                                  std::string(reads[r].size(), 'I') + "\n"
                            : ">r" + std::to_string(r) + "\n" + reads[r] + "\n";
        readsFN = (dir / (c.fastq ? "reads.fq" : "reads.fa")).string();
        if (c.gzip) {
            // The name with .gz is what both the counter and the verb are given.
            readsFN += ".gz";
            WriteGzip(readsFN, text);
        } else {
            WriteFile(readsFN, text);
        }

        Varnok::CountOptions options;
        options.merSize = c.k;
        options.canonical = c.canonical;
        // Temporary files of the counter go into the test's directory and are removed along with
        // it.
        options.tempDir = dir.string();
        options.memoryBudget = 200 << 20;
        // The extension tells the mode to the verb: .cbt is looked up by canonical form, .ncbt by
        // the k-mer as typed.
        tableFN = (dir / ("t_" + std::to_string(c.k) + (c.canonical ? ".cbt" : ".ncbt"))).string();
        CommonCode::BinaryWriter file(tableFN, CommonCode::BinaryWriter::Mode::Replace);
        Varnok::CountTableWriter writer(file, c.k);
        Varnok::Count(options, {{readsFN, c.fastq ? Varnok::ReadFormat::fastq : Varnok::ReadFormat::fasta}},
                      writer);
        // The table has to be complete on file before a test opens it by name.
        file.Close();
        // Counted from the reads in memory and not from the file, so a mistake in parsing or
        // unpacking the file shows up as a difference.
        oracle = BruteForceCounter::Count(reads, c.k, c.canonical);
    }

    // The line the verb must print for a k-mer, from the oracle alone.
    std::string ExpectedLine(const std::string& merText) const {
        // The line shows the k-mer in upper case on the strand typed, even when the counts come
        // from the entry of the other strand.
        const std::string mer = Upper(merText);
        std::string stored = mer;
        // The canonical form is the alphabetically smaller of the two strands: TCGT has the
        // reverse complement ACGA and is looked up as ACGA.
        if (GetParam().canonical) stored = std::min(mer, BruteForceCounter::ReverseComplement(mer));
        const auto it = oracle.find(stored);
        // A k-mer that is not in the table is no error: it is printed with zero counts.
        const int64_t forward = it == oracle.end() ? 0 : it->second.first;
        const int64_t reverse = it == oracle.end() ? 0 : it->second.second;
        return mer + "\t" + std::to_string(forward) + "\t" + std::to_string(reverse) + "\t" +
               std::to_string(forward + reverse) + "\n";
    }

    // Every window of bases of the reads, in read order.
    std::vector<std::string> ReadMers() const {
        std::vector<std::string> mers;
        const size_t k = static_cast<size_t>(GetParam().k);
        // The bound is written i + k <= size because size - k would wrap around for the three-base
        // read when k is larger.
        for (const std::string& read : reads)
            for (size_t i = 0; i + k <= read.size(); ++i) {
                const std::string mer = read.substr(i, k);
                // The test for bases is made in upper case, but the window is kept as it stands in
                // the read, so lower-case k-mers reach the verb as input.
                if (Upper(mer).find_first_not_of("ACGT") == std::string::npos) mers.push_back(mer);
            }
        return mers;
    }

    // Some k-mers of the reads (in lower case too) and random ones, most of them absent.
    std::vector<std::string> SomeMers(uint64_t seed) const {
        TestSupport::ReadSimulator sim(seed);
        std::vector<std::string> mers = ReadMers();
        // The first 20 windows at most, followed by one k-mer of a single repeated base and 30
        // random ones, 51 in all when the reads give that many.
        mers.resize(std::min<size_t>(mers.size(), 20));
        // The low bit of a random draw turns about half of them to the other strand. A canonical
        // table must find these all the same, while a non-canonical one may not hold them.
        for (auto& mer : mers)
            if (sim.Rng()() & 1) mer = BruteForceCounter::ReverseComplement(Upper(mer));
        // One base repeated k times, in lower case: a when the first k-mer begins with A,
        // otherwise c.
        mers.push_back(Upper(mers.front()).substr(0, 1) == "A" ? std::string(GetParam().k, 'a')
                                                               : std::string(GetParam().k, 'c'));
        for (int i = 0; i < 30; ++i)
            mers.push_back(sim.RandomBases(static_cast<size_t>(GetParam().k)));
        return mers;
    }

    // Declared before removeDir, which is built from it; members are initialised in the order of
    // their declaration.
    fs::path dir = TestSupport::FreshDir("query-verb");
    TestSupport::RemoveAtEnd removeDir{dir};
    std::vector<std::string> reads;
    std::string readsFN, tableFN;
    BruteForceCounter::Counts oracle;
};

TEST_P(QueryVerbTest, ArgumentsMerFileAndReadsGiveTheOracleCountsInInputOrder) {
    // Both lists start from the same windows and differ in strands and random k-mers. Repeated
    // k-mers are therefore likely, and each one must get its own line.
    const std::vector<std::string> argumentMers = SomeMers(1), fileMers = SomeMers(2);
    const std::string merFN = (dir / "mers.txt").string();
    // The k-mer file begins and ends with empty lines, indents its k-mers and ends them with CR
    // LF; none of this may reach the output or count as a k-mer.
    std::string merText = "\n";
    for (const auto& mer : fileMers)
        merText += "  " + mer + "\r\n";
    WriteFile(merFN, merText + "\n");
    const std::string outFN = (dir / "out.txt").string();

    std::vector<std::string> args = {tableFN};
    // The arguments are split around the options, five before and the rest after, to show that the
    // output follows the order of the command line and does not gather the arguments first.
    args.insert(args.end(), argumentMers.begin(), argumentMers.begin() + 5);
    args.insert(args.end(), {"-f", merFN, "-o", outFN});
    args.insert(args.end(), argumentMers.begin() + 5, argumentMers.end());
    args.insert(args.end(), {"-reads", readsFN});
    EXPECT_EQ(Varnok::RunQueryVerb(args), 0);

    std::string expected;
    for (size_t i = 0; i < 5; ++i)
        expected += ExpectedLine(argumentMers[i]);
    for (const auto& mer : fileMers)
        expected += ExpectedLine(mer);
    for (size_t i = 5; i < argumentMers.size(); ++i)
        expected += ExpectedLine(argumentMers[i]);
    // The reads give a line for every window of bases, repeats included, so this part is as long
    // as the reads and not as the table.
    for (const auto& mer : ReadMers())
        expected += ExpectedLine(mer);
    EXPECT_EQ(ReadFile(outFN), expected);
}

TEST_P(QueryVerbTest, EveryDistinctKmerOfTheTableIsFoundWithItsCounts) {
    std::vector<std::string> args = {tableFN};
    std::string expected;
    // The keys are already in stored form, so each lookup must hit. Calling the verb in the
    // process allows this many arguments without the system's limit on a command line.
    for (const auto& [mer, counts] : oracle) {
        args.push_back(mer);
        expected += ExpectedLine(mer);
    }
    EXPECT_EQ(RunToStdout(args), expected);
}

// Without this function the cases would be numbered; the names let a single case be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Runs, QueryVerbTest, ::testing::ValuesIn(runCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A canonical and a non-canonical table of k = 4 written entry by entry, for the errors and the lookups that
// depend on the mode alone.
class QueryVerbSmallTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // ACGA (0x18) and its reverse complement TCGT (0xDB) as stored entries, ascending.
        for (const char* suffix : {".cbt", ".ncbt"}) {
            const std::string fileName = (dir / (std::string("small") + suffix)).string();
            CommonCode::BinaryWriter file(fileName, CommonCode::BinaryWriter::Mode::Replace);
            Varnok::CountTableWriter writer(file, 4);
            // Both files get the same two entries, so a difference in the answers comes from the
            // mode. The TCGT entry does not belong in a canonical table: its 7 is there to show up
            // if the lookup skipped the canonical form.
            const Varnok::CountTableEntry entries[] = {{BruteForceCounter::Pack("ACGA"), 3, 2},
                                                       {BruteForceCounter::Pack("TCGT"), 7, 0}};
            writer.Write(entries, 2);
            file.Close();
        }
    }
    std::string Table(const char* suffix) const { return (dir / (std::string("small") + suffix)).string(); }
    fs::path dir = TestSupport::FreshDir("query-small");
    TestSupport::RemoveAtEnd removeDir{dir};
};

TEST_F(QueryVerbSmallTableTest, CanonicalTablesAreLookedUpByTheCanonicalForm) {
    // tcgt is folded to upper case and found under ACGA, which gives 3 and 2 instead of the 7
    // stored for TCGT.
    EXPECT_EQ(RunToStdout({Table(".cbt"), "ACGA", "tcgt", "AAAA"}),
              "ACGA\t3\t2\t5\nTCGT\t3\t2\t5\nAAAA\t0\t0\t0\n");
    // Here the strands are separate entries, so the same k-mer gives 7 and 0.
    EXPECT_EQ(RunToStdout({Table(".ncbt"), "ACGA", "tcgt", "AAAA"}),
              "ACGA\t3\t2\t5\nTCGT\t7\t0\t7\nAAAA\t0\t0\t0\n");
}

// Options take one or two dashes, as every verb's do; "--" ends them.
TEST_F(QueryVerbSmallTableTest, OptionsTakeOneOrTwoDashes) {
    const std::string mers = (dir / "two-dash-mers.txt").string();
    WriteFile(mers, "ACGA\nCCCC\n");
    // The file's k-mers come first because -f stands before TCGT on the command line.
    const std::string expected = "ACGA\t3\t2\t5\nCCCC\t0\t0\t0\nTCGT\t3\t2\t5\n";
    EXPECT_EQ(RunToStdout({Table(".cbt"), "-f", mers, "TCGT"}), expected);
    EXPECT_EQ(RunToStdout({Table(".cbt"), "--f", mers, "--", "TCGT"}), expected);
    // The -- may come before the table too; what follows is still read as table and k-mers.
    EXPECT_EQ(RunToStdout({"--", Table(".cbt"), "ACGA"}), "ACGA\t3\t2\t5\n");
}

// A k-mer file of one endless line is refused after a few hundred characters instead of read into memory
// until it runs out.
TEST_F(QueryVerbSmallTableTest, EndlessLineIsRefused) {
    try {
        // /dev/zero never gives a line end or an end of file, so the call can return only if the
        // length of the line is limited while reading.
        RunToStdout({Table(".cbt"), "-f", "/dev/zero"});
        FAIL() << "no error";
    } catch (const CommonCode::VarnokError& e) {
        // Compares the beginning alone, since the message goes on with the table's k and the start
        // of the line itself.
        EXPECT_EQ(std::string(e.what()).rfind("/dev/zero: line 1: a line of more than 260 characters", 0), 0u)
            << e.what();
    }
}

// A record far longer than the reader's window of bases (as one line, and as lines of 80) gives every
// k-mer once, in order, as short records do: the windows overlap by k - 1.
TEST_F(QueryVerbSmallTableTest, LongRecordsGiveEveryKmerOnce) {
    TestSupport::ReadSimulator sim(41);
    std::string genome = sim.RandomBases(700000);
    // Seven Ns, at 1000, 100991 and so on up to 600946. Each one removes the four windows that
    // cover it, so 699969 of the 699997 windows are printed.
    for (size_t i = 1000; i < genome.size(); i += 99991)
        genome[i] = 'N';
    std::string lines;
    // With lines of 80, three windows at each break lie across two lines and must be put together
    // from both.
    for (size_t at = 0; at < genome.size(); at += 80)
        lines += genome.substr(at, 80) + "\n";
    std::string expected;
    for (size_t at = 0; at + 4 <= genome.size(); ++at) {
        const std::string mer = genome.substr(at, 4);
        if (mer.find('N') != std::string::npos) continue;
        const std::string rc = BruteForceCounter::ReverseComplement(mer);
        const std::string key = std::min(mer, rc);
        // ACGA and TCGT both have the key ACGA and get its counts; every other k-mer is absent
        // from the canonical table.
        expected += mer + (key == "ACGA" ? "\t3\t2\t5\n" : "\t0\t0\t0\n");
    }
    // The same bases as one line and as many lines must give the same text, so one expected string
    // serves both.
    for (const std::string& text : {">one\n" + genome + "\n", ">lines\n" + lines}) {
        const std::string fileName = (dir / "long.fa").string();
        WriteFile(fileName, text);
        EXPECT_EQ(RunToStdout({Table(".cbt"), "-reads", fileName}), expected);
    }
}

TEST_F(QueryVerbSmallTableTest, HelpPrintsTheUsageAndReturnsZero) {
    // Starts at 1, so the 0 checked below can only have been set by a call that returned.
    int status = 1;
    const std::string text = RunToStdout({"--help"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text.rfind("Usage: varnok-tools query TABLE", 0), 0u) << text;
    // -h wins over the table and the k-mer before it: the output is the help text and no counts.
    EXPECT_EQ(RunToStdout({Table(".cbt"), "ACGA", "-h"}), text);
}

struct ErrorCase {
    const char* name;
    std::vector<std::string> args; // TABLE, MERS, BAD, OUT, TRUNC, READS stand for files of the test
    std::string message;           // with the same stand-ins
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

const ErrorCase errorCases[] = {
    {"MerTooShort", {"TABLE", "ACGA", "ACG", "-o", "OUT"}, "k-mer ACG: 3 bases long, the table's k-mers 4"},
    {"MerTooLong", {"TABLE", "ACGAA", "-o", "OUT"}, "k-mer ACGAA: 5 bases long, the table's k-mers 4"},
    {"MerWithN", {"TABLE", "ACNA", "-o", "OUT"}, "k-mer ACNA: 'N' is not a base (A, C, G, T)"},
    {"MerWithIupac", {"TABLE", "-o", "OUT", "ACGR"}, "k-mer ACGR: 'R' is not a base (A, C, G, T)"},
    {"BadLineOfMerFile",
     {"TABLE", "-f", "BAD", "-o", "OUT"},
     "BAD: line 3: k-mer AC-T: '-' is not a base (A, C, G, T)"},
    {"TruncatedTable",
     {"TRUNC", "ACGA", "-o", "OUT"},
     "TRUNC: count table size 30 is not 4 plus a whole number of 16-byte entries"},
    {"NoKmers",
     {"TABLE", "-o", "OUT"},
     "varnok-tools query: no k-mers given: KMER arguments, -f FILE or -reads FILE"},
    {"NoTable", {}, "varnok-tools query: no count table given (query -h)"},
    {"UnknownOption", {"TABLE", "-x", "ACGA"}, "varnok-tools query: unknown option -x (query -h lists them)"},
    {"OptionWithoutValue", {"TABLE", "ACGA", "-f"}, "varnok-tools query: -f needs a file name"},
    {"ReadsNotSequences",
     {"TABLE", "-reads", "MERS", "-o", "OUT"},
     "MERS: text beginning 'ACGA', neither FASTA ('>') nor FASTQ ('@')"},
    // A bad k-mer is shown by its start: a line of ten million characters is not echoed.
    {"MerVeryLong",
     {"TABLE", std::string(100, 'A'), "-o", "OUT"},
     "k-mer " + std::string(64, 'A') + "... (100 characters): 100 bases long, the table's k-mers 4"},
    {"MerFileLineTooLong",
     {"TABLE", "-f", "LONG", "-o", "OUT"},
     "LONG: line 2: a line of more than 260 characters, the table's k-mers 4 bases long: "
     "ACGTACGTACGTACGT..."},
    {"OutputOverTable",
     {"TABLE", "ACGA", "-o", "TABLE"},
     "TABLE: the output would replace the table queried"},
};

// WithParamInterface adds GetParam to a fixture that already derives from Test; TestWithParam
// would bring in Test a second time.
class QueryVerbErrorTest : public QueryVerbSmallTableTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(QueryVerbErrorTest, StopsWithTheMessageAndLeavesNoOutput) {
    const std::string trunc = (dir / "trunc.cbt").string();
    fs::copy_file(Table(".cbt"), trunc);
    // The whole file is 4 + 2 * 16 = 36 bytes. Cut to 30 it keeps 26 bytes of entries, one entry
    // and part of another.
    fs::resize_file(trunc, 30);
    const std::string bad = (dir / "bad.txt").string(), mers = (dir / "mers.txt").string();
    WriteFile(bad, "ACGA\n\nAC-T\n");
    WriteFile(mers, "ACGA\n");
    std::string longLine;
    for (int i = 0; i < 2500000; ++i)
        longLine += "ACGT";
    const std::string longFN = (dir / "long.txt").string();
    WriteFile(longFN, "ACGA\n" + longLine + "\nACGA\n");
    const std::string out = (dir / "out.txt").string();
    auto substitute = [&](std::string text) {
        for (const auto& [from, to] :
             std::vector<std::pair<std::string, std::string>>{{"TABLE", Table(".cbt")},
                                                              {"TRUNC", trunc},
                                                              {"BAD", bad},
                                                              {"MERS", mers},
                                                              {"OUT", out},
                                                              {"LONG", longFN}}) {
            // The search goes on behind the inserted path, so a path that contains the word itself
            // is not replaced again without end.
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        }
        return text;
    };
    std::vector<std::string> args;
    for (const auto& arg : GetParam().args)
        args.push_back(substitute(arg));
    // Taken after all inputs are written, so the count after the call can differ only by what the
    // verb itself added or removed.
    const auto before = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
    try {
        RunToStdout(args);
        // Reached when the verb accepts the input; it ends the test as failed instead of letting
        // it pass without an exception.
        FAIL() << "no error";
    } catch (const CommonCode::VarnokError& e) {
        EXPECT_EQ(std::string(e.what()), substitute(GetParam().message));
    }
    EXPECT_FALSE(fs::exists(out));
    // Counting the entries also catches a temporary file whose name the test does not know.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), before)
        << "a temporary output was left behind";
}

INSTANTIATE_TEST_SUITE_P(Errors, QueryVerbErrorTest, ::testing::ValuesIn(errorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Long k-mers: a table of the brute-force counts of reads (written by the test's own writer), queried by
// k-mers typed on either strand, a k-mer file and the reads themselves. At even k a palindrome (its own
// reverse complement) is one entry, found by itself.
struct LongQueryCase {
    const char* name;
    int32_t k;
    bool canonical;
};

void PrintTo(const LongQueryCase& c, std::ostream* os) {
    *os << c.name;
}

// Both parities of k are here because a k-mer can be its own reverse complement only at even k.
const LongQueryCase longQueryCases[] = {
    {"K41Canonical", 41, true},     {"K41NonCanonical", 41, false}, {"K32Canonical", 32, true},
    {"K32NonCanonical", 32, false}, {"K63Canonical", 63, true},
};

class QueryVerbLongTableTest : public ::testing::TestWithParam<LongQueryCase> {
protected:
    fs::path dir = TestSupport::FreshDir("query-long");
    TestSupport::RemoveAtEnd removeDir{dir};
};

TEST_P(QueryVerbLongTableTest, EitherStrandFilesAndReadsGiveTheOracleCounts) {
    const LongQueryCase& c = GetParam();
    TestSupport::ReadSimulator sim(static_cast<uint64_t>(c.k) * 5 + c.canonical);
    std::vector<std::string> reads = sim.Reads(sim.RandomBases(2000), 120, 90, 0.01);
    for (size_t r = 0; r < reads.size(); r += 5)
        reads[r][r % 90] = 'N';
    for (size_t r = 2; r < reads.size(); r += 9)
        for (size_t i = 0; i < 30; ++i)
            reads[r][i] = static_cast<char>(std::tolower(static_cast<unsigned char>(reads[r][i])));
    // Stays empty at odd k, where the middle base would have to be its own complement; the check
    // at the end of the test runs only when it is set.
    std::string palindrome;
    if (c.k % 2 == 0) {
        const std::string half = sim.RandomBases(static_cast<size_t>(c.k / 2));
        // A half followed by its reverse complement reads the same on both strands: AC gives ACGT.
        palindrome = half + BruteForceCounter::ReverseComplement(half);
        // Once inside a longer read and once as a whole read, so it is counted at least twice and
        // also met as a record of exactly k bases.
        reads.push_back("A" + palindrome + "C");
        reads.push_back(palindrome);
    }
    const BruteForceCounter::Counts oracle = BruteForceCounter::Count(reads, c.k, c.canonical);
    ToolsTest::Table table;
    for (const auto& [mer, pair] : oracle)
        table[mer] = {static_cast<uint64_t>(pair.first), static_cast<uint64_t>(pair.second)};
    const std::string tableFN = (dir / (c.canonical ? "long.cbt" : "long.ncbt")).string();
    ToolsTest::WriteTable(tableFN, c.k, table);
    // Four bytes and then 24 for each entry at these lengths, against 16 for the table of k = 4.
    // Checking the size first keeps a fault of the test's writer from looking like one of the
    // lookup.
    ASSERT_EQ(fs::file_size(tableFN), 4 + 24 * table.size());

    auto expectedLine = [&](const std::string& typed) {
        const std::string mer = Upper(typed);
        const std::string rc = BruteForceCounter::ReverseComplement(mer);
        // A non-canonical table is searched for the k-mer as typed, so its reverse complement may
        // well have no entry and give zeros.
        const std::string stored = c.canonical ? std::min(mer, rc) : mer;
        const auto found = oracle.find(stored);
        const int64_t forward = found == oracle.end() ? 0 : found->second.first;
        const int64_t reverse = found == oracle.end() ? 0 : found->second.second;
        return mer + "\t" + std::to_string(forward) + "\t" + std::to_string(reverse) + "\t" +
               std::to_string(forward + reverse) + "\n";
    };
    // Every stored k-mer on both strands, lower case too, and random ones (absent).
    std::vector<std::string> typed;
    // Two entries in typed for each stored k-mer: as stored at the even index, its reverse
    // complement in lower case at the odd one.
    for (const auto& [mer, pair] : oracle) {
        typed.push_back(mer);
        std::string rc = BruteForceCounter::ReverseComplement(mer);
        for (char& ch : rc)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        typed.push_back(rc);
    }
    for (int i = 0; i < 50; ++i)
        typed.push_back(sim.RandomBases(static_cast<size_t>(c.k)));
    std::vector<std::string> args = {tableFN};
    std::string expected;
    // Steps of four meet even indexes alone, so among the stored k-mers the arguments are
    // upper-case ones: indexes 0 and 4 are the first and third. The lower-case strands are tested
    // through the file, which holds the whole list.
    for (size_t i = 0; i < typed.size(); i += 4) {
        args.push_back(typed[i]);
        expected += expectedLine(typed[i]);
    }
    std::string merText;
    for (const std::string& mer : typed) {
        merText += mer + "\n";
        expected += expectedLine(mer);
    }
    const std::string merFN = (dir / "mers.txt").string(), readsFN = (dir / "reads.fa").string();
    WriteFile(merFN, merText);
    std::string readText;
    // The expected lines are built in the order of the command line: arguments, k-mer file, then
    // the windows of the reads.
    for (size_t r = 0; r < reads.size(); ++r) {
        readText += ">r" + std::to_string(r) + "\n" + reads[r] + "\n";
        for (size_t i = 0; i + static_cast<size_t>(c.k) <= reads[r].size(); ++i) {
            const std::string mer = reads[r].substr(i, static_cast<size_t>(c.k));
            if (Upper(mer).find_first_not_of("ACGT") == std::string::npos) expected += expectedLine(mer);
        }
    }
    WriteFile(readsFN, readText);
    args.insert(args.end(), {"-f", merFN, "-reads", readsFN});
    EXPECT_EQ(RunToStdout(args), expected);

    if (!palindrome.empty()) {
        // Fatal, since at() below would throw if the palindrome had not been counted.
        ASSERT_TRUE(oracle.contains(palindrome));
        const auto& pair = oracle.at(palindrome);
        EXPECT_EQ(pair.second, 0); // counted as stored, both strands alike
        // With no reverse count, the total printed must equal the forward count.
        EXPECT_EQ(RunToStdout({tableFN, palindrome}), palindrome + "\t" + std::to_string(pair.first) +
                                                          "\t0\t" + std::to_string(pair.first) + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, QueryVerbLongTableTest, ::testing::ValuesIn(longQueryCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

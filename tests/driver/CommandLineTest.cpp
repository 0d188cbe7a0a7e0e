/*
 * Checks how a list of command-line arguments becomes run settings, printed messages and an exit
 * status. The plain tests call ParseArguments alone, mostly from tables of argument lists set
 * against the text and settings each must give. The fixture tests go through RunBoth, which calls
 * ResolveFiles only when parsing said to proceed, so that patterns, read formats and output names
 * are tried on real files in a scratch directory. The small helpers for suffixes, table names,
 * path splitting and output clashes are also called directly. A case gets its own output stream
 * wherever its text is compared, since text left from an earlier case would spoil the comparison.
 */
#include "driver/CommandLine.h"

#include <functional>
#include <gtest/gtest.h>
#include <sstream>

#include "driver/OptionTable.h"
#include "driver/ScratchDirectory.h"
#include "platform/MemoryBudget.h"
#include "platform/UsableCores.h"

namespace fs = std::filesystem;
using Varnok::CommandLine;
using Varnok::CommandLineResult;
using Varnok::ReadFormat;
using Varnok::RunSettings;
using Varnok::TextFormat;

namespace {

// Builds the text from the option table at run time, so a new or reworded option needs no second
// copy here. The help cases compare against it whole, which also proves that help prints nothing
// before or after it.
std::string Usage() {
    std::ostringstream out;
    Varnok::OptionTable::WriteUsage(out);
    return out.str();
}

// Read at the time of the call, so the tests hold from whatever directory they are started in. The
// text has no slash added: the temporary directory check appends one, while the GetPathFN check
// expects it bare.
std::string Cwd() {
    return fs::current_path().native();
}

// One row of the parser table. The arguments leave out the program name, which the loop passes
// separately. proceed and exitStatus are both needed because help and version end with status 0
// and still must not go on to a run.
struct ParseCase {
    std::vector<std::string> args;
    bool proceed;
    int exitStatus;
    std::string output; // everything printed, exactly
    // Stays null in rows where only the message and status matter. The loop has to test it before
    // the call, since calling an empty std::function throws.
    std::function<void(const RunSettings&)> check = nullptr;
};

using S = const RunSettings&;

// Steps 1 to 5 only: no names are needed, nothing outside the working directory is touched.
TEST(CommandLineTest, ArgumentListsGiveSettingsMessagesAndExitStatuses) {
    const std::string usage = Usage();
    // Closes the messages about unknown options. A bad value for a known option, such as -k x25,
    // prints its own line without this one.
    const std::string help = "run varnok --help for the usage\n";
    // Some rules are spread over several rows. Option names match in any case, a repeated option
    // takes its last value (-k 21 -k 25 gives 25) and empty arguments are skipped. Help wins over
    // a bad value elsewhere: o -HELP -k x prints the usage with status 0. Number values are
    // strict: one leading plus is taken, but a blank, a second sign or trailing letters make the
    // value invalid.
    const std::vector<ParseCase> cases = {
        {{}, false, 0, usage},
        {{"-h"}, false, 0, usage},
        {{"o", "-HELP", "-k", "x"}, false, 0, usage},
        {{"--Help"}, false, 0, usage},
        {{"-version"}, false, 0, "varnok " VARNOK_VERSION "\n"},
        {{"--VERSION"}, false, 0, "varnok " VARNOK_VERSION "\n"},
        {{"-bogus", "-k", "25"}, false, 1, "unknown option: -bogus\n" + help},
        {{"-K", "25", "-NonCanonical"},
         true,
         0,
         "",
         [](S s) {
             // This row gives only the length and the strand mode, so the other checks pin the
             // defaults: one thread, a minimum count of 1, no table size hint, a format still to
             // be detected and disk use allowed. A changed default shows up here.
             EXPECT_EQ(s.count.merSize, 25);
             EXPECT_FALSE(s.count.canonical);
             EXPECT_EQ(s.count.noThreads, 1);
             EXPECT_EQ(s.count.minCount, 1);
             EXPECT_EQ(s.count.estimatedDistinct, 0);
             EXPECT_EQ(s.fileFormat, ReadFormat::unknown);
             EXPECT_TRUE(s.count.mayUseDisk);
             // Joined with ||, so one flag that is wrongly on fails the check, though the failure
             // does not say which one.
             EXPECT_FALSE(s.textWanted || s.histoWanted || s.count.dropSingletons || s.searchSubdirectories ||
                          s.cleanTempDir || s.quiet);
             // Without -tmp the working directory is used, stored with a closing slash just as a
             // -tmp value is.
             EXPECT_EQ(s.count.tempDir, Cwd() + "/");
         }},
        {{"-k", "31"}, true, 0, "", [](S s) { EXPECT_EQ(s.count.merSize, 31); }},
        {{"-k", "32"}, true, 0, "", [](S s) { EXPECT_EQ(s.count.merSize, 32); }},
        {{"-k", "63"}, true, 0, "", [](S s) { EXPECT_EQ(s.count.merSize, 63); }},
        {{"-k", "+7"}, true, 0, "", [](S s) { EXPECT_EQ(s.count.merSize, 7); }},
        {{"-k", "21", "-k", "25"}, true, 0, "", [](S s) { EXPECT_EQ(s.count.merSize, 25); }},
        {{"-k", "64"}, false, 1, "k-mer length must be at most 63: 64\n"},
        {{"-k", "x25"}, false, 1, "invalid k-mer length: x25\n"},
        {{"-k", " 25"}, false, 1, "invalid k-mer length:  25\n"},
        {{"-k", "+-5"}, false, 1, "invalid k-mer length: +-5\n"},
        {{"-k", "2147483648"}, false, 1, "invalid k-mer length: 2147483648\n"},
        {{"-k", ""}, false, 1, "invalid k-mer length: \n"},
        {{"out", "reads.fq"}, false, 1, "no k-mer length given: use -k with a value from 1 to 63\n"},
        {{"-k", "0"}, false, 1, "k-mer length must be at least 1: 0\n"},
        {{"-k", "-3"}, false, 1, "k-mer length must be at least 1: -3\n"},
        {{"-k", "25", "-T", "-2"},
         false,
         1,
         "thread count must be from 1 to 1024, or 0 for every core: -2\n"},
        {{"-k", "25", "-threads", "0"},
         true,
         0,
         "",
         [](S s) {
             // A thread count of 0 is resolved during parsing: the settings hold a real count, cut
             // to maxThreads, and everyCore remembers that 0 was typed. The expected value is
             // computed on the machine at hand, so the row holds for any number of cores.
             EXPECT_TRUE(s.everyCore);
             EXPECT_EQ(s.count.noThreads, std::min(CommonCode::UsableCores(), CommandLine::maxThreads));
         }},
        {{"-k", "25", "-t", "1025"},
         false,
         1,
         "thread count must be from 1 to 1024, or 0 for every core: 1025\n"},
        {{"-k", "25", "-t", "1024"}, true, 0, "", [](S s) { EXPECT_EQ(s.count.noThreads, 1024); }},
        {{"-k", "25", "-t", "four"}, false, 1, "invalid thread count: four\n"},
        // The table size is only a hint for the tables: however large, it is not held against the memory.
        {{"-k", "25", "-s", "7000000000000000000"},
         true,
         0,
         "",
         [](S s) { EXPECT_EQ(s.count.estimatedDistinct, 7000000000000000000); }},
        {{"-k", "25", "-s", "1000000"},
         true,
         0,
         "",
         [](S s) { EXPECT_EQ(s.count.estimatedDistinct, 1000000); }},
        {{"-k", "25", "-s", "7000000000000000000", "-noncanonical"},
         true,
         0,
         "",
         [](S s) {
             // The hint must survive whatever other options follow. The 64-bit limit is exact:
             // 9223372036854775807 is taken, and one more no longer fits and is called invalid.
             // -9223372036854775808 still fits, so it gets the message about the lower bound
             // instead.
             EXPECT_EQ(s.count.estimatedDistinct, 7000000000000000000);
             EXPECT_FALSE(s.count.canonical);
         }},
        {{"-k", "25", "-size", "9223372036854775807"},
         true,
         0,
         "",
         [](S s) { EXPECT_EQ(s.count.estimatedDistinct, 9223372036854775807); }},
        {{"-k", "25", "-size", "9223372036854775808"}, false, 1, "invalid table size: 9223372036854775808\n"},
        {{"-k", "25", "-s", "-1"}, false, 1, "table size must be at least 0: -1\n"},
        {{"-k", "25", "-size", "-9223372036854775808"},
         false,
         1,
         "table size must be at least 0: -9223372036854775808\n"},
        {{"-k", "25", "-s", "0"}, true, 0, "", [](S s) { EXPECT_EQ(s.count.estimatedDistinct, 0); }},
        {{"-k", "25"},
         true,
         0,
         "",
         [](S s) {
             // The budget is filled in either way, so this flag is the only way to tell a default
             // from the same amount typed by the user.
             EXPECT_FALSE(s.memoryBudgetGiven);
             EXPECT_EQ(s.count.memoryBudget, CommonCode::DefaultMemoryBudget());
             EXPECT_GT(s.count.memoryBudget, 0);
         }},
        {{"-k", "25", "-MEM", "4G"},
         true,
         0,
         "",
         [](S s) {
             // Suffixes are powers of two: 4G is 4 * 2^30 = 4294967296 bytes, 500m is 500 * 2^20 =
             // 524288000, and a bare number is bytes. The int64_t in the expected value is needed
             // because 4 << 30 does not fit a 32-bit int. The same width sets the upper limit:
             // 8589934592G would be 2^33 * 2^30 = 2^63, one past the largest signed value, so
             // 8589934591G is the most that is accepted.
             EXPECT_TRUE(s.memoryBudgetGiven);
             EXPECT_EQ(s.count.memoryBudget, int64_t{4} << 30);
         }},
        {{"-k", "25", "-mem", "500m"},
         true,
         0,
         "",
         [](S s) { EXPECT_EQ(s.count.memoryBudget, int64_t{500} << 20); }},
        {{"-k", "25", "-mem", "1048576"}, true, 0, "", [](S s) { EXPECT_EQ(s.count.memoryBudget, 1048576); }},
        {{"-k", "25", "-mem", "64KB", "-mem", "2g"},
         true,
         0,
         "",
         [](S s) { EXPECT_EQ(s.count.memoryBudget, int64_t{2} << 30); }},
        {{"-k", "25", "-mem", "0"}, false, 1, "invalid memory budget: 0 (must be more than 0)\n"},
        {{"-k", "25", "-mem", "-1G"},
         false,
         1,
         "invalid memory budget: -1G (a memory size cannot be negative)\n"},
        {{"-k", "25", "-mem", "4X"}, false, 1, "invalid memory budget: 4X (unknown suffix: use K, M or G)\n"},
        {{"-k", "25", "-mem", "1.5G"},
         false,
         1,
         "invalid memory budget: 1.5G (fractions are not allowed: use the next smaller unit, 1536M for "
         "1.5G)\n"},
        {{"-k", "25", "-mem", "8589934592G"},
         false,
         1,
         "invalid memory budget: 8589934592G (too large: at most 8589934591G)\n"},
        {{"-k", "25", "-mem", ""}, false, 1, "invalid memory budget:  (no size given)\n"},
        {{"-k", "25", "-mem", " 4G"}, false, 1, "invalid memory budget:  4G (blanks are not allowed)\n"},
        {{"-k", "25", "-m", "3"},
         true,
         0,
         "-m 3 is the minimum count here; memory is -mem 3G\n",
         [](S s) { EXPECT_EQ(s.count.minCount, 3); }},
        {{"-k", "25", "--min", "3"}, true, 0, "", [](S s) { EXPECT_EQ(s.count.minCount, 3); }},
        {{"-k", "25", "-min", "0"}, false, 1, "minimum count must be at least 1: 0\n"},
        {{"-k", "25", "-m", "-1"}, false, 1, "minimum count must be at least 1: -1\n"},
        {{"-k", "25", "-Tmp-Clean"}, true, 0, "", [](S s) { EXPECT_TRUE(s.cleanTempDir); }},
        {{"-k", "25", "-MIN", "3x"}, false, 1, "invalid minimum count: 3x\n"},
        {{"-k", "25", "-f", "FASTA"}, true, 0, "", [](S s) { EXPECT_EQ(s.fileFormat, ReadFormat::fasta); }},
        {{"-k", "25", "-format", "Fna"},
         true,
         0,
         "",
         [](S s) { EXPECT_EQ(s.fileFormat, ReadFormat::fasta); }},
        {{"-k", "25", "-f", "fa"}, true, 0, "", [](S s) { EXPECT_EQ(s.fileFormat, ReadFormat::fasta); }},
        {{"-k", "25", "-f", "fQ"}, true, 0, "", [](S s) { EXPECT_EQ(s.fileFormat, ReadFormat::fastq); }},
        {{"-k", "25", "-f", "FastQ"}, true, 0, "", [](S s) { EXPECT_EQ(s.fileFormat, ReadFormat::fastq); }},
        {{"-k", "25", "-f", "FastX"}, false, 1, "unknown file format: FastX\n"},
        {{"-k", "25", "-r", "-NOFLUSH", "-inexact", "-noncanonical", "-canonical"},
         true,
         0,
         "",
         [](S s) {
             // Both strand options are given and the later one wins, so canonical is on again
             // after -noncanonical. -inexact shows up as dropSingletons, and -NOFLUSH as
             // mayUseDisk turned off.
             EXPECT_TRUE(s.searchSubdirectories && s.count.dropSingletons && s.count.canonical);
             EXPECT_FALSE(s.count.mayUseDisk);
         }},
        {{"-k", "25", "-Quiet"}, true, 0, "", [](S s) { EXPECT_TRUE(s.quiet); }},
        {{"-k", "25", "-Literal"}, true, 0, "", [](S s) { EXPECT_TRUE(s.literalNames); }},
        {{"-k", "25", "-text", "-Odd.txt", "-tf", "Summed"},
         true,
         0,
         "",
         [](S s) {
             // The argument after -text is taken as its value even though it starts with a dash,
             // and it keeps its capital letter. The format name after -tf, in contrast, matches in
             // any case.
             EXPECT_TRUE(s.textWanted);
             EXPECT_EQ(s.textFN, "-Odd.txt");
             EXPECT_EQ(s.wantedTextFormat, TextFormat::tabSummed);
         }},
        {{"-k", "25", "-text", "a", "-textformat", "fapairs"},
         true,
         0,
         "",
         [](S s) { EXPECT_EQ(s.wantedTextFormat, TextFormat::faPairs); }},
        {{"-k", "25", "-text", "a", "-tf", "FASUMMED", "-tf", "pairs"},
         true,
         0,
         "",
         [](S s) { EXPECT_EQ(s.wantedTextFormat, TextFormat::tabPairs); }},
        {{"-k", "25", "-text", "a", "-tf", "fasummed", "-text", "b"},
         true,
         0,
         "",
         [](S s) {
             // A second -text replaces the name and also puts the format back to tabPairs, so the
             // earlier fasummed is lost. A -tf therefore belongs to the -text before it, and one
             // with no -text before it is an error. An unknown format name is milder: it leaves a
             // note and the format set before it stays.
             EXPECT_EQ(s.textFN, "b");
             EXPECT_EQ(s.wantedTextFormat, TextFormat::tabPairs);
         }},
        {{"-k", "25", "-text", "a", "-tf", "faSummed", "-tf", "Columns"},
         true,
         0,
         "unknown text format ignored: columns\n",
         [](S s) { EXPECT_EQ(s.wantedTextFormat, TextFormat::faSummed); }},
        {{"-k", "25", "-TF", "pairs", "-text", "a"}, false, 1, "-tf needs a -text file before it\n"},
        {{"-k", "25", "-histo", "h.txt"},
         true,
         0,
         "",
         [](S s) {
             EXPECT_TRUE(s.histoWanted);
             EXPECT_EQ(s.histoFN, "h.txt");
         }},
        {{"", "-k", "25", ""}, true, 0, "", [](S s) { EXPECT_EQ(s.count.merSize, 25); }},
        // Two dashes are one, for every option.
        {{"--k",         "25",        "--threads",
          "3",           "--MIN",     "2",
          "--mem",       "4G",        "--noncanonical",
          "--tmp-clean", "--quiet",   "--text",
          "a",           "--tf",      "summed",
          "--histo",     "h",         "--size",
          "9",           "--f",       "fq",
          "--r",         "--inexact", "--noflush"},
         true,
         0,
         "",
         [](S s) {
             EXPECT_EQ(s.count.merSize, 25);
             EXPECT_EQ(s.count.noThreads, 3);
             // Only a count of 0 turns this on; an explicit count of 3 must leave it off.
             EXPECT_FALSE(s.everyCore);
             EXPECT_EQ(s.count.minCount, 2);
             EXPECT_EQ(s.count.memoryBudget, int64_t{4} << 30);
             EXPECT_FALSE(s.count.canonical);
             EXPECT_TRUE(s.cleanTempDir && s.quiet && s.textWanted && s.histoWanted &&
                         s.searchSubdirectories && s.count.dropSingletons);
             EXPECT_FALSE(s.count.mayUseDisk);
             EXPECT_EQ(s.textFN, "a");
             EXPECT_EQ(s.wantedTextFormat, TextFormat::tabSummed);
             EXPECT_EQ(s.count.estimatedDistinct, 9);
             EXPECT_EQ(s.fileFormat, ReadFormat::fastq);
         }},
        {{"-k", "25", "--canonical", "--t", "2"}, true, 0, "", [](S s) { EXPECT_TRUE(s.count.canonical); }},
        {{"--help"}, false, 0, usage},
        {{"--h"}, false, 0, usage},
        {{"--threads"}, false, 1, "missing thread count after --threads\n"},
        {{"-k", "25", "--tf", "x"}, false, 1, "-tf needs a -text file before it\n"},
        // An unknown option names the one it most likely meant, and one line points at the usage text.
        {{"-k", "25", "--thread", "4"},
         false,
         1,
         "unknown option: --thread: did you mean --threads?\n" + help},
        {{"-k", "25", "-treads", "4"}, false, 1, "unknown option: -treads: did you mean -threads?\n" + help},
        {{"-k", "25", "---threads", "4"},
         false,
         1,
         "unknown option: ---threads: did you mean --threads?\n" + help},
        {{"-k", "25", "-No-Flush"}, false, 1, "unknown option: -No-Flush: did you mean -noflush?\n" + help},
        {{"-k", "25", "--tmp_clean"},
         false,
         1,
         "unknown option: --tmp_clean: did you mean --tmp-clean?\n" + help},
        {{"-k25"}, false, 1, "unknown option: -k25: did you mean -k 25?\n" + help},
        {{"-k", "25", "-t4"}, false, 1, "unknown option: -t4: did you mean -t 4?\n" + help},
        {{"-k", "25", "--Mem=4G"}, false, 1, "unknown option: --Mem=4G: did you mean --mem 4G?\n" + help},
        {{"-k", "25", "--"}, false, 1, "unknown option: --\n" + help},
        {{"-k", "25", "-x"}, false, 1, "unknown option: -x\n" + help},
    };
    for (const ParseCase& c : cases) {
        std::ostringstream out;
        const CommandLineResult result = CommandLine::ParseArguments("varnok", c.args, out);
        std::string label;
        // The brackets make empty and blank arguments visible in a failure: -k followed by an
        // empty string reads [-k][].
        for (const std::string& arg : c.args)
            label += "[" + arg + "]";
        SCOPED_TRACE(label);
        EXPECT_EQ(result.proceed, c.proceed);
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_EQ(out.str(), c.output);
        // Runs even when a check above has failed, because EXPECT does not leave the test. One
        // broken row therefore reports all its differences and the rows after it still run.
        if (c.check) c.check(result.settings);
    }
}

// The list the suggestions come from is the list the parser takes: every name in it is an option, with or
// without its value as the list says.
TEST(CommandLineTest, EveryOptionTheCounterSuggestsIsOneItTakes) {
    // Walks the table itself, so an option added there is tested with no change here.
    for (const Varnok::KnownOption& option : Varnok::OptionTable::KnownOptions()) {
        std::string dashed(1, '-');
        dashed.append(option.name);
        // The length and a text file come first because -tf is refused without a -text before it.
        // The option under test goes last, so that if the list wrongly says it takes no value, the
        // parser finds nothing after it and reports a missing one.
        std::vector<std::string> args{"-k", "25", "-text", "t.txt", dashed};
        // The value need not suit the option: 7 is no file format, for example, and may well be
        // refused. Only the two phrases searched for below count as a failure, so a complaint
        // about the value itself does not matter.
        if (option.takesValue)
            args.push_back(option.name == "tf" || option.name == "textformat" ? "summed" : "7");
        std::ostringstream out;
        CommandLine::ParseArguments("varnok", args, out);
        EXPECT_EQ(out.str().find("unknown option"), std::string::npos) << option.name << ": " << out.str();
        EXPECT_EQ(out.str().find("missing"), std::string::npos) << option.name << ": " << out.str();
    }
}

// Flags of other counters that are unknown here or mean something else: each message says what this counter
// takes instead, the option as typed, and one line points at the usage.
TEST(CommandLineTest, OtherCountersFlagsSayWhatToTypeHere) {
    const std::string help = "run varnok --help for the usage\n";
    // The advice reuses the value as typed, wherever it stands: attached as in -ci2, after an
    // equals sign as in --M=8, or in the next argument as in -L 2. Without a value a placeholder
    // takes its place, so a lone -L suggests -min N and a lone --output suggests OUTPUT.
    const struct {
        std::vector<std::string> args;
        int exitStatus; // 0: the arguments proceed (with a note)
        // Where a note and an error both appear, the note comes first: -m 4G prints the reminder
        // about -mem and then the invalid minimum count. The comparison is exact, so swapping the
        // two fails the row.
        std::string output;
    } cases[] = {
        // The short -m is the minimum count, as it always was; a note says so once, the long -min gives none.
        {{"-k", "25", "-m", "4"}, 0, "-m 4 is the minimum count here; memory is -mem 4G\n"},
        {{"-k", "25", "-M", "25"}, 0, "-m 25 is the minimum count here; memory is -mem 25G\n"},
        {{"-k", "25", "--m", "2"}, 0, "-m 2 is the minimum count here; memory is -mem 2G\n"},
        {{"-k", "25", "-m", "4G"},
         1,
         "-m 4G is the minimum count here; memory is -mem 4G\ninvalid minimum count: 4G\n"},
        {{"-k", "25", "-min", "4"}, 0, ""},
        {{"-k", "25", "-m4"},
         1,
         "unknown option: -m4: -m 4 is the minimum count here; memory is -mem 4G\n" + help},
        {{"-k", "25", "--M=8"},
         1,
         "unknown option: --M=8: -m 8 is the minimum count here; memory is -mem 8G\n" + help},
        {{"-k", "25", "-ci2"}, 1, "unknown option: -ci2: the minimum count here is -min 2\n" + help},
        {{"-k", "25", "-cs65535"},
         1,
         "unknown option: -cs65535: counts here are 32-bit, with no cap to set\n" + help},
        {{"-k", "25", "-C"},
         1,
         "unknown option: -C: canonical counting is the default here (-noncanonical counts each strand on "
         "its "
         "own)\n" +
             help},
        {{"-k", "25", "-L", "2"}, 1, "unknown option: -L: the minimum count here is -min 2\n" + help},
        {{"-k", "25", "--lower-count", "3"},
         1,
         "unknown option: --lower-count: the minimum count here is -min 3\n" + help},
        {{"-k", "25", "-L"}, 1, "unknown option: -L: the minimum count here is -min N\n" + help},
        {{"-k", "25", "-s", "100M"},
         1,
         "invalid table size: 100M: -size is a number of distinct k-mers; memory is -mem 100M\n"},
        {{"-k", "25", "-size", "2G"},
         1,
         "invalid table size: 2G: -size is a number of distinct k-mers; memory is -mem 2G\n"},
        {{"-k", "25", "-s", "100X"}, 1, "invalid table size: 100X\n"},
        {{"-k", "25", "reads.fq", "-o", "foo"},
         1,
         "unknown option: -o: the output base name is the first argument here (varnok foo READS... -k K)\n" +
             help},
        {{"-k", "25", "--output"},
         1,
         "unknown option: --output: the output base name is the first argument here (varnok OUTPUT READS... "
         "-k "
         "K)\n" +
             help},
        {{"-k", "25", "-fq"}, 1, "unknown option: -fq: the read format is -f fq (or detected)\n" + help},
        {{"count", "-m", "25", "-s", "100M", "-C", "reads.fq"},
         1,
         "count: varnok has no sub-commands; the first argument is the output base name (varnok OUTPUT "
         "READS... -k K; ./count names an output called count)\n" +
             help},
        {{"./count", "-k", "25"}, 0, ""},
        {{"counts", "-k", "25"}, 0, ""},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        const CommandLineResult result = CommandLine::ParseArguments("varnok", c.args, out);
        std::string label;
        for (const std::string& arg : c.args)
            label += "[" + arg + "]";
        SCOPED_TRACE(label);
        // No row here asks for help or the version, the calls that end with status 0 without a
        // run, so proceed can be derived from the status and needs no column of its own.
        EXPECT_EQ(result.proceed, c.exitStatus == 0);
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_EQ(out.str(), c.output);
    }
}

// Each message must name the value that its own option lacks, so a shared or swapped text fails.
// The option is echoed in lower case, as -Size becomes -size, but the short or long form is kept:
// -t and -threads give different lines. The -tf row needs its -text first, or the complaint would
// be about that instead.
TEST(CommandLineTest, ValueTakingOptionStandingLastReportsItsOwnMissingValue) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-k"}, "missing k-mer length after -k"},
        {{"-k", "25", "-Size"}, "missing table size after -size"},
        {{"-k", "25", "-s"}, "missing table size after -s"},
        {{"-k", "25", "-Mem"}, "missing memory budget after -mem"},
        {{"-k", "25", "-f"}, "missing file format after -f"},
        {{"-k", "25", "-format"}, "missing file format after -format"},
        {{"-k", "25", "-t"}, "missing thread count after -t"},
        {{"-k", "25", "-threads"}, "missing thread count after -threads"},
        {{"-k", "25", "-m"}, "missing minimum count after -m"},
        {{"-k", "25", "-min"}, "missing minimum count after -min"},
        {{"-k", "25", "-tmp"}, "missing temporary directory after -tmp"},
        {{"-k", "25", "-text"}, "missing text file name after -text"},
        {{"-k", "25", "-text", "a", "-tf"}, "missing text format after -tf"},
        {{"-k", "25", "-histo"}, "missing histogram file name after -histo"},
    };
    for (const auto& [args, message] : cases) {
        std::ostringstream out;
        const CommandLineResult result = CommandLine::ParseArguments("varnok", args, out);
        EXPECT_FALSE(result.proceed) << message;
        EXPECT_EQ(result.exitStatus, 1) << message;
        EXPECT_EQ(out.str(), message + "\n");
    }
    std::ostringstream out;
    // The first call has a value left (3 is below 4), so it returns true and must print nothing.
    // The second is at the end and prints its message with a newline. Both write to one stream, so
    // the final comparison also proves that the first was silent.
    EXPECT_TRUE(CommandLine::CheckForParamValue(3, 4, "unused", out));
    EXPECT_FALSE(CommandLine::CheckForParamValue(4, 4, "missing", out));
    EXPECT_EQ(out.str(), "missing\n");
}

// The echoed command line keeps only the last part of the program path and lowers the option
// names. Values such as -Odd.TXT and FQ stay as typed, since lowering a file name could make it
// name another file.
TEST(CommandLineTest, EchoHoldsProcessNameAndLoweredOptionsButValuesAsTyped) {
    std::ostringstream out;
    const CommandLineResult result = CommandLine::ParseArguments(
        "/usr/local/bin/varnok", {"Out/Run", "R*.FQ", "-K", "25", "-TEXT", "-Odd.TXT", "-F", "FQ"}, out);
    ASSERT_TRUE(result.proceed) << out.str();
    EXPECT_EQ(result.settings.commandLine, "varnok Out/Run R*.FQ -k 25 -text -Odd.TXT -f FQ");
    // Only the arguments that are neither options nor their values are collected, in order. The
    // pattern is still unexpanded here, because matching it against files is left to ResolveFiles.
    EXPECT_EQ(result.names, (std::vector<std::string>{"Out/Run", "R*.FQ"}));
}

// Covers both sides of the -tmp check: a usable directory is accepted and stored with a closing
// slash, an unusable one stops the run while the arguments are still being parsed.
TEST(CommandLineTest, TemporaryDirectoryProbeLeavesNothingBehind) {
    ScratchDirectory scratch;
    std::ostringstream out;
    CommandLineResult result =
        CommandLine::ParseArguments("varnok", {"-k", "25", "-tmp", scratch / "."}, out);
    EXPECT_TRUE(result.proceed) << out.str();
    EXPECT_EQ(result.settings.count.tempDir, scratch / "./");
    // Whatever the check creates to find out whether it can write must be gone again by the time
    // parsing returns.
    EXPECT_TRUE(fs::is_empty(scratch.Path()));

    // A value that already ends in a slash must not get a second one.
    result = CommandLine::ParseArguments("varnok", {"-k", "25", "-tmp", scratch / "/"}, out);
    EXPECT_EQ(result.settings.count.tempDir, scratch / "/");

    // Two ways to be unusable: a path that does not exist and a path that is a regular file. The
    // reason in brackets depends on the system, so only the text up to the bracket is compared;
    // rfind from position 0 returns 0 exactly when the message starts with that text.
    for (const std::string& bad : {scratch / "missing", scratch.Write("file", "x")}) {
        std::ostringstream message;
        result = CommandLine::ParseArguments("varnok", {"-k", "25", "-tmp", bad}, message);
        EXPECT_FALSE(result.proceed);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(message.str().rfind("cannot write in temporary directory " + bad + "/ (", 0), 0)
            << message.str();
    }
    // The one entry is the regular file written for the loop above. A second would mean that a
    // failed check left something behind or created the missing directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.Path()), fs::directory_iterator()), 1);
}

// canonical chooses which suffix may be cut: .cbt when true, .ncbt when false. base is the
// expected remainder, equal to name when the suffix is absent or belongs to the other mode.
struct SuffixCase {
    const char* name;
    bool canonical;
    const char* base;
};

// At most one suffix goes, and only together with its dot: run.cbt.cbt becomes run.cbt, while cbt
// and run_cbt stay whole. Case is ignored in the match, but the part that remains keeps its
// capitals.
TEST(CommandLineTest, TableSuffixOfTheCountingModeIsCutInAnyCase) {
    const SuffixCase cases[] = {
        {"run.cbt", true, "run"},         {"Run.CBT", true, "Run"},     {"out/Run.Cbt", true, "out/Run"},
        {"run.ncbt", true, "run.ncbt"},   {"run.ncbt", false, "run"},   {"run.NCbt", false, "run"},
        {"run.cbt", false, "run.cbt"},    {"run", true, "run"},         {"cbt", true, "cbt"},
        {"run.cbt.cbt", true, "run.cbt"}, {"run_cbt", true, "run_cbt"},
    };
    for (const SuffixCase& c : cases)
        EXPECT_EQ(CommandLine::CutTableSuffix(c.name, c.canonical), c.base) << c.name << " " << c.canonical;

    // File names are put together from the base, an underscore and the k-mer length, then the
    // ending. Only the table's ending follows the counting mode; the statistics name is the same
    // for both, so run at length 25 gives run_25_stats.txt either way.
    RunSettings settings;
    settings.cbtFN = "out/run";
    settings.count.merSize = 25;
    EXPECT_EQ(CommandLine::TableFN(settings), "out/run_25.cbt");
    EXPECT_EQ(CommandLine::StatsFN(settings), "out/run_25_stats.txt");
    settings.count.canonical = false;
    EXPECT_EQ(CommandLine::TableFN(settings), "out/run_25.ncbt");
    EXPECT_EQ(CommandLine::StatsFN(settings), "out/run_25_stats.txt");
}

// The separator belongs to neither part, so dir/ gives dir and an empty pattern. Both strings are
// overwritten by each call, which is why the test can reuse them.
TEST(CommandLineTest, GetPathFNSplitsAtTheLastSeparator) {
    std::string path, pattern;
    CommandLine::GetPathFN("data/run1/r*.fq", path, pattern);
    EXPECT_EQ(path, "data/run1");
    EXPECT_EQ(pattern, "r*.fq");
    // An empty path here means the root directory. A name with no separator at all yields the
    // working directory instead, so a caller can tell the two apart.
    CommandLine::GetPathFN("/r.fq", path, pattern);
    EXPECT_EQ(path, "");
    EXPECT_EQ(pattern, "r.fq");
    CommandLine::GetPathFN("dir/", path, pattern);
    EXPECT_EQ(path, "dir");
    EXPECT_EQ(pattern, "");
    CommandLine::GetPathFN("r?.fq", path, pattern);
    EXPECT_EQ(path, Cwd());
    EXPECT_EQ(pattern, "r?.fq");
}

// Both calls, as the driver makes them; returns what was printed.
std::string RunBoth(const std::vector<std::string>& args, CommandLineResult& result) {
    std::ostringstream out;
    result = CommandLine::ParseArguments("varnok", args, out);
    // Works on the result in place and may turn proceed off and set the exit status, so callers
    // look at the result only after RunBoth returns. Notes from parsing and messages from this
    // step end up in the same text, in that order.
    if (result.proceed) CommandLine::ResolveFiles(result, out);
    return out.str();
}

// Sets up a small directory of inputs: two FASTQ files, a FASTA file, a text file with bare bases
// and an empty file. The test framework builds a new fixture object for each test, so files that
// one test adds are not seen by the next.
class CommandLineFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        fq = scratch.Write("in/b.fq", "@r1\nACGT\n+\nIIII\n");
        scratch.Write("in/a.fq", "@r2\nACGT\n+\nIIII\n");
        fa = scratch.Write("in/c.fa", ">r3\nACGT\n");
        other = scratch.Write("in/d.txt", "ACGT\n");
        empty = scratch.Write("in/e.txt", "");
        // Only a name: nothing is created under it, so a test can check that a refused command
        // line has written no output.
        out = scratch / "run";
    }
    ScratchDirectory scratch;
    std::string fq, fa, other, empty, out;
};

// The order is that of the arguments, with each file kept at its first place. b.fq is named first,
// the pattern then adds only a.fq, and the later repeat of b.fq is dropped. Patterns that match
// nothing are passed over silently as long as some other argument yields a file.
TEST_F(CommandLineFilesTest, ReadFilesAreExpandedInOrderWithoutDuplicates) {
    CommandLineResult result;
    const std::string printed = RunBoth(
        {out, fq, scratch / "in/*.fq", scratch / "in/nothing*", scratch / "in/?.fastq", fq, "-k", "25"},
        result);
    ASSERT_TRUE(result.proceed) << printed;
    EXPECT_EQ(printed, "");
    EXPECT_EQ(result.settings.cbtFN, out);
    EXPECT_EQ(result.settings.readsFNs, (std::vector<std::string>{fq, scratch / "in/a.fq"}));
    EXPECT_EQ(result.settings.fileFormat, ReadFormat::fastq);
}

// Only the first read file is consulted: a text file followed by a FASTQ file stays unknown. An -f
// option wins even over a first file that clearly has the other format.
TEST_F(CommandLineFilesTest, FormatComesFromTheFirstFileUnlessAnOptionGaveIt) {
    const ReadFormat fasta = ReadFormat::fasta, fastq = ReadFormat::fastq, unknown = ReadFormat::unknown;
    const std::vector<std::pair<std::vector<std::string>, ReadFormat>> cases = {
        {{fa, fq}, fasta},      {{fq, fa}, fastq},         {{other, fq}, unknown},
        {{empty, fa}, unknown}, {{fa, "-f", "fq"}, fastq}, {{fq, "-f", "fa"}, fasta},
    };
    for (const auto& [extra, format] : cases) {
        // The row's part is added after -k, so read names and a trailing -f here also show that
        // names and options may be mixed in any order.
        std::vector<std::string> args{out, "-k", "21"};
        args.insert(args.end(), extra.begin(), extra.end());
        CommandLineResult result;
        const std::string printed = RunBoth(args, result);
        ASSERT_TRUE(result.proceed) << printed;
        EXPECT_EQ(result.settings.fileFormat, format) << extra.front();
    }
}

// A missing output directory is accepted but not made here: the run makes it, and removes it again if it
// fails.
TEST_F(CommandLineFilesTest, OutputNameLosesItsSuffixAndLeavesItsDirectoryToTheRun) {
    CommandLineResult result;
    std::string printed = RunBoth({scratch / "new/deeper/Run.CBT", fq, "-k", "25"}, result);
    ASSERT_TRUE(result.proceed) << printed;
    EXPECT_EQ(result.settings.cbtFN, scratch / "new/deeper/Run");
    EXPECT_FALSE(fs::exists(scratch / "new"));
    EXPECT_EQ(CommandLine::TableFN(result.settings), scratch / "new/deeper/Run_25.cbt");

    // In this mode .cbt is not the table suffix, so it stays part of the name and the table
    // becomes Run.cbt_25.ncbt. The result can be reused because RunBoth assigns it anew.
    printed = RunBoth({scratch / "nc/Run.cbt", fq, "-k", "25", "-noncanonical"}, result);
    ASSERT_TRUE(result.proceed) << printed;
    EXPECT_EQ(CommandLine::TableFN(result.settings), scratch / "nc/Run.cbt_25.ncbt");
}

// Each row passes or fails by the first thing printed. The rows go from too few names, through
// reads that cannot be found or are directories, to unusable output names and outputs that would
// land on one another or on a read file.
TEST_F(CommandLineFilesTest, FailedChecksStopWithExitStatusOne) {
    const std::string noNames = "need an output name and at least one read file\n";
    // A message that ends without a newline is only the start of the expected text, cut where the
    // rest comes from the system or is not of interest. Outputs are compared by the file they name
    // and not by spelling: t.txt and ./t.txt clash, and in/../run_25_stats.txt is caught as a file
    // the run already writes.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-k", "25"}, noNames},
        {{out, "-k", "25"}, noNames},
        {{out, scratch / "in/*.fastq", scratch / "in/??.fa", "-k", "25"},
         "no read files found: no file matches " + scratch / "in/*.fastq" + " " + scratch / "in/??.fa" +
             "\n"},
        {{out, fq, scratch / "none/x.fq", "-k", "25"},
         scratch / "none/x.fq" + ": No such file or directory\n"},
        {{out, fq, scratch / "in/x.fq", "-k", "25", "-r"},
         scratch / "in/x.fq" + ": no file of this name in " + scratch / "in" + " or below\n"},
        {{out, fq, scratch / "none/*.fq", "-k", "25"},
         scratch / "none" + ": cannot list the directory: No such file or directory\n"},
        {{out, fq, scratch / "in/", "-k", "25"}, scratch / "in" + ": names a directory, not a read file"},
        {{out, fq, scratch / "in", "-k", "25"}, scratch / "in" + ": is a directory, not a read file\n"},
        {{"", fq, "-k", "25"}, "empty output name: \n"},
        {{".CBT", fq, "-k", "25"}, "empty output name: .CBT\n"},
        {{"/", fq, "-k", "25"}, "empty output name: /\n"},
        {{scratch / "out/", fq, "-k", "25"}, "empty output name: " + scratch / "out/\n"},
        {{scratch / "out/.cbt", fq, "-k", "25"}, "empty output name: " + scratch / "out/.cbt\n"},
        {{fq + "/deeper/run", fq, "-k", "25"}, "cannot create output directory " + fq + "/deeper ("},
        {{fq + "/run", fq, "-k", "25"}, "cannot create output directory " + fq + " ("},
        {{out, fq, "-k", "25", "-text", scratch / "run_25.cbt"},
         "text output " + (scratch / "run_25.cbt") + " is the same file as the count table " + out +
             "_25.cbt\n"},
        {{out, fq, "-k", "25", "-text", scratch / "in/../run_25_stats.txt"}, "text output "},
        {{out, fq, "-k", "25", "-text", "t.txt", "-histo", "./t.txt"},
         "histogram ./t.txt is the same file as the"},
        {{out, fq, "-k", "25", "-text", scratch / "link/b.fq"},
         "text output " + (scratch / "link/b.fq") + " would overwrite the read file " + fq + "\n"},
        {{scratch / "in/b", scratch / "in/*", "-k", "25"},
         "count table " + (scratch / "in/b_25.cbt") + " would overwrite"},
    };
    // The link makes link/b.fq another path to in/b.fq. Comparing the two as text would miss that,
    // so the row using it passes only if links are followed.
    fs::create_directory_symlink("in", scratch / "link");
    scratch.Write("in/b_25.cbt", ">x\nACGT\n");
    for (const auto& [args, message] : cases) {
        CommandLineResult result;
        const std::string printed = RunBoth(args, result);
        EXPECT_FALSE(result.proceed) << message;
        EXPECT_EQ(result.exitStatus, 1) << message;
        // Tests that the output starts with the message, so longer output passes but a different
        // first line does not.
        EXPECT_EQ(printed.rfind(message, 0), 0) << printed;
    }
    // The refusals must come before any output is opened, so even the rows with a valid output
    // name leave no table.
    EXPECT_FALSE(fs::exists(scratch / "run_25.cbt"));
}

// The counterpart to the clash rows: a table, statistics, text and histogram file with four
// different names in one directory must be let through.
TEST_F(CommandLineFilesTest, DistinctOutputsPass) {
    CommandLineResult result;
    const std::string printed =
        RunBoth({out, fq, "-k", "25", "-text", scratch / "run.txt", "-histo", scratch / "run.histo"}, result);
    EXPECT_TRUE(result.proceed) << printed;
    // An empty string is the answer for no clash; otherwise the text would say which files
    // collide.
    EXPECT_EQ(CommandLine::FindOutputClash(result.settings), "");
}

} // namespace

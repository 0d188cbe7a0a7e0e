/*
 * Runs the real counting binary on generated reads and compares what it writes with counts worked
 * out independently in the test process. Each table-driven case builds its input files and the
 * command line together, keeps the same reads in memory for the brute-force count, and then checks
 * the count table, text export, statistics and histogram against that count. ParseStats turns the
 * statistics file into fields for two of the tests. The other two tests cover the edges: input
 * that yields no k-mer, and a memory budget that is either kept or refused.
 */
#include "e2e/E2eSupport.h"

#include <cmath>

#include "common/EngineRun.h"

namespace {

using namespace E2e;
using TestSupport::BruteForceCounter;

// Two independent choices in one value: the record format and whether the file is gzipped. The
// test body splits them again, so a new kind must be added to both conditions there.
enum class Kind { fastq, fasta, fastqGz, fastaGz };

struct CountCase {
    const char* name;
    std::vector<Kind> files;
    bool canonical;
    int32_t minCount;
    // ExpectedText handles a word other than pairs, summed and fapairs as fasummed, so a new
    // layout needs its own branch there.
    const char* layout; // the -textformat word
    int32_t threads;
    int32_t k;
    bool inexact = false; // -inexact: the same table as without it once the minimum is 2 or more
};

// k 31 and k 32 sit on either side of the switch in ExpectedCbt from one packed word to a high and
// a low word, so both entry widths are compared.
const CountCase kCases[] = {
    {"one FASTQ, canonical, min 1, pairs", {Kind::fastq}, true, 1, "pairs", 4, 25},
    {"two FASTA, non-canonical, min 3, summed", {Kind::fasta, Kind::fasta}, false, 3, "summed", 3, 21},
    {"three gzipped FASTQ, canonical, min 3, fapairs",
     {Kind::fastqGz, Kind::fastqGz, Kind::fastqGz},
     true,
     3,
     "fapairs",
     2,
     31},
    {"mixed three, non-canonical, min 1, fasummed",
     {Kind::fasta, Kind::fastqGz, Kind::fastaGz},
     false,
     1,
     "fasummed",
     8,
     17},
    {"three FASTQ, canonical, min 1, one thread",
     {Kind::fastq, Kind::fastq, Kind::fastq},
     true,
     1,
     "pairs",
     1,
     25},
    {"long k 32, canonical, min 2, inexact, fapairs", {Kind::fastq}, true, 2, "fapairs", 4, 32, true},
    {"long k 51, non-canonical, min 1, summed", {Kind::fasta, Kind::fastqGz}, false, 1, "summed", 3, 51},
    {"long k 63, canonical, min 3, fasummed", {Kind::fastq, Kind::fasta}, true, 3, "fasummed", 2, 63},
};

// The -1 marks a number that was not parsed, since 0 is a real result when no read reaches k.
struct StatsFile {
    std::string echo;
    int64_t allOccurrences = -1;
    std::vector<std::vector<std::string>> rows;
    std::vector<int64_t> totals;
};

StatsFile ParseStats(const std::string& text) {
    StatsFile stats;
    auto lines = Lines(text);
    // Too short a file returns the defaults, so the caller's comparisons fail instead of indexing
    // past the end here.
    if (lines.size() < 3) return stats;
    stats.echo = lines[0];
    // The number is whatever follows the last space of the third line.
    stats.allOccurrences = std::stoll(lines[2].substr(lines[2].find_last_of(' ') + 1));
    size_t i = 3;
    // Histogram rows run up to the first blank line. Fields stay text because the share column can
    // be "nan".
    for (; i < lines.size() && !lines[i].empty(); ++i) {
        std::vector<std::string> fields;
        std::istringstream in(lines[i]);
        for (std::string f; std::getline(in, f, '\t');)
            fields.push_back(f);
        stats.rows.push_back(fields);
    }
    // The increment steps over the blank line. Stopping at seven matters because other lines, such
    // as the memory budget one, can follow the totals and need not start with a number.
    for (++i; i < lines.size() && stats.totals.size() < 7; ++i)
        stats.totals.push_back(std::stoll(lines[i]));
    return stats;
}

// The result is compared as text, so the rounding must match too: 15 of 60 gives "25.0000". Going
// through float changes a value only above 16,777,216, far more than these cases count.
std::string Percentage(int64_t part, int64_t all) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", double(float(part)) / double(float(all)) * 100.0);
    return text;
}

// Generated reads counted by the real binary: the count table, the text export in the chosen layout, the
// histogram of the statistics file and its totals all agree exactly with a brute-force count.
TEST(CountingRunTest, OutputsMatchBruteForceCount) {
    for (const CountCase& c : kCases) {
        SCOPED_TRACE(c.name);
        WorkDir dir("count");
        TestSupport::ReadSimulator sim(99);
        const std::string genome = sim.RandomBases(20000);
        // The test does not create the out directory, so the run has to.
        std::vector<std::string> allReads, args{dir / "out/run"};
        for (size_t f = 0; f < c.files.size(); ++f) {
            // All files sample the same genome, so k-mers recur across files and the counts are
            // right only if they are merged.
            auto reads = SimulatedReads(sim, genome, 1200, 120);
            allReads.insert(allReads.end(), reads.begin(), reads.end());
            const Kind kind = c.files[f];
            const bool fastq = kind == Kind::fastq || kind == Kind::fastqGz;
            const std::string text = fastq ? FastqText(reads) : FastaText(reads);
            std::string name = dir / ("reads" + std::to_string(f) + (fastq ? ".fq" : ".fa"));
            // The gzip branch appends .gz to name itself, so the argument pushed below is the file
            // really written.
            if (kind == Kind::fastqGz || kind == Kind::fastaGz)
                WriteGzip(name += ".gz", text);
            else
                WriteText(name, text);
            args.push_back(name);
        }
        const std::string textFN = dir / "out/run.txt";
        const std::string histoFN = dir / "out/run.histo";
        // Temporary files go to the work directory, where the scan at the end of the case would
        // find leftovers.
        std::vector<std::string> options{"-k",     std::to_string(c.k),
                                         "-t",     std::to_string(c.threads),
                                         "-min",   std::to_string(c.minCount),
                                         "-text",  textFN,
                                         "-tf",    c.layout,
                                         "-histo", histoFN,
                                         "-tmp",   dir.path.string()};
        if (!c.canonical) options.push_back("-noncanonical");
        if (c.inexact) options.push_back("-inexact");
        args.insert(args.end(), options.begin(), options.end());

        RunResult result = RunVarnok(args, dir);
        ASSERT_EQ(result.status, 0) << result.output;
        const auto counts = BruteForceCounter::Count(allReads, c.k, c.canonical);

        const std::string stem = dir / ("out/run_" + std::to_string(c.k));
        int32_t k = 0;
        auto entries = ReadCbt(stem + (c.canonical ? ".cbt" : ".ncbt"), k);
        EXPECT_EQ(k, c.k);
        EXPECT_EQ(entries, ExpectedCbt(counts, c.minCount));
        EXPECT_EQ(ReadFile(textFN), ExpectedText(counts, c.minCount, c.layout));

        // Seeded with count 1 because the statistics file has that row even when no k-mer occurs
        // once.
        std::map<int64_t, int64_t> histogram{{1, 0}};
        int64_t all = 0, written = 0, dropped = 0, distinctWritten = 0;
        for (const auto& [mer, pair] : counts) {
            const int64_t total = pair.first + pair.second;
            // Counted before the minimum is applied: the histogram covers dropped k-mers as well.
            histogram[total]++;
            // The conditional picks which sum grows. With a minimum of 3, a total of 2 adds 2 to
            // dropped and a total of 3 adds 3 to written.
            all += total;
            (total >= c.minCount ? written : dropped) += total;
            distinctWritten += total >= c.minCount;
        }
        StatsFile stats = ParseStats(ReadFile(stem + "_stats.txt"));
        EXPECT_EQ(stats.echo.rfind(">varnok ", 0), 0u) << stats.echo;
        EXPECT_NE(stats.echo.find(" -histo "), std::string::npos) << stats.echo;
        EXPECT_EQ(stats.allOccurrences, all);
        // Must be an ASSERT, as the loop below indexes one row per histogram entry.
        ASSERT_EQ(stats.rows.size(), histogram.size());
        size_t r = 0;
        std::string histoText;
        // The map iterates in ascending order, so the rows must be ascending too. Five k-mers seen
        // 3 times each give the row 3, 5, 15 and their share.
        for (const auto& [total, mers] : histogram) {
            const auto& row = stats.rows[r++];
            ASSERT_EQ(row.size(), 4u);
            EXPECT_EQ(std::stoll(row[0]), total);
            EXPECT_EQ(std::stoll(row[1]), mers);
            EXPECT_EQ(std::stoll(row[2]), total * mers);
            EXPECT_EQ(row[3], Percentage(total * mers, all));
            // The histogram file, unlike the statistics rows, leaves out a count that no k-mer
            // has.
            if (mers > 0) histoText += std::to_string(total) + "\t" + std::to_string(mers) + "\n";
        }
        // The closing 10001 line gathers counts above 10,000, which this read depth does not
        // reach.
        EXPECT_EQ(ReadFile(histoFN), histoText + "10001\t0\n");
        const auto expected = TestSupport::ExpectedStats::Of(allReads, c.k);
        // The order here is the order of the lines in the statistics file.
        EXPECT_EQ(stats.totals, (std::vector<int64_t>{expected.reads, expected.tiled, expected.nMers,
                                                      expected.valid, distinctWritten, written, dropped}));
        // Nothing temporary is left: not in the temporary directory, not beside the outputs.
        for (const auto& name : DirEntries(dir.path))
            EXPECT_EQ(name.find("varnok-tmp"), std::string::npos);
        for (const auto& name : DirEntries(dir.path / "out"))
            EXPECT_EQ(name.find(".part."), std::string::npos);
    }
}

// Every read shorter than k: a count table of the header alone, an empty text export, and a histogram of
// the single count-1 line with no k-mer, whose share of no occurrences at all is not a number.
TEST(CountingRunTest, ReadsShorterThanKGiveAnEmptyTable) {
    WorkDir dir("short");
    TestSupport::ReadSimulator sim(1);
    std::vector<std::string> reads;
    // One base short: a read of 24 has 24 - 25 + 1 = 0 windows of 25.
    for (int i = 0; i < 500; ++i)
        reads.push_back(sim.RandomBases(24));
    WriteText(dir / "short.fq", FastqText(reads));
    RunResult result = RunVarnok(
        {dir / "run", dir / "short.fq", "-k", "25", "-text", dir / "run.txt", "-tmp", dir.path.string()},
        dir);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(fs::file_size(dir / "run_25.cbt"), 4u);
    EXPECT_EQ(ReadFile(dir / "run.txt"), "");
    StatsFile stats = ParseStats(ReadFile(dir / "run_25_stats.txt"));
    EXPECT_EQ(stats.allOccurrences, 0);
    ASSERT_EQ(stats.rows.size(), 1u);
    EXPECT_EQ(stats.rows[0][0], "1");
    EXPECT_EQ(stats.rows[0][1], "0");
    EXPECT_EQ(stats.rows[0][2], "0");
    // Searched for rather than compared, since printf may put a sign before nan.
    EXPECT_NE(stats.rows[0][3].find("nan"), std::string::npos) << stats.rows[0][3];
    // The reads are still counted although they contribute no k-mer.
    EXPECT_EQ(stats.totals, (std::vector<int64_t>{500, 0, 0, 0, 0, 0, 0}));
}

// The memory budget: a run names it in its settings line and its summary, and the statistics file's last line
// says it counted within it; a budget too small to count in stops before counting, naming the size to give, and leaves no
// output.
TEST(CountingRunTest, MemoryBudgetIsReportedOrTooSmallStopsAtOnce) {
    WorkDir dir("budget");
    TestSupport::ReadSimulator sim(3);
    const std::string genome = sim.RandomBases(5000);
    WriteText(dir / "reads.fq", FastqText(sim.Reads(genome, 400, 100, 0.01)));
    RunResult ok = RunVarnok(
        {dir / "run", dir / "reads.fq", "-k", "21", "-t", "2", "-mem", "300M", "-tmp", dir.path.string()},
        dir);
    ASSERT_EQ(ok.status, 0) << ok.output;
    EXPECT_NE(ok.output.find("memory budget 300 MiB"), std::string::npos) << ok.output;
    // The figure before MiB is left unchecked; only the budget and the line end are fixed.
    EXPECT_NE(ok.output.find(" MiB (budget 300 MiB)\n"), std::string::npos) << ok.output;
    const std::vector<std::string> stats = Lines(ReadFile(dir / "run_21_stats.txt"));
    ASSERT_FALSE(stats.empty());
    // 300 × 1,048,576 = 314,572,800 bytes, or 0.29 GiB, printed as 0.3.
    EXPECT_EQ(stats.back(), "counted within a memory budget of 314572800 bytes (0.3 GiB)");

    RunResult small = RunVarnok(
        {dir / "small", dir / "reads.fq", "-k", "21", "-t", "8", "-mem", "40M", "-tmp", dir.path.string()},
        dir);
    EXPECT_EQ(small.status, 1) << small.output;
    // The match ends at -mem, so the suggested size can change without breaking the test.
    EXPECT_NE(small.output.find("memory budget 40 MiB is too small for 8 threads: give -mem"),
              std::string::npos)
        << small.output;
    // The first run's outputs share this directory, so the refused run is checked by its own
    // prefix.
    EXPECT_FALSE(fs::exists(dir / "small_21.cbt"));
    EXPECT_FALSE(fs::exists(dir / "small_21_stats.txt"));
    for (const std::string& name : DirEntries(dir.path))
        EXPECT_EQ(name.find("varnok-tmp"), std::string::npos) << name;
}

} // namespace

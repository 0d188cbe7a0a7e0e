#include "e2e/E2eSupport.h"

#include <algorithm>

namespace {

using namespace E2e;

constexpr int64_t cap = 2147483647;

struct CapCase {
    const char* name;
    int64_t start; // VARNOK_TEST_START_COUNT: each half of a k-mer entering a dictionary starts this high
    std::vector<std::string> options;
    std::vector<std::string> reads; // written as FASTA members of one gzip file
    int32_t repeats;                // copies of the reads in each member
    int32_t members;
    std::string text; // the expected text export
    int64_t capped;   // k-mers named in the warning and the statistics file
};

std::string Repeat(char base, size_t n) {
    return std::string(n, base);
}

// k = 1 over poly-A, poly-T and poly-C reads, the dictionaries' counts started just below the cap: the
// table holds each half at most at 2,147,483,647, the warning on standard error and the statistics file
// name how many k-mers were capped, and the totals count occurrences (the started counts included), the
// histogram the table's counts. Without a capped k-mer there is neither the warning nor the line.
const CapCase kCapCases[] = {
    {"canonical, forward half capped",
     cap - 7,
     {"-t", "1"},
     {Repeat('A', 20) + Repeat('T', 5) + "C"},
     1,
     1,
     "A\t2147483647\t2147483645\nC\t1\t0\n",
     1},
    {"canonical, both halves capped",
     cap - 7,
     {"-t", "2"},
     {Repeat('A', 20), Repeat('T', 9)},
     1,
     1,
     "A\t2147483647\t2147483647\n",
     1},
    {"non-canonical, two k-mers capped",
     cap - 7,
     {"-noncanonical"},
     {Repeat('A', 20), Repeat('T', 30), "GG"},
     1,
     1,
     "A\t2147483647\t0\nG\t2147483642\t0\nT\t2147483647\t0\n",
     2},
    {"below the cap",
     1000,
     {"-t", "1"},
     {Repeat('A', 20) + Repeat('T', 5) + "C"},
     1,
     1,
     "A\t1020\t1005\nC\t1\t0\n",
     0},
    {"many threads, several gzip members",
     cap - 100000,
     {"-t", "4"},
     {Repeat('A', 150), Repeat('C', 150), Repeat('T', 3)},
     500,
     4,
     "A\t2147483647\t2147389647\nC\t2147483647\t2147383647\n",
     2},
};

} // namespace

TEST(CountCapTest, CountsStopAtTheCapAndTheRunSaysSo) {
    for (const CapCase& c : kCapCases) {
        SCOPED_TRACE(c.name);
        WorkDir dir("cap");
        std::string members;
        for (int32_t m = 0; m < c.members; ++m) {
            std::string text;
            for (int32_t r = 0; r < c.repeats; ++r)
                for (const std::string& read : c.reads)
                    text += ">r\n" + read + "\n";
            WriteGzip(dir / "member.gz", text);
            members += ReadFile(dir / "member.gz");
        }
        WriteText(dir / "reads.fa.gz", members);

        std::vector<std::string> argv = {"sh",
                                         "-c",
                                         "exec \"$@\" 2>\"$0\"",
                                         dir / "stderr.txt",
                                         "env",
                                         "VARNOK_TEST_START_COUNT=" + std::to_string(c.start),
                                         VARNOK_BINARY,
                                         dir / "run",
                                         dir / "reads.fa.gz",
                                         "-k",
                                         "1",
                                         "-text",
                                         dir / "run.txt",
                                         "-histo",
                                         dir / "run.histo",
                                         "-tmp",
                                         dir.path.string()};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        RunResult result = E2e::Run(argv, dir / "stdout.txt");
        const std::string errors = ReadFile(dir / "stderr.txt");
        ASSERT_EQ(result.status, 0) << result.output << errors;
        EXPECT_EQ(ReadFile(dir / "run.txt"), c.text);

        const std::string cappedLine =
            std::to_string(c.capped) + (c.capped == 1 ? " k-mer" : " k-mers") +
            " capped at 2,147,483,647 on a strand: the count table and the histogram hold the capped counts, "
            "the totals above every occurrence";
        const std::vector<std::string> stats = Lines(ReadFile(dir / "run_1_stats.txt"));
        const bool statsNamesIt = std::find(stats.begin(), stats.end(), cappedLine) != stats.end();
        if (c.capped > 0) {
            EXPECT_EQ(errors, "warning: " + cappedLine + "\n");
            EXPECT_TRUE(statsNamesIt) << ReadFile(dir / "run_1_stats.txt");
        } else {
            EXPECT_EQ(errors, "");
            for (const std::string& line : stats)
                EXPECT_EQ(line.find("capped"), std::string::npos) << line;
        }
        EXPECT_EQ(result.output.find("capped"), std::string::npos) << "the warning goes to standard error";

        // Totals: every occurrence counted; written, the occurrences and the start of every half of each
        // k-mer that entered a dictionary (seen more than once), those beyond the cap included.
        const bool canonical =
            std::find(c.options.begin(), c.options.end(), "-noncanonical") == c.options.end();
        int64_t occurrences = 0, distinct = 0, promoted = 0, histoOver = 0;
        for (const std::string& read : c.reads)
            occurrences += static_cast<int64_t>(read.size());
        occurrences *= int64_t{c.repeats} * c.members;
        for (const std::string& line : Lines(c.text)) {
            const int64_t count = std::stoll(line.substr(2)) + std::stoll(line.substr(line.rfind('\t')));
            ++distinct;
            promoted += count > 1;
            histoOver += count > 10000;
        }
        auto totalLine = [&](const std::string& label) {
            for (const std::string& line : stats)
                if (line.size() > label.size() &&
                    line.compare(line.size() - label.size(), label.size(), label) == 0)
                    return static_cast<int64_t>(std::stoll(line));
            return int64_t{-1};
        };
        EXPECT_EQ(totalLine(" k-mer occurrences written"),
                  occurrences + promoted * c.start * (canonical ? 2 : 1));
        EXPECT_EQ(totalLine(" k-mers counted"), occurrences);
        EXPECT_EQ(totalLine(" distinct k-mers written"), distinct);
        const std::vector<std::string> histo = Lines(ReadFile(dir / "run.histo"));
        ASSERT_FALSE(histo.empty());
        EXPECT_EQ(histo.back(), "10001\t" + std::to_string(histoOver));
    }
}

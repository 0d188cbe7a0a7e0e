/*
 * Runs the profile verb of varnok-tools as a user would and compares its figures, plots, column
 * file and error lines with known answers. Each test makes its own WorkDir, writes histograms or
 * tables into it and calls RunTools, whose result carries the exit status and the output text.
 * ProfileFixture supplies stored histograms, and Figures turns the printed lines into a map while
 * checking their order. The inputs go from histograms that fit well, through reads counted on the
 * spot, to data with nothing to fit and calls that must be refused.
 */
#include <gtest/gtest.h>

#include "model/ProfileTestSupport.h"
#include "tools/ToolsTestSupport.h"

namespace {

using namespace ToolsTest;

// The position in this list is the line number the figure must have in the output, so a new figure
// has to be inserted at its printed place. The reason line is left out because it is optional.
const std::vector<std::string> kNames = {"haploid_length", "repeat_length", "unique_length", "heterozygosity",
                                         "kmer_coverage",  "error_rate",    "model_fit",     "duplication",
                                         "converged",      "genome_size",   "peak_coverage", "valley"};

// The name<TAB>value lines, checked to come in the documented order (reason last, when present).
std::map<std::string, std::string> Figures(const std::string& output) {
    std::map<std::string, std::string> figures;
    const std::vector<std::string> lines = E2e::Lines(output);
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot be
    // used in a function that returns a map.
    EXPECT_GE(lines.size(), kNames.size()) << output;
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t tab = lines[i].find('\t');
        const std::string name = lines[i].substr(0, tab);
        EXPECT_EQ(name, i < kNames.size() ? kNames[i] : "reason") << output;
        // In a line without a tab, find gives npos and npos + 1 wraps to 0, so the value is then
        // the whole line and no exception is thrown.
        figures[name] = lines[i].substr(tab + 1);
    }
    return figures;
}

std::string ProfileFixture(const std::string& name) {
    // The path starts at the source directory compiled in as VARNOK_SOURCE_DIR, so the tests find
    // their data whatever directory they are run from.
    return E2e::ReadFile(std::string(VARNOK_SOURCE_DIR) + "/tests/model/data/profile/" + name + ".histo");
}

TEST(ProfileVerb, PrintsTheFiguresAndWritesPlotsAndColumns) {
    const WorkDir dir("profile-verb");
    E2e::WriteText(dir / "dip.histo", ProfileFixture("dip_20M_c20_h1"));
    const E2e::RunResult run = RunTools({"profile", dir / "dip.histo", "--ploidy", "2", "-k", "25", "-o",
                                         dir / "plot", "--tsv", dir / "columns.tsv"},
                                        dir);
    ASSERT_EQ(run.status, 0) << run.output;
    // Not const, because operator[] may insert. A name that was not printed reads as an empty
    // string, which std::stod rejects with an exception, as it does NA, so a figure that is absent
    // still fails the test.
    std::map<std::string, std::string> figures = Figures(run.output);
    EXPECT_EQ(figures["converged"], "yes");
    EXPECT_FALSE(figures.contains("reason"));
    // Relative bounds: 2% of 20 million lets lengths from 19.6 to 20.4 million pass, and the error
    // rate below may lie between 0.004 and 0.006. The heterozygosity has an absolute bound, 0.009
    // to 0.011.
    EXPECT_NEAR(std::stod(figures["haploid_length"]) / 20e6, 1, 0.02);
    EXPECT_NEAR(std::stod(figures["heterozygosity"]), 0.01, 0.001);
    EXPECT_NEAR(std::stod(figures["error_rate"]) / 0.005, 1, 0.2);
    EXPECT_EQ(figures["heterozygosity"].size(), 6u) << "a fraction of four decimals";

    for (const char* view : {"linear", "log"}) {
        const std::string svg = E2e::ReadFile(dir / ("plot." + std::string(view) + ".svg"));
        // rfind with position 0 can match at the very start alone, so this is a starts-with test
        // that does not search the whole file.
        EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
        EXPECT_NE(svg.find("</svg>"), std::string::npos);
        // The title shows the file's base name, without the directory it was given with.
        EXPECT_NE(svg.find("genome profile (" + std::string(view) + ", ploidy 2): dip.histo"),
                  std::string::npos);
        // The plot shows the figure in percent: a fraction of 0.0098 reads 0.98 here, while the
        // printed figure keeps the fraction.
        EXPECT_NE(svg.find("heterozygosity 0.9"), std::string::npos);
    }
    // One row a count, the observed k-mers as in the histogram, the model the sum of errors and peaks.
    const std::vector<std::string> rows = E2e::Lines(E2e::ReadFile(dir / "columns.tsv"));
    // Fatal, because rows[0] is read next and an empty file would have no such row.
    ASSERT_GT(rows.size(), 30u);
    EXPECT_EQ(rows[0], "count\tobserved\tmodel\terrors\tunique\tpeak1\tpeak2\tpeak3\tpeak4");
    const std::vector<std::string> histogram = E2e::Lines(ProfileFixture("dip_20M_c20_h1"));
    for (size_t r = 1; r < rows.size(); ++r) {
        std::istringstream fields(rows[r]);
        double count, observed, model, errors, unique, peaks[4];
        fields >> count >> observed >> model >> errors >> unique >> peaks[0] >> peaks[1] >> peaks[2] >>
            peaks[3];
        // A row with too few columns or with a word in place of a number leaves the stream failed;
        // stopping here keeps the checks below from using unset values.
        ASSERT_TRUE(fields) << rows[r];
        // Row 0 is the header, so row r must be count r: the rows start at 1 and leave no gap.
        EXPECT_EQ(count, double(r));
        if (r - 1 < histogram.size()) {
            // The histogram line is the count, a tab and the k-mers, which are also the first two
            // columns, so it must be the beginning of the row. Rows beyond the histogram's last
            // line have nothing to be compared with.
            EXPECT_EQ(rows[r].substr(0, histogram[r - 1].size()), histogram[r - 1]);
        }
        // The fixed 0.05 allows for the rounding of the printed columns and the relative part for
        // large values: at a model value of 1,000,000 the tolerance is 1.05.
        EXPECT_NEAR(model, errors + peaks[0] + peaks[1] + peaks[2] + peaks[3], 0.05 + 1e-6 * model);
        // The unique k-mers are part of what the peaks hold, so they cannot exceed the model less
        // its errors, apart from rounding.
        EXPECT_LE(unique, model - errors + 0.05);
    }

    const E2e::RunResult png = RunTools(
        {"profile", dir / "dip.histo", "--ploidy", "2", "-k", "25", "-o", dir / "plot", "--png"}, dir);
    ASSERT_EQ(png.status, 0) << png.output;
    // Asking for PNG and leaving out --tsv must not change a character of the printed figures.
    EXPECT_EQ(png.output, run.output);
    // The first eight bytes of a PNG file are its fixed signature, enough to show that the format
    // is right without decoding the image.
    for (const char* view : {"linear", "log"})
        EXPECT_EQ(E2e::ReadFile(dir / ("plot." + std::string(view) + ".png")).substr(0, 8),
                  std::string("\x89PNG\r\n\x1a\n", 8));
    // The full list of names also proves that no temporary file stays behind after the two runs.
    EXPECT_EQ(Leftovers(dir), (std::vector<std::string>{"columns.tsv", "dip.histo", "plot.linear.png",
                                                        "plot.linear.svg", "plot.log.png", "plot.log.svg"}));
}

// Reads counted by the counter: the table and its -histo give the same profile, and it finds the genome.
TEST(ProfileVerb, TableAndHistogramOfCountedReadsAgree) {
    const WorkDir dir("profile-counted");
    // A fixed seed makes the genome and the reads the same in every run, so the tolerances below
    // cannot fail by chance.
    TestSupport::ReadSimulator simulator(17);
    const std::string genome = simulator.RandomBases(300000);
    // 40x of 100-base reads; a substitution draws any of the four bases, so 3/4 of the 1% change one.
    E2e::WriteText(dir / "reads.fq", E2e::FastqText(simulator.Reads(genome, 120000, 100, 0.01)));
    const E2e::RunResult count = E2e::RunVarnok(
        {dir / "run", dir / "reads.fq", "-k", "25", "-t", "2", "-histo", dir / "run.histo"}, dir);
    ASSERT_EQ(count.status, 0) << count.output;
    // The table is given without -k because it knows its own k; the histogram is bare counts and
    // has to be told 25.
    const E2e::RunResult table = RunTools({"profile", dir / "run_25.cbt"}, dir);
    const E2e::RunResult histogram = RunTools({"profile", dir / "run.histo", "-k", "25"}, dir);
    ASSERT_EQ(table.status, 0) << table.output;
    EXPECT_EQ(histogram.output, table.output);
    std::map<std::string, std::string> figures = Figures(table.output);
    EXPECT_EQ(figures["converged"], "yes");
    EXPECT_NEAR(std::stod(figures["haploid_length"]) / 300000, 1, 0.02);
    // The expected rate is 0.01 * 3/4 = 0.0075, and 20% either way accepts 0.006 to 0.009.
    EXPECT_NEAR(std::stod(figures["error_rate"]) / 0.0075, 1, 0.2);
}

// The same histogram as the peers write it (blanks, rows of zero k-mers) gives the same figures.
TEST(ProfileVerb, ReadsThePeersHistograms) {
    const WorkDir dir("profile-peers");
    const std::string tabs = ProfileFixture("hap_5M_c40_r10");
    std::string blanks, zeros;
    for (const std::string& line : E2e::Lines(tabs)) {
        const size_t tab = line.find('\t');
        // Only the separator changes, from a tab to a blank, so any difference in the figures
        // comes from reading the line.
        blanks += line.substr(0, tab) + " " + line.substr(tab + 1) + "\n";
    }
    const std::vector<uint64_t> none(1, 0);
    zeros = tabs;
    // Eleven rows, counts 5000 to 5010, that hold no k-mers and so must not move the fit.
    for (uint64_t c = 5000; c <= 5010; ++c)
        zeros += std::to_string(c) + "\t0\n";
    E2e::WriteText(dir / "tabs.histo", tabs);
    E2e::WriteText(dir / "jellyfish.histo", blanks);
    E2e::WriteText(dir / "kmc.histo", zeros);
    const E2e::RunResult reference = RunTools({"profile", dir / "tabs.histo", "-k", "25"}, dir);
    ASSERT_EQ(reference.status, 0) << reference.output;
    // Without a converged reference, the comparisons below could pass on outputs that merely agree
    // in being NA.
    EXPECT_EQ(Figures(reference.output)["converged"], "yes");
    for (const char* name : {"jellyfish.histo", "kmc.histo"}) {
        const E2e::RunResult run = RunTools({"profile", dir / name, "-k", "25"}, dir);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, reference.output) << name;
    }
}

// Inputs with little or nothing to fit print what is known, NA for the rest, converged no (or, for the
// error rate alone, the reason), and exit 0.
TEST(ProfileVerb, DegenerateInputsSayWhy) {
    const WorkDir dir("profile-degenerate");
    Varnok::HistogramModel model;
    model.length = 5e6;
    model.coverage = 40;
    model.overdispersion = 0.05;
    model.errorScale = 3e7;
    model.errorMean = 0.1;
    // Has to be written before the coverage is lowered below: this histogram needs its peak at 40,
    // far above the counts that are left out.
    E2e::WriteText(dir / "min3.histo", BinsText(ModelBins(model, 1, 3)));
    // The same model from here on with coverage 2, so near the error k-mers at count 1 that
    // neither ploidy is expected to converge.
    model.coverage = 2;
    E2e::WriteText(dir / "low.histo", BinsText(ModelBins(model, 2)));
    E2e::WriteText(dir / "errors.histo", "1\t1000000\n2\t30000\n3\t900\n4\t20\n");
    // Errors and peaks at 20 and 55, which no genome's model explains: a fit that fails its checks.
    {
        std::string text;
        // Poisson probability worked out through logarithms, where lgamma(c + 1) is the logarithm
        // of c!, so neither the power nor the factorial is formed.
        const auto poisson = [](double mean, int c) {
            return std::exp(-mean + c * std::log(mean) - std::lgamma(c + 1));
        };
        // Each value is cut to a whole number and raised by 1, so no row is zero. For c = 1 the
        // error term gives 1e6 * 0.36788 and the peaks almost nothing, which makes 367879 + 1 =
        // 367880.
        for (int c = 1; c < 150; ++c)
            text += std::to_string(c) + "\t" +
                    std::to_string(
                        int64_t(1e6 * poisson(1, c) + 5e5 * poisson(20, c) + 5e5 * poisson(55, c)) + 1) +
                    "\n";
        E2e::WriteText(dir / "twopeaks.histo", text);
    }
    const struct {
        const char* file;
        const char* ploidy;
        const char* converged;
        const char* reason; // the start of the reason line's value, "" for none
        bool figuresKnown;
    } cases[] = {
        {"errors.histo", "1", "no", "no coverage peak rises above the error k-mers", false},
        {"errors.histo", "2", "no", "no coverage peak rises above the error k-mers", false},
        {"low.histo", "1", "no", "", false},
        {"low.histo", "2", "no", "", false},
        {"min3.histo", "1", "yes", "the counts below 3 are missing", true},
        {"twopeaks.histo", "1", "no", "the model explains only", false},
    };
    for (const auto& c : cases) {
        const E2e::RunResult run = RunTools({"profile", dir / c.file, "-k", "25", "--ploidy", c.ploidy}, dir);
        // A fit that does not converge is still a result, so the exit status is 0 in all of these
        // cases.
        ASSERT_EQ(run.status, 0) << run.output;
        std::map<std::string, std::string> figures = Figures(run.output);
        EXPECT_EQ(figures["converged"], c.converged) << c.file << "\n" << run.output;
        // Checked before the reason is read, since operator[] would insert an empty one. The
        // converged case must have a reason too.
        ASSERT_TRUE(figures.contains("reason")) << c.file;
        // An empty expected reason is the start of any text, so the low.histo cases ask for a
        // reason but accept any wording.
        EXPECT_EQ(figures["reason"].rfind(c.reason, 0), 0u) << figures["reason"];
        // The lengths are estimates only of a fit that converged.
        for (const char* length : {"haploid_length", "repeat_length", "unique_length"})
            EXPECT_EQ(figures[length] == "NA", !c.figuresKnown) << c.file << " " << length;
        // A fit that fails its checks still reports the coverage it found, although its lengths
        // are NA.
        EXPECT_TRUE(std::string(c.file) != "twopeaks.histo" || figures["kmer_coverage"] != "NA")
            << run.output;
        // With counts 1 and 2 left out most error k-mers are gone, so the error rate is unknown
        // while the peak at 40 still gives the length within 2%.
        if (std::string(c.file) == "min3.histo") {
            EXPECT_EQ(figures["error_rate"], "NA");
            EXPECT_NEAR(std::stod(figures["haploid_length"]) / 5e6, 1, 0.02);
        }
    }
}

TEST(ProfileVerb, FailuresGiveOneLineAndNoOutput) {
    const WorkDir dir("profile-bad");
    E2e::WriteText(dir / "good.histo", ProfileFixture("hap_1M_c15_e1"));
    E2e::WriteText(dir / "empty.histo", "");
    E2e::WriteText(dir / "huge.histo", "1\t9223372036854775807\n2\t9223372036854775807\n");
    WriteTable(dir / "t21.cbt", 21, {{"AAAAAAAAAAAAAAAAAAAAC", {3, 4}}});
    // The inputs, in sorted order. The directory must hold just these after every failing call, so
    // a new input file has to be added here as well.
    const std::vector<std::string> files = {"empty.histo", "good.histo", "huge.histo", "t21.cbt"};
    const struct {
        std::vector<std::string> args;
        // The start of the expected output; the program name leads it for mistakes in the
        // arguments, the file name for trouble with a file.
        std::string message;
    } cases[] = {
        {{"profile", dir / "good.histo"},
         "varnok-tools profile: " + dir / "good.histo" +
             ": a histogram needs -k, the k-mer length it was counted with"},
        // -k as the k-mer lengths allowed, whatever the word: not "from 0 up" for a negative one.
        {{"profile", dir / "good.histo", "-k", "-1"},
         "varnok-tools profile: -k -1: a whole number from 1 to 256"},
        {{"profile", dir / "good.histo", "-k", "0"},
         "varnok-tools profile: -k 0: a whole number from 1 to 256"},
        {{"profile", dir / "good.histo", "-k", "257"},
         "varnok-tools profile: -k 257: a whole number from 1 to 256"},
        {{"profile", dir / "good.histo", "-k", "25x"},
         "varnok-tools profile: -k 25x: a whole number from 1 to 256"},
        {{"profile", dir / "good.histo", "-k", "25", "--ploidy", "3"},
         "varnok-tools profile: --ploidy 3: 1 or 2"},
        {{"profile", dir / "good.histo", "-k", "25", "--png"},
         "varnok-tools profile: --png: draws the plots of -o PREFIX, give -o"},
        {{"profile", dir / "t21.cbt", "-k", "25"},
         "varnok-tools profile: -k 25: " + dir / "t21.cbt" + " holds 21-mers"},
        {{"profile", dir / "empty.histo", "-k", "25", "-o", dir / "p"},
         dir / "empty.histo" + ": holds no k-mers"},
        {{"profile", dir / "huge.histo", "-k", "25", "--tsv", dir / "c.tsv"},
         dir / "huge.histo" + ": line 2: the k-mers add up past 9223372036854775808"},
        {{"profile", dir / "good.histo", "-k", "25", "-o", dir / "nodir/p"},
         dir / "nodir/p.linear.svg" + ": cannot create: No such file or directory"},
        {{"profile", dir / "good.histo", "-k", "25", "--tsv", dir / "good.histo"},
         dir / "good.histo" + ": the text would replace the table " + dir / "good.histo"},
        {{"profile"}, "varnok-tools profile: needs one TABLE or HISTOGRAM (see --help)"},
        // The columns written over a plot would replace it: refused in any spelling of the name.
        {{"profile", dir / "good.histo", "-k", "25", "-o", dir / "p", "--tsv", dir / "p.linear.svg"},
         "varnok-tools profile: --tsv " + dir / "p.linear.svg" + ": names the plot " + dir / "p.linear.svg" +
             " that -o draws; name another file"},
        {{"profile", dir / "good.histo", "-k", "25", "-o", dir / "p", "--png", "--tsv", dir / "./p.log.png"},
         "varnok-tools profile: --tsv " + dir / "./p.log.png" + ": names the plot " + dir / "p.log.png" +
             " that -o draws; name another file"},
    };
    // The calls share one directory, so a file left by one case would also show up in the cases
    // after it.
    for (const auto& c : cases) {
        const E2e::RunResult run = RunTools(c.args, dir);
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_EQ(run.output.rfind(c.message, 0), 0u) << run.output;
        // Exactly one line end: together with the match at the start, this rules out a second
        // message or figures printed before the failure.
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        EXPECT_EQ(Leftovers(dir), files);
    }
    // A table gives its own k.
    const E2e::RunResult table = RunTools({"profile", dir / "t21.cbt"}, dir);
    EXPECT_EQ(table.status, 0) << table.output;
    // One distinct 21-mer seen 3 + 4 = 7 times gives no peak to fit, so the call succeeds and says
    // that it did not converge.
    EXPECT_EQ(Figures(table.output)["converged"], "no");
}

} // namespace

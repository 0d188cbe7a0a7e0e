#include <sstream>

#include "tools/MatrixBuild.h"
#include "tools/MatrixPartition.h"
#include "tools/MatrixProgress.h"
#include "tools/ToolsTestSupport.h"

// The matrix build's status line: drawn in place on a terminal and cleared at the end, nothing elsewhere.

namespace {

using namespace ToolsTest;
using Varnok::MatrixProgress;

TEST(MatrixProgressTest, TextSaysRangesAndRows) {
    const struct {
        uint64_t done, ranges, rows;
        std::string text;
    } cases[] = {
        {0, 1, 0, "matrix: 0 of 1 ranges | 0 rows merged"},
        {3, 32, 9999, "matrix: 3 of 32 ranges | 9999 rows merged"},
        {12, 32, 12345, "matrix: 12 of 32 ranges | 12.3k rows merged"},
        {32, 32, 4510000, "matrix: 32 of 32 ranges | 4.51M rows merged"},
        {1, 4, 999999, "matrix: 1 of 4 ranges | 1.00M rows merged"},
        {1, 4, 123456789012, "matrix: 1 of 4 ranges | 123G rows merged"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatrixProgress::Text(c.done, c.ranges, c.rows), c.text);
    EXPECT_EQ(MatrixProgress::SpectraText(3, 100, 51234567),
              "matrix: spectra of 3 of 100 inputs | 51.2M k-mers read");
}

// Every line drawn in place: "\r" the text "\x1b[K"; the last thing written clears the line.
std::vector<std::string> Drawn(const std::string& written) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < written.size()) {
        EXPECT_EQ(written[at], '\r') << written;
        const size_t end = written.find("\x1b[K", at);
        EXPECT_NE(end, std::string::npos) << written;
        if (end == std::string::npos) break;
        lines.push_back(written.substr(at + 1, end - at - 1));
        at = end + 3;
    }
    return lines;
}

TEST(MatrixProgressTest, DrawnOnlyOnATerminalAndClearedAtTheEnd) {
    for (const bool terminal : {false, true}) {
        std::ostringstream out;
        {
            MatrixProgress progress(out, terminal, std::chrono::milliseconds(0));
            progress.Start(2);
            progress.RowsMerged(5);
            progress.RangeDone();
            progress.RangeDone();
            progress.Finish();
            progress.Finish(); // once cleared, nothing more
        }
        if (!terminal) {
            EXPECT_EQ(out.str(), "");
            continue;
        }
        const std::vector<std::string> expected = {
            "matrix: 0 of 2 ranges | 0 rows merged", "matrix: 0 of 2 ranges | 5 rows merged",
            "matrix: 1 of 2 ranges | 5 rows merged", "matrix: 2 of 2 ranges | 5 rows merged", ""};
        EXPECT_EQ(Drawn(out.str()), expected);
    }
}

TEST(MatrixProgressTest, AFailedBuildLeavesNoStatusLine) {
    std::ostringstream out;
    try {
        MatrixProgress progress(out, true, std::chrono::milliseconds(0));
        progress.Start(4);
        throw std::runtime_error("damaged");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(out.str().ends_with("\r\x1b[K")) << out.str();
}

// A build on one thread and on several: every range reported done, the rows merged counted, the line
// cleared last.
TEST(MatrixProgressTest, BuildReportsEveryRange) {
    const WorkDir dir("matrix_progress");
    std::mt19937_64 rng(7);
    std::vector<Varnok::MatrixInput> inputs;
    for (const std::string name : {"s0", "s1", "s2"}) {
        const std::string fileName = dir / (name + ".cbt");
        WriteTable(fileName, 21, RandomTable(rng, 21, 300, true, 5));
        inputs.push_back({fileName, name, {}});
    }
    const Varnok::MatrixHeader header = Varnok::MatrixBuild::HeaderOf(inputs, Varnok::MatrixFilters());
    for (const int32_t threads : {1, 3}) {
        std::ostringstream out;
        MatrixProgress progress(out, true, std::chrono::milliseconds(0));
        Varnok::MatrixBuild::Build(inputs, header, dir / "out.kmx", Varnok::MerRange(), threads, 64, "",
                                   &progress);
        const std::vector<std::string> lines = Drawn(out.str());
        ASSERT_GE(lines.size(), 2u);
        const uint64_t ranges = threads == 1
                                    ? 1
                                    : Varnok::MatrixPartition::Balanced(
                                          inputs, Varnok::MerBounds::Of(Varnok::MerRange(), 21),
                                          Varnok::MatrixBuild::NoParts(threads, inputs.size()), threads)
                                          .size();
        if (threads > 1) {
            ASSERT_GT(ranges, static_cast<uint64_t>(threads));
        }
        EXPECT_EQ(lines.front(), MatrixProgress::Text(0, ranges, 0));
        std::string allDone = "matrix: ";
        allDone.append(std::to_string(ranges))
            .append(" of ")
            .append(std::to_string(ranges))
            .append(" ranges");
        EXPECT_TRUE(lines[lines.size() - 2].starts_with(allDone)) << lines[lines.size() - 2];
        EXPECT_EQ(lines.back(), "");
    }
}

// The spectrum pass of --soft-min auto, on tables and on a matrix: every input reported done, every k-mer
// read counted (in batches, all of them by the end on one thread), then the merge's line from 0 on.
TEST(MatrixProgressTest, SpectrumPassReportsEveryInput) {
    const WorkDir dir("matrix_spectra_progress");
    std::mt19937_64 rng(9);
    std::vector<Varnok::MatrixInput> inputs;
    uint64_t mers = 0;
    for (const std::string name : {"s0", "s1"}) {
        const std::string fileName = dir / (name + ".cbt");
        const size_t noEntries = name == "s0" ? 70000 : 300; // s0 more than a batch of reports
        WriteTable(fileName, 21, RandomTable(rng, 21, noEntries, true, 5));
        inputs.push_back({fileName, name, {}});
        mers += noEntries;
    }
    const std::string matrixFN = dir / "old.kmx";
    Varnok::MatrixBuild::Build({inputs[1]}, Varnok::MatrixBuild::HeaderOf({inputs[1]}, {}), matrixFN,
                               Varnok::MerRange(), 1, 64, "");
    inputs.push_back({matrixFN, "", {}});
    mers += 300;
    for (const int32_t threads : {1, 3}) {
        std::ostringstream out;
        MatrixProgress progress(out, true, std::chrono::milliseconds(0));
        Varnok::MatrixBuild::SpectrumValleys(inputs, threads, 1, &progress);
        progress.Start(5);
        const std::vector<std::string> lines = Drawn(out.str());
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines.front(), MatrixProgress::SpectraText(0, 3, 0));
        // With threads a report may find another thread drawing and leave its figures to the next line.
        if (threads == 1) {
            EXPECT_EQ(lines[lines.size() - 2], MatrixProgress::SpectraText(3, 3, mers));
        }
        EXPECT_EQ(lines.back(), MatrixProgress::Text(0, 5, 0));
    }
}

} // namespace

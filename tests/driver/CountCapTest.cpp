// Counts at the cap through what the program writes of them: the run's table, its statistics file and
// its histogram, from a run whose counts start just below the cap (the engine's startCount knob).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/EngineRun.h"
#include "driver/StatisticsFile.h"
#include "platform/TempDirectory.h"
#include "table/HistogramText.h"

namespace {

constexpr int64_t cap = 2147483647;
// The 1-mers as packed: two bits a base, left-aligned.
constexpr uint64_t A = 0, C = uint64_t{1} << 62, G = uint64_t{2} << 62, T = uint64_t{3} << 62;

struct CapCase {
    const char* name;
    uint32_t start; // each half of a k-mer seen a second time starts this high
    bool canonical;
    int32_t threads;
    std::vector<std::string> reads; // written as FASTA, once to each of the files
    int32_t repeats;                // copies of the reads in each file
    int32_t files;
    TestSupport::CountTable table; // the expected table of 1-mers
    int64_t capped;                // k-mers named in the statistics file
};

// k = 1 over poly-A, poly-T and poly-C reads: the table holds each half at most at 2,147,483,647, the
// statistics file names how many k-mers were capped and counts every occurrence in its totals (the started
// counts included), the histogram the table's counts. Without a capped k-mer there is no such line.
const CapCase kCapCases[] = {
    {"canonical, forward half capped",
     cap - 7,
     true,
     1,
     {std::string(20, 'A') + std::string(5, 'T') + "C"},
     1,
     1,
     {{A, {cap, cap - 2}}, {C, {1, 0}}},
     1},
    {"canonical, both halves capped",
     cap - 7,
     true,
     2,
     {std::string(20, 'A'), std::string(9, 'T')},
     1,
     1,
     {{A, {cap, cap}}},
     1},
    {"non-canonical, two k-mers capped",
     cap - 7,
     false,
     1,
     {std::string(20, 'A'), std::string(30, 'T'), "GG"},
     1,
     1,
     {{A, {cap, 0}}, {G, {cap - 5, 0}}, {T, {cap, 0}}},
     2},
    {"below the cap",
     1000,
     true,
     1,
     {std::string(20, 'A') + std::string(5, 'T') + "C"},
     1,
     1,
     {{A, {1020, 1005}}, {C, {1, 0}}},
     0},
    {"many threads, several files",
     cap - 100000,
     true,
     4,
     {std::string(150, 'A'), std::string(150, 'C'), std::string(3, 'T')},
     500,
     4,
     {{A, {cap, cap - 100000 + 6000}}, {C, {cap, cap - 100000}}},
     2},
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The number that begins the statistics line ending in label, or -1.
int64_t TotalLine(const std::vector<std::string>& lines, const std::string& label) {
    for (const std::string& line : lines)
        if (line.size() > label.size() && line.compare(line.size() - label.size(), label.size(), label) == 0)
            return std::stoll(line);
    return -1;
}

TEST(CountCapTest, CountsStopAtTheCapAndTheRunSaysSo) {
    CommonCode::TempDirectory dir{std::filesystem::temp_directory_path().string()};
    for (const CapCase& c : kCapCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> fileReads;
        for (int32_t r = 0; r < c.repeats; ++r)
            fileReads.insert(fileReads.end(), c.reads.begin(), c.reads.end());
        std::vector<Varnok::InputFile> files;
        for (int32_t f = 0; f < c.files; ++f) {
            files.push_back({dir.Path() + "reads" + std::to_string(f) + ".fa", Varnok::ReadFormat::fasta});
            TestSupport::WriteFasta(files.back().path, fileReads);
        }
        TestSupport::Knobs knobs{"started high"};
        knobs.startCount = c.start;
        const TestSupport::RunOutcome run = TestSupport::CountWith(
            TestSupport::Options(1, c.canonical, 1, c.threads, dir.Path()), files, knobs);
        EXPECT_TRUE(run.table == c.table) << [&] {
            std::string text;
            for (const auto& [mer, counts] : run.table)
                text += std::to_string(mer) + " " + std::to_string(counts.first) + " " +
                        std::to_string(counts.second) + "; ";
            return text;
        }();
        EXPECT_EQ(run.result.totals.cappedMers, c.capped);

        const std::vector<std::string> stats = Lines(Varnok::StatisticsFile::Text("varnok run", run.result));
        const std::string cappedLine = Varnok::StatisticsFile::CappedLine(c.capped);
        const bool statsNamesIt = std::find(stats.begin(), stats.end(), cappedLine) != stats.end();
        if (c.capped > 0) {
            EXPECT_TRUE(statsNamesIt);
            EXPECT_EQ(cappedLine,
                      std::to_string(c.capped) + (c.capped == 1 ? " k-mer" : " k-mers") +
                          " capped at 2,147,483,647 on a strand: the count table and the histogram "
                          "hold the capped counts, the totals above every occurrence");
        } else {
            for (const std::string& line : stats)
                EXPECT_EQ(line.find("capped"), std::string::npos) << line;
        }

        // Totals: every occurrence counted; written, the occurrences and the start of every half of each
        // k-mer seen more than once, those beyond the cap included.
        int64_t occurrences = 0, promoted = 0, histoOver = 0;
        for (const std::string& read : c.reads)
            occurrences += static_cast<int64_t>(read.size());
        occurrences *= int64_t{c.repeats} * c.files;
        for (const auto& [mer, counts] : c.table) {
            promoted += counts.first + counts.second > 1;
            histoOver += counts.first + counts.second > 10000;
        }
        EXPECT_EQ(TotalLine(stats, " k-mer occurrences written"),
                  occurrences + promoted * int64_t{c.start} * (c.canonical ? 2 : 1));
        EXPECT_EQ(TotalLine(stats, " k-mers counted"), occurrences);
        EXPECT_EQ(TotalLine(stats, " distinct k-mers written"), static_cast<int64_t>(c.table.size()));
        const std::vector<std::string> histo = Lines(Varnok::HistogramText::Text(run.result.histogram));
        ASSERT_FALSE(histo.empty());
        EXPECT_EQ(histo.back(), "10001\t" + std::to_string(histoOver));
    }
}

} // namespace

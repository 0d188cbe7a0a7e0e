/*
 * Checks the text of the statistics file line by line, from CountResult values filled in by hand.
 * The text is split into lines and the histogram rows into tab-separated fields, which are then
 * compared by position. The positions follow a fixed layout: three heading lines, the histogram
 * rows, an empty line, seven totals, an optional line about capped counts, then timers, sizes and
 * the memory budget. A line added to the text therefore moves the indexes used here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "driver/StatisticsFile.h"

using Varnok::StatisticsFile;

namespace {

// Empty lines in the middle are kept, as the layout counts them, but the newline that ends the
// text adds no extra line.
std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        fields.push_back(field);
    return fields;
}

TEST(StatisticsTest, PercentageRoundsBothOperandsToSinglePrecision) {
    struct Case {
        int64_t occurrences, all;
    } cases[] = {{1, 3}, {5, 5}, {0, 9}, {123456789, 987654321}, {16777217, 16777219}, {3, 100000001}};
    for (const Case& c : cases) {
        double expected = double(float(c.occurrences)) / double(float(c.all)) * 100.0;
        // The text has four decimals, so reading it back can be off by half of the last one: 1 of
        // 3 reads 33.3333 against 33.33333.
        EXPECT_NEAR(std::stod(StatisticsFile::Percentage(c.occurrences, c.all)), expected, 0.00005)
            << c.occurrences << " of " << c.all;
    }
    EXPECT_EQ(StatisticsFile::Percentage(5, 5), "100.0000");
    // 0 of 0 is not a number; the formatter prints it as such.
    EXPECT_NE(StatisticsFile::Percentage(0, 0).find("nan"), std::string::npos);
}

TEST(StatisticsTest, FileHoldsEchoHistogramTotalsAndTimers) {
    Varnok::CountResult result;
    result.histogram = {{1, 6}, {2, 3}, {4, 2}};
    Varnok::RunTotals& t = result.totals;
    t.totalMersWritten = 12; // the totals 2 and 4 with -min 2
    t.totalMersDropped = 6;
    t.uniqueMersWritten = 5;
    t.reads = 10;
    t.tiledMers = 34;
    t.nMers = 6;
    t.validMers = 18;
    Varnok::CountTimings& timings = result.timings;
    timings.binning = 1.5;
    timings.writing = 2.25;
    timings.countingBins = 0.125;
    result.noOfBins = 512;
    result.noOfBuckets = 64;
    result.peakTemporaryBytes = 1048576;
    result.memoryBudget = int64_t{3} << 29;
    auto lines = TextLines(StatisticsFile::Text("varnok out/run reads.fq -k 25", result));

    // Adds up to 21: heading, histogram rows, empty line, totals, three timers with three size
    // lines, and the budget. It is an ASSERT because the indexes below, up to 20, would otherwise
    // run past the end.
    ASSERT_EQ(lines.size(), 3u + 3u + 1u + 7u + 6u + 1u);
    EXPECT_EQ(lines[0], ">varnok out/run reads.fq -k 25");
    EXPECT_NE(lines[2].find("18"), std::string::npos);
    const int64_t rows[][2] = {{1, 6}, {2, 3}, {4, 2}};
    for (int r = 0; r < 3; ++r) {
        auto fields = Fields(lines[3 + r]);
        ASSERT_EQ(fields.size(), 4u) << lines[3 + r];
        EXPECT_EQ(std::stoll(fields[0]), rows[r][0]);
        EXPECT_EQ(std::stoll(fields[1]), rows[r][1]);
        EXPECT_EQ(std::stoll(fields[2]), rows[r][0] * rows[r][1]);
        // The share is taken of 18, the value of validMers, and not of the rows' own sum, 6 + 6 +
        // 8 = 20. The first row is thus 6 of 18, or 33.3333.
        EXPECT_EQ(fields[3], StatisticsFile::Percentage(rows[r][0] * rows[r][1], 18));
    }
    EXPECT_EQ(lines[6], "");
    const int64_t totals[] = {10, 34, 6, 18, 5, 12, 6};
    // stoll reads the number that begins the line and stops at its label, so only the values and
    // their order are tested. This t hides the reference to the totals above.
    for (int t = 0; t < 7; ++t)
        EXPECT_EQ(std::stoll(lines[7 + t]), totals[t]) << lines[7 + t];
    EXPECT_EQ(lines[14], "1.500 s binning the reads");
    EXPECT_EQ(lines[15], "2.250 s sorting and writing the table");
    EXPECT_EQ(lines[16], "0.125 s counting the bins");
    EXPECT_EQ(lines[17], "bins of super-k-mers: 512");
    EXPECT_EQ(lines[18], "range buckets of the table: 64");
    EXPECT_EQ(lines[19], "temporary disk at its peak: 1048576 bytes");
    EXPECT_EQ(lines[20], "counted within a memory budget of 1610612736 bytes (1.5 GiB)");
}

} // namespace

namespace {

// A table with counts at the cap gets one line after the totals naming how many, and only then.
TEST(StatisticsTest, CappedCountsAreNamedAfterTheTotals) {
    struct Case {
        int64_t capped;
        const char* line; // expected after the seven totals; null: none
    };
    const Case cases[] = {
        {0, nullptr},
        {1, "1 k-mer capped at 2,147,483,647 on a strand: the count table and the histogram hold the capped "
            "counts, the totals above every occurrence"},
        {3, "3 k-mers capped at 2,147,483,647 on a strand: the count table and the histogram hold the "
            "capped counts, the totals above every occurrence"},
    };
    for (const Case& c : cases) {
        Varnok::CountResult result;
        // 4294967294 is twice 2,147,483,647, a k-mer with both strands at the cap. The row with 0
        // k-mers is still written, which is why two histogram lines are expected.
        result.histogram = {{1, 0}, {4294967294, 1}};
        // Larger than the capped row and than 32 bits can hold, so a total taken from the
        // histogram or cut short would show.
        result.totals.validMers = 4400000000;
        result.totals.totalMersWritten = 4400000000;
        result.totals.uniqueMersWritten = 1;
        result.totals.cappedMers = c.capped;
        auto lines = TextLines(StatisticsFile::Text("varnok o a.fq -k 1", result));
        ASSERT_EQ(lines.size(), 3u + 2u + 1u + 7u + (c.line ? 1u : 0u) + 6u + 1u) << c.capped;
        EXPECT_EQ(lines[2], "Total k-mer occurrences: 4400000000");
        EXPECT_EQ(Fields(lines[4])[0], "4294967294");
        EXPECT_EQ(lines[11], "4400000000 k-mer occurrences written");
        EXPECT_EQ(lines[9], "4400000000 k-mers counted");
        if (c.line) {
            EXPECT_EQ(lines[13], c.line);
        }
        // The timers follow the totals directly, or move down by one when the line about capped
        // counts stands between them.
        EXPECT_EQ(lines[c.line ? 14 : 13], "0.000 s binning the reads");
    }
}

} // namespace

/*
 * Checks the closing lines of a run, built by RunSummary from a CountResult and a few figures the
 * caller adds, such as the table's size and the time taken. The results are made by hand, so the
 * expected lines can be compared whole and in order. The number grouping used in those lines and
 * the reading of peak memory are tested separately.
 */
#include "driver/RunSummary.h"

#include <gtest/gtest.h>

using Varnok::CountResult;
using Varnok::RunSummary;

namespace {

CountResult Result(int64_t written, int64_t occurrencesWritten, int64_t occurrencesDropped,
                   std::vector<std::pair<int64_t, int64_t>> histogram) {
    CountResult result;
    result.totals.uniqueMersWritten = written;
    result.totals.totalMersWritten = occurrencesWritten;
    result.totals.totalMersDropped = occurrencesDropped;
    result.histogram = std::move(histogram);
    result.memoryBudget = int64_t{12} << 30;
    return result;
}

TEST(RunSummaryTest, SaysWhatWasCountedWrittenAndLeftOutAndWhatItTook) {
    const CountResult all = Result(3, 9, 0, {{1, 1}, {4, 2}});
    const CountResult some = Result(2, 8, 3, {{1, 1}, {2, 1}, {4, 2}});
    const CountResult none = Result(0, 0, 1234567, {{1, 1234567}});
    const struct {
        // A reference, so the results it names must outlive this array; that is why they are
        // locals declared before it.
        const CountResult& result;
        int32_t minCount;
        std::string tableFN;
        uint64_t tableBytes;
        int64_t peakBytes;
        double seconds;
        std::vector<std::string> lines;
    } cases[] = {
        {all,
         1,
         "out/run_25.cbt",
         40,
         int64_t{300} << 20,
         1.5,
         {"Distinct k-mers written: 3", "Total k-mers: 9", "Table: out/run_25.cbt (40 bytes)",
          "Peak memory: 300 MiB (budget 12.0 GiB)", "Total time: 1.500 s"}},
        {some,
         3,
         "r_21.ncbt",
         838212345,
         int64_t{3} << 30,
         43.2104,
         {"Distinct k-mers written: 2", "Total k-mers: 11",
          "Below the minimum count of 3: 2 distinct k-mers (3 k-mers), not in the table",
          "Table: r_21.ncbt (838.2 MB)", "Peak memory: 3.0 GiB (budget 12.0 GiB)", "Total time: 43.210 s"}},
        {none,
         2,
         "x_5.cbt",
         16,
         0,
         0,
         {"Distinct k-mers written: 0", "Total k-mers: 1,234,567",
          "Below the minimum count of 2: 1,234,567 distinct k-mers (1,234,567 k-mers), not in the table",
          "Table: x_5.cbt (16 bytes)", "Peak memory: unknown (budget 12.0 GiB)", "Total time: 0.000 s"}},
    };
    // Total k-mers adds what was written and what was dropped: 8 + 3 = 11 in the second case. The
    // distinct k-mers left out come from the histogram rows below minCount: with a minimum of 3,
    // rows {1, 1} and {2, 1} give 2 distinct and 1 + 2 = 3 occurrences. With nothing dropped that
    // line is absent.
    for (const auto& c : cases) {
        // Filled by position, so the order here must match the fields of Figures. Table sizes are
        // worded in decimal units (838212345 bytes is 838.2 MB), memory in binary ones, and a peak
        // of 0 means unknown.
        const RunSummary::Figures figures{c.result,     c.minCount,  c.tableFN,
                                          c.tableBytes, c.peakBytes, c.seconds};
        EXPECT_EQ(RunSummary::Lines(figures), c.lines) << c.tableFN;
    }
}

TEST(RunSummaryTest, FiguresAreGroupedByThousandsAndThePeakIsKnown) {
    // The edges are the last value without a comma, the first with one, a full leading group
    // (100,000) and a minus sign, which must not count as a digit.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0"},          {999, "999"},        {1000, "1,000"}, {1090123456, "1,090,123,456"},
        {-1234, "-1,234"}, {100000, "100,000"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(RunSummary::Grouped(value), text);
    // The value depends on the machine and the process, so only its being above zero can be
    // tested.
    EXPECT_GT(RunSummary::PeakResidentBytes(), 0);
}

} // namespace

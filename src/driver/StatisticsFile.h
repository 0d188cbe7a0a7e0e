#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "varnok/Counter.h"

namespace Varnok {

// The texts of the statistics file and of the two-column histogram, built from the result of a run.
class StatisticsFile {
public:
    // (total count, distinct k-mers) ascending by count; the count-1 row comes first even when n is 0.
    using HistogramRows = std::vector<std::pair<int64_t, int64_t>>;

    // c*n as a share of all occurrences: both rounded to single precision, divided and scaled in double.
    // 0 of 0 is not a number and is printed as the formatter prints it.
    static std::string Percentage(int64_t occurrences, int64_t allOccurrences);
    // The whole statistics file, from the command-line echo and the run's result.
    static std::string Text(const std::string& commandLine, const CountResult& result);
    // "c<TAB>n" for every c from 1 to maxHistoCount with n > 0, then always "maxHistoCount+1<TAB>n" holding
    // every k-mer counted more than maxHistoCount times (the catch-all last row that profiling tools drop).
    static std::string HistogramText(const HistogramRows& rows);
    // "N k-mers capped at 2,147,483,647 on a strand: ...": the statistics file's line after the totals,
    // and the warning's text, when the table holds capped counts.
    static std::string CappedLine(int64_t cappedMers);
    // "counted in N passes within a memory budget of B bytes (G GiB)": the statistics file's last line and
    // the console's before the total time.
    static std::string PassesLine(const CountResult& result);

    static constexpr int64_t maxHistoCount = 10000;
};

} // namespace Varnok

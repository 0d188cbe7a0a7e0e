#pragma once
#include <cstdint>
#include <string>

#include "varnok/Counter.h"

namespace Varnok {

// The text of the statistics file, built from the result of a run (the histogram file's is HistogramText).
class StatisticsFile {
public:
    // c*n as a share of all occurrences: both rounded to single precision, divided and scaled in double.
    // 0 of 0 is not a number and is printed as the formatter prints it.
    static std::string Percentage(int64_t occurrences, int64_t allOccurrences);
    // The whole statistics file, from the command-line echo and the run's result.
    static std::string Text(const std::string& commandLine, const CountResult& result);
    // "N k-mers capped at 2,147,483,647 on a strand: ...": the statistics file's line after the totals,
    // and the warning's text, when the table holds capped counts.
    static std::string CappedLine(int64_t cappedMers);
    // "counted within a memory budget of B bytes (G GiB)": the statistics file's last line.
    static std::string BudgetLine(const CountResult& result);
};

} // namespace Varnok

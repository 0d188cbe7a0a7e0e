/*
 * Turns a finished run's figures into the closing console lines. Lines does the arithmetic on the
 * totals and the histogram and passes the numbers to the formatters: decimal units for the table
 * file, binary ones for memory. Nothing is kept between calls; the peak memory is read separately
 * and enters through Figures.
 */
#include "driver/RunSummary.h"

#include <algorithm>
#include <cmath>
#include <sys/resource.h>

#include "driver/PlainText.h"

namespace Varnok {

std::string RunSummary::MemoryText(int64_t bytes) {
    constexpr double mebibyte = 1024.0 * 1024;
    const double value = static_cast<double>(bytes);
    // Whole MiB are cut, not rounded, so a size just under 1 GiB stays 1023 MiB instead of showing
    // as 1024 MiB; a size under one MiB, zero included, reads 1 MiB.
    return value >= 1024 * mebibyte ? PlainText::Format("%.1f GiB", value / (1024 * mebibyte))
                                    : PlainText::Format("%.0f MiB", std::max(std::floor(value / mebibyte), 1.0));
}

std::string RunSummary::SizeText(uint64_t bytes) {
    if (bytes < 1000000) return std::to_string(bytes) + " bytes";
    return PlainText::Format("%.1f MB", static_cast<double>(bytes) / 1e6);
}

std::string RunSummary::Grouped(int64_t value) {
    const std::string digits = std::to_string(value < 0 ? -value : value);
    std::string text = value < 0 ? "-" : "";
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: 1234567 gets one at i = 1
        // (6 left) and at i = 4 (3 left). i > 0 keeps 123456 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

std::vector<std::string> RunSummary::Lines(const Figures& f) {
    const RunTotals& totals = f.result.totals;
    int64_t distinct = 0;
    for (const auto& [count, mers] : f.result.histogram)
        distinct += mers;
    // The histogram holds every distinct k-mer counted, those below the minimum count too.
    const int64_t distinctBelow = distinct - totals.uniqueMersWritten;
    std::vector<std::string> lines;
    lines.push_back("Distinct k-mers written: " + Grouped(totals.uniqueMersWritten));
    lines.push_back("Total k-mers: " + Grouped(totals.totalMersWritten + totals.totalMersDropped));
    if (distinctBelow > 0)
        lines.push_back("Below the minimum count of " + std::to_string(f.minCount) + ": " +
                        Grouped(distinctBelow) +
                        (distinctBelow == 1 ? " distinct k-mer (" : " distinct k-mers (") +
                        Grouped(totals.totalMersDropped) + " k-mers), not in the table");
    lines.push_back("Table: " + f.tableFN + " (" + SizeText(f.tableBytes) + ")");
    // Zero is what PeakResidentBytes returns when getrusage fails.
    std::string memory =
        "Peak memory: " + (f.peakBytes > 0 ? MemoryText(f.peakBytes) : std::string("unknown"));
    lines.push_back(memory + " (budget " + MemoryText(f.result.memoryBudget) + ")");
    lines.push_back(PlainText::Format("Total time: %.3f s", f.seconds));
    return lines;
}

int64_t RunSummary::PeakResidentBytes() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return static_cast<int64_t>(usage.ru_maxrss) * 1024; // Linux gives kilobytes
}

} // namespace Varnok

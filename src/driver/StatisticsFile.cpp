/*
 * Builds the statistics file's text in memory and does no file output itself. Text goes through
 * the result once: the command-line echo, a tab-separated row per histogram entry, the labelled
 * totals, the timings, the bin, bucket and disk figures, then the memory budget. The number
 * formats are fixed by small helpers that keep no state.
 */
#include "driver/StatisticsFile.h"

#include <cstdio>

#include "kmer/MerWord.h"
#include "table/TextExport.h"

namespace Varnok {

namespace {
std::string Seconds(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}
// value with a comma between each group of three digits: "2,147,483,647".
std::string Grouped(uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}
} // namespace

std::string StatisticsFile::Percentage(int64_t occurrences, int64_t allOccurrences) {
    // Single precision holds every whole number only up to 2^24, so 16777217 occurrences enter as
    // 16777216; dividing the integers directly as doubles could change the last printed digits. 1
    // of 8 gives 12.5000.
    double p = static_cast<double>(static_cast<float>(occurrences)) /
               static_cast<double>(static_cast<float>(allOccurrences)) * 100.0;
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", p);
    return text;
}

std::string StatisticsFile::Text(const std::string& commandLine, const CountResult& result) {
    const RunTotals& t = result.totals;
    const CountTimings& timings = result.timings;
    const int64_t written = t.totalMersWritten;
    const int64_t dropped = t.totalMersDropped;
    // The base of the percentages includes the dropped occurrences, because the histogram also has
    // rows for counts below the minimum.
    const int64_t allOccurrences = written + dropped;
    std::string text;
    text += std::string(TextExport::headerPrefix) + commandLine + "\n";
    text += "count\tk-mers\toccurrences\tpercent of all occurrences\n";
    text += "Total k-mer occurrences: " + std::to_string(allOccurrences) + "\n";
    for (const auto& [count, mers] : result.histogram) {
        // A row of count 3 with 5 k-mers stands for 15 occurrences. Capped k-mers enter with their
        // capped count, so the rows can then add up to less than the total above them.
        const int64_t occurrences = count * mers;
        text += std::to_string(count) + "\t" + std::to_string(mers) + "\t" + std::to_string(occurrences) +
                "\t" + Percentage(occurrences, allOccurrences) + "\n";
    }
    text += "\n";
    const std::pair<int64_t, const char*> totals[] = {
        {t.reads, " reads"},
        {t.tiledMers, " k-mer positions tiled, plus one per tiled read"},
        {t.nMers, " k-mer positions skipped for a non-base (such as N)"},
        {t.validMers, " k-mers counted"},
        {t.uniqueMersWritten, " distinct k-mers written"},
        {t.totalMersWritten, " k-mer occurrences written"},
        {t.totalMersDropped, " k-mer occurrences dropped below the minimum count"},
    };
    // Each label brings its own leading space.
    for (const auto& [value, label] : totals)
        text += std::to_string(value) + label + "\n";
    if (t.cappedMers > 0) text += CappedLine(t.cappedMers) + "\n";
    // The three timings are not in running order: the bins are counted before the table is
    // written.
    text += Seconds(timings.binning) + " s binning the reads\n";
    text += Seconds(timings.writing) + " s sorting and writing the table\n";
    text += Seconds(timings.countingBins) + " s counting the bins\n";
    text += "bins of super-k-mers: " + std::to_string(result.noOfBins) + "\n";
    text += "range buckets of the table: " + std::to_string(result.noOfBuckets) + "\n";
    text += "temporary disk at its peak: " + std::to_string(result.peakTemporaryBytes) + " bytes\n";
    text += BudgetLine(result) + "\n";
    return text;
}

std::string StatisticsFile::CappedLine(int64_t cappedMers) {
    return std::to_string(cappedMers) + (cappedMers == 1 ? " k-mer" : " k-mers") + " capped at " +
           Grouped(CommonCode::maxCount) +
           " on a strand: the count table and the histogram hold the capped counts, "
           "the totals above every occurrence";
}

std::string StatisticsFile::BudgetLine(const CountResult& result) {
    char gib[64];
    // 1 << 30 is one GiB, and smaller budgets stay in GiB too: 536870912 bytes print as 0.5 GiB,
    // where RunSummary::MemoryText gives 512 MiB.
    std::snprintf(gib, sizeof gib, "%.1f", static_cast<double>(result.memoryBudget) / (1 << 30));
    return "counted within a memory budget of " + std::to_string(result.memoryBudget) + " bytes (" + gib +
           " GiB)";
}

} // namespace Varnok

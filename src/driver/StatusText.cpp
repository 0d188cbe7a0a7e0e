#include "driver/StatusText.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "driver/PlainText.h"

namespace Varnok {

namespace {

std::string PhaseText(const ProgressStatus& s) {
    // The phases as the run goes through them: the input is sampled, the files are read into bins, the
    // bins are counted into range buckets, and the buckets, sorted, are written as the table.
    switch (s.phase) {
    case RunPhase::preparing:
        return "sampling the input";
    case RunPhase::binning:
        return "binning file " + std::to_string(s.fileNo) + " of " + std::to_string(s.noOfFiles);
    case RunPhase::countingBins:
        return "counting bins" + (s.noOfBins > 0 ? ": " + std::to_string(s.binsCounted) + " of " +
                                                       std::to_string(s.noOfBins) + " bins"
                                                 : std::string());
    case RunPhase::writing:
        return "writing the table" + (s.noOfBuckets > 0 ? ": " + std::to_string(s.bucketsWritten) + " of " +
                                                              std::to_string(s.noOfBuckets) + " buckets"
                                                        : std::string());
    }
    return std::string();
}

std::string Bases(double bases) {
    // Base counts are said in bp, Mbp and Gbp, the way the field says genome sizes.
    if (bases < 1e6) return PlainText::Format("%.0f bp", bases);
    if (bases < 1e9) return PlainText::Format(bases < 1e8 ? "%.1f Mbp" : "%.0f Mbp", bases / 1e6);
    return PlainText::Format(bases < 1e11 ? "%.1f Gbp" : "%.0f Gbp", bases / 1e9);
}

} // namespace

std::string StatusText::Amount(double value) {
    if (value < 1e4) return PlainText::Format("%.0f", value);
    const double scale = value < 1e6 ? 1e3 : value < 1e9 ? 1e6 : 1e9;
    const char* suffix = value < 1e6 ? "k" : value < 1e9 ? "M" : "G";
    const double scaled = value / scale;
    return PlainText::Format(scaled < 10 ? "%.2f" : scaled < 100 ? "%.1f" : "%.0f", scaled) + suffix;
}

std::string StatusText::Duration(int64_t seconds) {
    char text[32];
    if (seconds < 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

std::string StatusText::Line(const ProgressStatus& s, int32_t columns) {
    const double gib = 1024.0 * 1024 * 1024;
    // Each part with its rank: a narrow terminal drops the parts of the highest ranks first, whole, since a
    // part cut in the middle of a number would read as another number.
    std::vector<std::pair<std::string, int32_t>> parts{{PhaseText(s), 0}};
    parts.push_back(
        {Amount(static_cast<double>(s.reads)) + " reads, " + Bases(static_cast<double>(s.bases)), 4});
    if (s.phase == RunPhase::binning) parts.push_back({Bases(s.basesPerSecond) + "/s", 5});
    if (s.phase == RunPhase::binning && s.inputShare >= 0)
        parts.push_back({PlainText::Format("%.0f%% read", 100 * s.inputShare), 1});
    if (s.secondsLeft >= 0) parts.push_back({Duration(s.secondsLeft) + " left", 2});
    parts.push_back({PlainText::Format("memory %.2f", static_cast<double>(s.residentBytes) / gib) +
                         PlainText::Format(" of %.1f GiB", static_cast<double>(s.memoryBudget) / gib),
                     3});
    for (;;) {
        std::string line;
        for (const auto& part : parts)
            line += (line.empty() ? "" : " | ") + part.first;
        if (static_cast<int32_t>(line.size()) <= columns) return line;
        if (parts.size() == 1) return line.substr(0, static_cast<size_t>(std::max(columns, 0)));
        parts.erase(std::max_element(parts.begin(), parts.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
}

} // namespace Varnok

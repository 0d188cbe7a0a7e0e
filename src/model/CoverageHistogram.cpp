#include "model/CoverageHistogram.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/VarnokError.h"

namespace Varnok {

namespace {

bool ParseWhole(std::string_view text, uint64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

} // namespace

CoverageHistogram CoverageHistogram::FromHistogramText(const std::string& text, const std::string& fileName) {
    CoverageHistogram spectrum;
    std::vector<bool> seen(maxCount + 1, false);
    constexpr uint64_t maxTotalMers = uint64_t{1} << 63;
    uint64_t totalMers = 0;
    // Every k-mer occurrence of a histogram was counted in 64 bits: occurrences (count times k-mers) beyond
    // that are no histogram's, and the estimates' products would be meaningless.
    unsigned __int128 totalOccurrences = 0;
    size_t lineNo = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos) continue;
        line.remove_prefix(first);
        const size_t gap = line.find_first_of(" \t");
        const size_t second = gap == std::string_view::npos ? gap : line.find_first_not_of(" \t", gap);
        const size_t tail = second == std::string_view::npos ? second : line.find_first_of(" \t", second);
        uint64_t count = 0, noOfMers = 0;
        const std::string where = fileName + ": line " + std::to_string(lineNo) + ": ";
        if (second == std::string_view::npos ||
            line.find_first_not_of(" \t", tail == std::string_view::npos ? line.size() : tail) !=
                std::string_view::npos ||
            !ParseWhole(line.substr(0, gap), count) ||
            !ParseWhole(line.substr(second, tail - second), noOfMers))
            throw CommonCode::VarnokError(where +
                                          "not \"count<TAB>k-mers\" (two whole numbers; a count table "
                                          "must be named .cbt or .ncbt)");
        if (count == 0) throw CommonCode::VarnokError(where + "count 0 (counts start at 1)");
        if (count <= maxCount) {
            if (seen[count])
                throw CommonCode::VarnokError(where + "count " + std::to_string(count) + " given twice");
            seen[count] = true;
        }
        // The sums of k-mers (error, solid, all) are 64-bit: no spectrum holds 2^63 k-mers, and one that
        // claims to would wrap them.
        if (noOfMers > maxTotalMers - totalMers)
            throw CommonCode::VarnokError(where + "the k-mers add up past " + std::to_string(maxTotalMers));
        totalMers += noOfMers;
        totalOccurrences += static_cast<unsigned __int128>(count) * noOfMers;
        if (totalOccurrences > UINT64_MAX)
            throw CommonCode::VarnokError(where + "the occurrences (count times k-mers) add up past " +
                                          std::to_string(UINT64_MAX));
        spectrum.Add(count, noOfMers);
    }
    return spectrum;
}

void CoverageHistogram::Add(uint64_t count, uint64_t noOfMers, double occurrences) {
    if (count <= maxCount) {
        noMers[count] += noOfMers;
        return;
    }
    overflowMers += noOfMers;
    overflowOccurrences += occurrences;
}

uint64_t CoverageHistogram::LastCount() const {
    for (uint64_t c = maxCount; c >= 1; --c)
        if (noMers[c] > 0) return c;
    return 0;
}

double CoverageHistogram::Smoothed(uint64_t count) const {
    const uint64_t reach = count / 8;
    const uint64_t from = std::max<uint64_t>(1, count - reach), to = std::min(maxCount, count + reach);
    double sum = 0;
    for (uint64_t c = from; c <= to; ++c)
        sum += double(noMers[c]);
    return sum / double(to - from + 1);
}

SpectrumFigures CoverageHistogram::Estimate() const {
    SpectrumFigures figures;
    for (uint64_t c = 1; c <= maxCount; ++c)
        figures.errorMers += noMers[c];
    figures.errorMers += overflowMers;
    const uint64_t last = LastCount();
    if (last < 2) return figures;
    std::vector<double> smooth(last + 2, 0);
    for (uint64_t c = 1; c <= last; ++c)
        smooth[c] = Smoothed(c);
    const auto argMax = [&](uint64_t from, uint64_t to) {
        uint64_t best = from;
        for (uint64_t c = from; c <= to; ++c)
            if (smooth[c] > smooth[best]) best = c;
        return best;
    };
    const auto lowest = [&](uint64_t from, uint64_t to) {
        double low = smooth[from];
        for (uint64_t c = from; c <= to; ++c)
            low = std::min(low, smooth[c]);
        return low;
    };

    // Down the error tail to its first rise; the coverage peak is the highest point beyond it. The tail
    // starts at the first count held (a table made with -min has none below it).
    uint64_t rise = 1;
    while (noMers[rise] == 0)
        ++rise;
    while (rise < last && smooth[rise + 1] <= smooth[rise])
        ++rise;
    if (rise == last) return figures;
    uint64_t peak = argMax(rise + 1, last);

    // Diploid data has a peak of heterozygous k-mers at half the coverage. When the highest peak has a
    // clear peak at about twice its count, it is that half peak; otherwise a clear peak at about half its
    // count is one.
    const uint64_t twiceFrom = (peak * 8 + 4) / 5, twiceTo = std::min(last, (peak * 12) / 5);
    if (twiceFrom + 2 <= twiceTo) {
        const uint64_t twice = argMax(twiceFrom, twiceTo);
        if (twice > twiceFrom && twice < twiceTo && smooth[twice] >= 0.3 * smooth[peak] &&
            lowest(peak, twice) < 0.9 * smooth[twice]) {
            figures.halfPeakBin = peak;
            peak = twice;
        }
    }
    if (figures.halfPeakBin == 0) {
        const uint64_t halfFrom = std::max(rise + 1, (peak * 2) / 5), halfTo = (peak * 3) / 5;
        if (halfFrom + 2 <= halfTo) {
            const uint64_t half = argMax(halfFrom, halfTo);
            if (half > halfFrom && half < halfTo && smooth[half] >= 0.1 * smooth[peak] &&
                lowest(half, peak) < 0.9 * smooth[half])
                figures.halfPeakBin = half;
        }
    }

    // The valley: the lowest point between the error tail and the first peak (the first of equals).
    const uint64_t firstPeak = figures.halfPeakBin != 0 ? figures.halfPeakBin : peak;
    uint64_t valley = rise;
    for (uint64_t c = rise; c <= firstPeak; ++c)
        if (smooth[c] < smooth[valley]) valley = c;
    figures.valley = valley;
    figures.errorPeak = 1;
    for (uint64_t c = 1; c < valley; ++c)
        if (noMers[c] > noMers[figures.errorPeak]) figures.errorPeak = c;
    // The raw highest bin near the smoothed one.
    const uint64_t reach = peak / 8;
    figures.peakBin = peak;
    for (uint64_t c = std::max(valley, peak - reach); c <= std::min(last, peak + reach); ++c)
        if (noMers[c] > noMers[figures.peakBin]) figures.peakBin = c;
    figures.hasPeak = true;

    figures.errorMers = 0;
    for (uint64_t c = 1; c < valley; ++c)
        figures.errorMers += noMers[c];
    for (uint64_t c = valley; c <= maxCount; ++c) {
        figures.solidMers += noMers[c];
        figures.solidOccurrences += double(c) * double(noMers[c]);
    }
    figures.solidMers += overflowMers;
    figures.solidOccurrences += overflowOccurrences;
    Fit(figures);
    figures.genomeSize = figures.solidOccurrences / figures.peakCoverage;
    return figures;
}

// Least squares of ln n(c) by a parabola over the bins within 0.75 √peak of the peak bin, each weighted by
// its k-mers (the variance of ln n is about 1/n). A Poisson peak of mean λ has ln p(c) − ln p(c−1) =
// ln λ − ln c, so its log-parabola has its vertex half a count below λ: the coverage is the vertex + ½.
void CoverageHistogram::Fit(SpectrumFigures& figures) const {
    const uint64_t peak = figures.peakBin;
    const uint64_t reach =
        std::max<uint64_t>(2, static_cast<uint64_t>(std::lround(0.75 * std::sqrt(double(peak)))));
    figures.fitFrom = std::max(figures.valley, peak > reach ? peak - reach : 1);
    figures.fitTo = std::min(maxCount, peak + reach);
    figures.peakCoverage = double(peak) + 0.5;
    // Sums of w x^i (i = 0..4) and of w x^i y (i = 0..2), x = c − peak.
    double s[5] = {0, 0, 0, 0, 0}, t[3] = {0, 0, 0};
    int noPoints = 0;
    for (uint64_t c = figures.fitFrom; c <= figures.fitTo; ++c) {
        if (noMers[c] == 0) continue;
        const double x = double(c) - double(peak), y = std::log(double(noMers[c])), w = double(noMers[c]);
        double xi = w;
        for (int i = 0; i < 5; ++i, xi *= x) {
            s[i] += xi;
            if (i < 3) t[i] += xi * y;
        }
        ++noPoints;
    }
    if (noPoints < 3) return;
    // Normal equations [s4 s3 s2; s3 s2 s1; s2 s1 s0] (a b c) = (t2 t1 t0), by Cramer's rule.
    const auto det = [](double m00, double m01, double m02, double m10, double m11, double m12, double m20,
                        double m21, double m22) {
        return m00 * (m11 * m22 - m12 * m21) - m01 * (m10 * m22 - m12 * m20) + m02 * (m10 * m21 - m11 * m20);
    };
    const double d = det(s[4], s[3], s[2], s[3], s[2], s[1], s[2], s[1], s[0]);
    if (d == 0) return;
    const double a = det(t[2], s[3], s[2], t[1], s[2], s[1], t[0], s[1], s[0]) / d;
    const double b = det(s[4], t[2], s[2], s[3], t[1], s[1], s[2], t[0], s[0]) / d;
    const double c0 = det(s[4], s[3], t[2], s[3], s[2], t[1], s[2], s[1], t[0]) / d;
    if (!(a < 0)) return;
    const double vertex = -b / (2 * a);
    if (std::abs(vertex) > double(reach)) return;
    figures.peakCoverage = double(peak) + vertex + 0.5;
    // Kept in terms of c itself for drawing: a (c − peak)² + b (c − peak) + c0.
    const double p = double(peak);
    figures.fitA = a;
    figures.fitB = b - 2 * a * p;
    figures.fitC = a * p * p - b * p + c0;
}

} // namespace Varnok

#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Varnok {

// What the spectrum tells of the genome. Counts are totals (forward + reverse) of distinct k-mers.
struct SpectrumFigures {
    bool hasPeak = false;     // false when no coverage peak rises above the error tail
    uint64_t valley = 1;      // first count of the solid part: the lowest point before the first peak
    uint64_t errorPeak = 1;   // the highest bin below the valley (count 1 in most data)
    uint64_t peakBin = 0;     // the highest bin of the coverage peak
    uint64_t halfPeakBin = 0; // the peak at half the coverage (heterozygous k-mers), 0 when none
    double peakCoverage = 0;  // the coverage peak from the fit around peakBin
    double fitA = 0, fitB = 0, fitC = 0; // ln n(c) ≈ fitA c² + fitB c + fitC over [fitFrom, fitTo]
    uint64_t fitFrom = 0, fitTo = 0;
    uint64_t errorMers = 0;      // distinct k-mers counted below the valley
    uint64_t solidMers = 0;      // distinct k-mers counted at or above it
    double solidOccurrences = 0; // their occurrences
    double genomeSize = 0;       // solidOccurrences / peakCoverage
    double ErrorShare() const {
        return errorMers + solidMers == 0 ? 0 : double(errorMers) / double(errorMers + solidMers);
    }
};

// The count histogram of a table or of a histogram file, and the estimates drawn from it (tools/HistogramInput
// reads either). Counts 1 to
// maxCount have a bin each; larger ones share the overflow bin, which keeps their occurrences apart (exact
// from a table, a lower bound from the counter's last histogram row).
class CoverageHistogram {
public:
    static constexpr uint64_t maxCount = 10000;

    CoverageHistogram() : noMers(maxCount + 1, 0) {}

    // A histogram text: "count<TAB>k-mers" lines, tabs or blanks; throws VarnokError "fileName: cause".
    static CoverageHistogram FromHistogramText(const std::string& text, const std::string& fileName);

    // noOfMers k-mers counted count times each; count > maxCount goes to the overflow bin.
    void Add(uint64_t count, uint64_t noOfMers, double occurrences);
    void Add(uint64_t count, uint64_t noOfMers) { Add(count, noOfMers, double(count) * double(noOfMers)); }

    uint64_t NoMers(uint64_t count) const { return noMers[count]; }
    uint64_t OverflowMers() const { return overflowMers; }
    double OverflowOccurrences() const { return overflowOccurrences; }
    // The largest count with a k-mer in its own bin, 0 when there is none.
    uint64_t LastCount() const;

    SpectrumFigures Estimate() const;

private:
    // The mean of the bins within c/8 of c, which quiets the sparse bins of high counts.
    double Smoothed(uint64_t count) const;
    void Fit(SpectrumFigures& figures) const;

    std::vector<uint64_t> noMers; // noMers[c] for c in 1..maxCount; noMers[0] unused
    uint64_t overflowMers = 0;
    double overflowOccurrences = 0;
};

} // namespace Varnok

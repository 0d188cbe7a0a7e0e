#pragma once
#include <cstdint>
#include <string>

namespace Varnok {

// The progress monitor's lines, built whole before they are handed on (the monitor is ProgressMonitor).
class RateReporter {
public:
    static std::string CountingLine(int64_t reads, int64_t readsInInterval);
    // What a run of several passes adds to the counting line: which pass, and the time left when the
    // reads of a pass are known (secondsLeft < 0: not yet).
    static std::string PassSuffix(int32_t passNo, int32_t noOfPasses, int64_t secondsLeft);
    // Ends as the counting line does, with the interval's share: k-mers merged since the line before.
    static std::string MergingLine(int64_t written, int64_t dropped, int64_t validMers, int32_t merSize,
                                   int64_t mergedInInterval);
};

} // namespace Varnok

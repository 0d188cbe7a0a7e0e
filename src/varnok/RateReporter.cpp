#include "varnok/RateReporter.h"

#include "merge/TextExport.h"

namespace Varnok {

std::string RateReporter::CountingLine(int64_t reads, int64_t readsInInterval) {
    return "Progress: " + std::to_string(reads) + " reads (" + std::to_string(readsInInterval) +
           " in the last minute)";
}

std::string RateReporter::PassSuffix(int32_t passNo, int32_t noOfPasses, int64_t secondsLeft) {
    std::string suffix = ", pass " + std::to_string(passNo) + " of " + std::to_string(noOfPasses);
    if (secondsLeft >= 0) suffix += ", about " + std::to_string(secondsLeft) + " s left";
    return suffix;
}

std::string RateReporter::MergingLine(int64_t written, int64_t dropped, int64_t validMers, int32_t merSize,
                                      int64_t mergedInInterval) {
    return "Progress: merged " + std::to_string(written + dropped) + " of " + std::to_string(validMers) +
           TextExport::echoSeparator + std::to_string(merSize) + "-mers (" + std::to_string(written) +
           " written, " + std::to_string(dropped) + " dropped, " + std::to_string(mergedInInterval) +
           " in the last minute)";
}

} // namespace Varnok

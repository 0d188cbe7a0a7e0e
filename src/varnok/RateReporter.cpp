/*
 * Builds the counting progress text from the caller's two numbers and keeps no state.
 */
#include "varnok/RateReporter.h"

namespace Varnok {

std::string RateReporter::CountingLine(int64_t reads, int64_t readsInInterval) {
    return "Progress: " + std::to_string(reads) + " reads (" + std::to_string(readsInInterval) +
           " in the last minute)";
}

} // namespace Varnok

#include "core/BucketLayout.h"

#include <algorithm>

namespace MerCollections {

BucketLayout::BucketLayout(int32_t merSize, int32_t wanted, const std::vector<uint64_t>& sample) {
    prefixBits = std::min(maxPrefixBits, 2 * merSize);
    shift = 64 - prefixBits;
    const int64_t noOfPrefixes = int64_t{1} << prefixBits;
    noOfBuckets = static_cast<int32_t>(std::clamp<int64_t>(wanted, 1, noOfPrefixes));
    // Each prefix weighs one, plus what the sample puts in it: an even share where the sample is thin.
    std::vector<double> weight(static_cast<size_t>(noOfPrefixes), 1.0);
    const double perValue = sample.empty() ? 0 : 4.0 * static_cast<double>(noOfPrefixes) / sample.size();
    for (const uint64_t mer : sample)
        weight[mer >> shift] += perValue;
    double total = 0;
    for (const double w : weight)
        total += w;
    bucketOfPrefix.resize(static_cast<size_t>(noOfPrefixes));
    double seen = 0;
    for (int64_t p = 0; p < noOfPrefixes; ++p) {
        // The bucket of a prefix: by the share of the weight before its middle.
        const double middle = seen + weight[static_cast<size_t>(p)] / 2;
        seen += weight[static_cast<size_t>(p)];
        const auto bucket = static_cast<int64_t>(middle / total * noOfBuckets);
        bucketOfPrefix[static_cast<size_t>(p)] = static_cast<uint16_t>(std::clamp<int64_t>(bucket, 0, noOfBuckets - 1));
    }
}

} // namespace MerCollections

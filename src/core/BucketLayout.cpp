#include "core/BucketLayout.h"

#include <algorithm>
#include <bit>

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
        bucketOfPrefix[static_cast<size_t>(p)] =
            static_cast<uint16_t>(std::clamp<int64_t>(bucket, 0, noOfBuckets - 1));
    }
    // The buckets' prefixes are runs in ascending order: each bucket's first one, and the most any holds.
    lowest.assign(static_cast<size_t>(noOfBuckets), 0);
    int64_t widest = 1;
    for (int64_t p = 0, first = 0; p < noOfPrefixes; ++p) {
        const uint16_t bucket = bucketOfPrefix[static_cast<size_t>(p)];
        if (p == 0 || bucket != bucketOfPrefix[static_cast<size_t>(p - 1)]) {
            first = p;
            lowest[bucket] = static_cast<uint64_t>(p) << shift;
        }
        widest = std::max(widest, p - first + 1);
    }
    elidedBits = prefixBits - static_cast<int32_t>(std::bit_width(static_cast<uint64_t>(widest - 1)));
}

} // namespace MerCollections

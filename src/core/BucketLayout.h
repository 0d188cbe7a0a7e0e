#pragma once
#include <cstdint>
#include <vector>

namespace MerCollections {

// Which range bucket a counted k-mer goes to: by its leading prefixBits bits (of the packed, left-aligned
// k-mer), each prefix to one bucket, buckets ascending with the prefixes. So every k-mer of bucket b is
// below every k-mer of bucket b + 1, and the buckets written in order, each sorted, are the sorted table.
class BucketLayout {
public:
    static constexpr int32_t maxPrefixBits = 16;

    // noOfBuckets buckets (at most the prefixes there are) of about equal shares of sample, an ascending
    // sample of the distinct k-mers by value (empty: the prefixes shared out evenly).
    BucketLayout(int32_t merSize, int32_t noOfBuckets, const std::vector<uint64_t>& sample);

    int32_t NoOfBuckets() const { return noOfBuckets; }
    int32_t BucketOf(uint64_t packedMer) const { return bucketOfPrefix[packedMer >> shift]; }

private:
    int32_t prefixBits = 0, shift = 0, noOfBuckets = 1;
    std::vector<uint16_t> bucketOfPrefix;
};

} // namespace MerCollections

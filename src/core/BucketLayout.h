#pragma once
#include <cstddef>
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
    // The top 64 bits of the least k-mer bucket may hold (its first prefix, the bits below it zero); 0
    // for a bucket that no prefix goes to, also one past NoOfBuckets (a run's store may have more buckets
    // than short k-mers have prefixes).
    uint64_t Lowest(int32_t bucket) const {
        return bucket < noOfBuckets ? lowest[static_cast<size_t>(bucket)] : 0;
    }
    // The leading bits that a k-mer's bucket implies: the top 64 bits of a k-mer of bucket b less
    // Lowest(b) are below 2^(64 - ElidedBits()), for every bucket (the widest bucket's prefixes decide).
    int32_t ElidedBits() const { return elidedBits; }

private:
    int32_t prefixBits = 0, shift = 0, noOfBuckets = 1, elidedBits = 0;
    std::vector<uint16_t> bucketOfPrefix;
    std::vector<uint64_t> lowest;
};

} // namespace MerCollections

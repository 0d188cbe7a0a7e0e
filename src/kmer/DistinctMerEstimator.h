#pragma once
#include <cstdint>
#include <vector>

namespace CommonCode {

// A HyperLogLog estimate of the number of distinct packed k-mers added, in 2^precision one-byte registers
// (64 KiB at the default 16: standard error 1.04 / 2^(precision/2), 0.4%, so that 2% is five standard
// errors, where 2^14 registers would put it at 2.5). The caller adds k-mers in the form it counts them
// (canonical or not). Each k-mer is mixed by the 64-bit finaliser of MurmurHash3, a bijection, so distinct
// k-mers give distinct hashes: register = the top `precision` bits of the hash, its value = 1 + the number
// of leading zeros of the remaining 64 - precision bits (64 - precision + 1 when they are all zero). The
// estimate is Ertl's improved estimator ("New cardinality estimation algorithms for HyperLogLog sketches",
// 2017), which needs neither bias tables nor a switch to linear counting for small sets, and is exactly 0
// for none. Add touches one register and allocates nothing; two threads each fill their own and Merge.
class DistinctMerEstimator {
public:
    static constexpr int32_t defaultPrecision = 16;
    // precision from 4 to 18.
    explicit DistinctMerEstimator(int32_t precision = defaultPrecision);

    static uint64_t Mix(uint64_t packedMer) {
        uint64_t h = packedMer;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ULL;
        h ^= h >> 33;
        return h;
    }
    void Add(uint64_t packedMer) {
        const uint64_t h = Mix(packedMer);
        const uint64_t rest = h << precision;
        const uint8_t rank = rest == 0 ? maxRank : static_cast<uint8_t>(__builtin_clzll(rest) + 1);
        uint8_t& reg = registers[h >> (64 - precision)];
        if (rank > reg) reg = rank;
    }
    // Afterwards this estimator stands for the union of both sets. Both must have the same precision.
    void Merge(const DistinctMerEstimator& other);
    void Clear();
    double Estimate() const;
    int32_t Precision() const { return precision; }

private:
    int32_t precision;
    uint8_t maxRank; // 64 - precision + 1
    std::vector<uint8_t> registers;
};

} // namespace CommonCode

/*
 * Estimates how many distinct k-mers the registers have seen. Merge joins two estimators register
 * by register, and Estimate reduces the registers to a histogram of ranks, then weighs the zeros
 * through Sigma, the capped ranks through Tau and the rest by powers of two.
 */
#include "kmer/DistinctMerEstimator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace CommonCode {

namespace {

// sigma(x) = x + sum over k >= 1 of x^(2^k) 2^(k-1): the share of registers still 0 turned into a count.
double Sigma(double x) {
    if (x == 1.0) return std::numeric_limits<double>::infinity();
    double y = 1.0, z = x, previous;
    // Squaring x (below 1) shrinks the terms faster than doubling y grows them, so z soon stops
    // changing.
    do {
        x *= x;
        previous = z;
        z += x * y;
        y += y;
    } while (z != previous);
    return z;
}

// tau(x) = (1 - x - sum over k >= 1 of (1 - x^(2^-k))^2 2^-k) / 3: the correction for registers at the cap.
double Tau(double x) {
    if (x == 0.0 || x == 1.0) return 0.0;
    double y = 1.0, z = 1.0 - x, previous;
    do {
        x = std::sqrt(x);
        previous = z;
        y *= 0.5;
        z -= (1.0 - x) * (1.0 - x) * y;
    } while (z != previous);
    return z / 3.0;
}

} // namespace

DistinctMerEstimator::DistinctMerEstimator(int32_t precision)
    : precision(precision), maxRank(static_cast<uint8_t>(64 - precision + 1)) {
    if (precision < 4 || precision > 18)
        throw std::invalid_argument("DistinctMerEstimator: precision must be from 4 to 18");
    registers.assign(size_t{1} << precision, 0);
}

void DistinctMerEstimator::Merge(const DistinctMerEstimator& other) {
    if (other.precision != precision)
        throw std::invalid_argument("DistinctMerEstimator: merged estimators differ in precision");
    // Add keeps a maximum, so this equals adding both sets to one estimator; shared k-mers count
    // once.
    for (size_t i = 0; i < registers.size(); ++i)
        registers[i] = std::max(registers[i], other.registers[i]);
}

void DistinctMerEstimator::Clear() {
    std::fill(registers.begin(), registers.end(), 0);
}

double DistinctMerEstimator::Estimate() const {
    std::vector<int64_t> histogram(static_cast<size_t>(maxRank) + 1, 0);
    for (uint8_t r : registers)
        ++histogram[r];
    const auto m = static_cast<double>(registers.size());
    if (histogram[0] == static_cast<int64_t>(registers.size())) return 0.0;
    double z = m * Tau(1.0 - static_cast<double>(histogram[maxRank]) / m);
    // Halving per step gives histogram[k] the weight 2^-k. At precision 4, one k-mer of rank 1
    // makes z 0.5, about 179 with the 15 zeros, and the estimate 0.7213 * 256 / 179, about 1.03.
    for (int32_t k = maxRank - 1; k >= 1; --k)
        z = 0.5 * (z + static_cast<double>(histogram[static_cast<size_t>(k)]));
    z += m * Sigma(static_cast<double>(histogram[0]) / m);
    constexpr double alphaInfinity = 0.7213475204444817; // 1 / (2 ln 2)
    return alphaInfinity * m * m / z;
}

} // namespace CommonCode

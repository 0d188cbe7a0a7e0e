#include "kmer/DistinctMerEstimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

using CommonCode::DistinctMerEstimator;

namespace {

// n random packed 25-mers (left-aligned, low 14 bits zero) with about a third of them added again, in a
// shuffled order: the exact distinct count comes from sorting.
std::vector<uint64_t> MersWithRepeats(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> mers(n);
    for (uint64_t& m : mers)
        m = rng() & ~((uint64_t{1} << 14) - 1);
    for (size_t i = 0; i < n / 3; ++i)
        mers.push_back(mers[rng() % n]);
    std::shuffle(mers.begin(), mers.end(), rng);
    return mers;
}

size_t ExactDistinct(std::vector<uint64_t> mers) {
    std::sort(mers.begin(), mers.end());
    return static_cast<size_t>(std::unique(mers.begin(), mers.end()) - mers.begin());
}

TEST(DistinctMerEstimatorTest, EstimateIsWithinTwoPercentFromTenThousandToTenMillion) {
    const size_t sizes[] = {10000, 30000, 100000, 300000, 1000000, 3000000, 10000000};
    uint64_t seed = 1;
    for (size_t n : sizes) {
        const std::vector<uint64_t> mers = MersWithRepeats(n, seed++);
        const auto exact = static_cast<double>(ExactDistinct(mers));
        DistinctMerEstimator estimator;
        for (uint64_t m : mers)
            estimator.Add(m);
        EXPECT_NEAR(estimator.Estimate(), exact, 0.02 * exact) << n;
    }
}

// Consecutive k-mers of a sequence share all but one base: the hash must still spread them.
TEST(DistinctMerEstimatorTest, OverlappingMersOfOneSequenceAreSpread) {
    std::mt19937_64 rng(7);
    constexpr int32_t k = 21;
    const uint64_t mask = ~uint64_t{0} << (64 - 2 * k);
    std::vector<uint64_t> mers;
    uint64_t mer = 0;
    for (int32_t i = 0; i < 2000000; ++i) {
        mer = ((mer << 2) | ((rng() & 3) << (64 - 2 * k))) & mask;
        if (i >= k - 1) mers.push_back(mer);
    }
    const auto exact = static_cast<double>(ExactDistinct(mers));
    DistinctMerEstimator estimator;
    for (uint64_t m : mers)
        estimator.Add(m);
    EXPECT_NEAR(estimator.Estimate(), exact, 0.02 * exact);
}

TEST(DistinctMerEstimatorTest, EmptySmallRepeatedAndMergedSets) {
    DistinctMerEstimator empty;
    EXPECT_EQ(empty.Estimate(), 0.0);

    DistinctMerEstimator one;
    for (int i = 0; i < 1000; ++i)
        one.Add(0); // the k-mer of all A
    EXPECT_NEAR(one.Estimate(), 1.0, 0.01);

    DistinctMerEstimator few;
    for (uint64_t m = 1; m <= 100; ++m)
        few.Add(m << 20);
    EXPECT_NEAR(few.Estimate(), 100.0, 2.0);

    // A union is the same sketch whichever way it was made.
    const std::vector<uint64_t> mers = MersWithRepeats(200000, 9);
    DistinctMerEstimator all, first, second;
    for (size_t i = 0; i < mers.size(); ++i) {
        all.Add(mers[i]);
        (i % 2 == 0 ? first : second).Add(mers[i]);
    }
    first.Merge(second);
    EXPECT_EQ(first.Estimate(), all.Estimate());
    // Adding k-mers already present changes nothing.
    const double before = all.Estimate();
    for (size_t i = 0; i < 1000; ++i)
        all.Add(mers[i]);
    EXPECT_EQ(all.Estimate(), before);
    all.Clear();
    EXPECT_EQ(all.Estimate(), 0.0);
}

TEST(DistinctMerEstimatorTest, PrecisionIsCheckedAndSetsTheAccuracy) {
    EXPECT_THROW(DistinctMerEstimator(3), std::invalid_argument);
    EXPECT_THROW(DistinctMerEstimator(19), std::invalid_argument);
    DistinctMerEstimator coarse(10);
    EXPECT_EQ(coarse.Precision(), 10);
    EXPECT_THROW(coarse.Merge(DistinctMerEstimator()), std::invalid_argument);
    // At precision 18 (standard error 0.2%) a million k-mers are estimated within 1%.
    const std::vector<uint64_t> mers = MersWithRepeats(1000000, 11);
    const auto exact = static_cast<double>(ExactDistinct(mers));
    DistinctMerEstimator fine(18);
    for (uint64_t m : mers)
        fine.Add(m);
    EXPECT_NEAR(fine.Estimate(), exact, 0.01 * exact);
}

} // namespace

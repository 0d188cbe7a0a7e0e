#include <gtest/gtest.h>

#include <random>

#include "varnok/CountPlan.h"

using Varnok::CountPlan;
using Varnok::CountPlanner;
using Varnok::MerRange;

namespace {

std::vector<uint64_t> SortedSample(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> sample(n);
    for (auto& v : sample)
        v = rng() >> (rng() % 3); // skewed towards low values, as canonical k-mers are
    std::sort(sample.begin(), sample.end());
    sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
    return sample;
}

// Ranges that tile [lowest, highest] in ascending order, without gap or overlap.
void ExpectTiling(const std::vector<MerRange>& ranges, uint64_t lowest, uint64_t highest) {
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.front().lowest, lowest);
    EXPECT_EQ(ranges.back().highest, highest);
    for (size_t r = 0; r < ranges.size(); ++r) {
        EXPECT_LE(ranges[r].lowest, ranges[r].highest) << r;
        if (r > 0) {
            EXPECT_EQ(ranges[r].lowest, ranges[r - 1].highest + 1) << r;
        }
    }
}

TEST(CountPlanTest, RangesTileTheSpaceWithEqualSampleShares) {
    const std::vector<uint64_t> sample = SortedSample(10000, 1);
    for (int32_t passes : {1, 2, 7, 64})
        for (bool withSample : {false, true}) {
            const auto ranges = CountPlanner::Ranges(passes, withSample ? sample : std::vector<uint64_t>{});
            ExpectTiling(ranges, 0, ~uint64_t{0});
            EXPECT_EQ(ranges.size(), static_cast<size_t>(passes));
            if (!withSample) continue;
            for (const MerRange& r : ranges) {
                EXPECT_NEAR(static_cast<double>(CountPlanner::SampleMass(r, sample)),
                            static_cast<double>(sample.size()) / passes, 2.0);
            }
        }
}

TEST(CountPlanTest, SplitGivesTwoAdjacentHalvesUnlessTheRangeIsOneKmer) {
    const std::vector<uint64_t> sample = SortedSample(1000, 2);
    for (const MerRange range : {MerRange{}, MerRange{100, 101}, MerRange{sample[10], sample[500]}}) {
        const auto [lower, upper] = CountPlanner::Split(range, sample);
        ExpectTiling({lower, upper}, range.lowest, range.highest);
    }
    const MerRange one{42, 42};
    EXPECT_EQ(CountPlanner::Split(one, sample).first, one);
}

TEST(CountPlanTest, PlansStayWithinTheBudget) {
    const std::vector<uint64_t> sample = SortedSample(20000, 3);
    for (int64_t budget : {int64_t{256} << 20, int64_t{1} << 30, int64_t{4} << 30, int64_t{16} << 30})
        for (int32_t threads : {1, 8})
            for (bool canonical : {true, false}) {
                int32_t previousPasses = 0;
                for (double distinct : {1e6, 1e8, 1e9, 1e10}) {
                    const CountPlan plan =
                        CountPlanner::Plan(budget, threads, canonical, distinct, 0.25, 0, sample, 0, 0);
                    const std::string what = std::to_string(budget >> 20) + " MiB, " +
                                             std::to_string(threads) + " threads, " +
                                             std::to_string(distinct) + " distinct";
                    EXPECT_LE(CountPlanner::FixedBytes(threads) + plan.estimatedTableBytes, budget) << what;
                    EXPECT_GE(plan.dictionarySize, CountPlanner::smallestTable) << what;
                    ExpectTiling(plan.passes, 0, ~uint64_t{0});
                    EXPECT_GE(static_cast<int32_t>(plan.passes.size()), previousPasses) << what;
                    previousPasses = static_cast<int32_t>(plan.passes.size());
                }
                EXPECT_GT(previousPasses, 1) << budget << " bytes: 10^10 k-mers in one pass";
            }
}

TEST(CountPlanTest, SmallInputsGetSmallTablesAndForcedPassesStay) {
    const CountPlan small = CountPlanner::Plan(int64_t{12} << 30, 8, true, 1e6, 0.25, 2000000, {}, 0, 0);
    EXPECT_LT(small.estimatedTableBytes, int64_t{64} << 20);
    EXPECT_EQ(small.passes.size(), 1u);
    const CountPlan forced = CountPlanner::Plan(int64_t{12} << 30, 8, true, 1e6, 0.25, 2000000, {}, 0, 5);
    EXPECT_EQ(forced.passes.size(), 5u);
}

// A long record repeating a unit: the sample, a fraction of the input, saw all of its 100,420 distinct
// k-mers repeat, while the repeated share the plan is given is the default guess. The dictionaries and the
// singleton tables must still hold every k-mer that repeats: were a table smaller than the unit, no k-mer
// would come again while its first occurrence is in the current table, and every occurrence of a 1.26 Gbp
// record would be a singleton of its own.
TEST(CountPlanTest, TablesHoldTheKMersTheSampleSawRepeat) {
    struct Case {
        int32_t threads;
        double sampleRepeating;
    };
    for (const Case& c : std::vector<Case>{{1, 100420}, {8, 100420}, {1, 3e6}}) {
        SCOPED_TRACE(c.sampleRepeating);
        const CountPlan plan = CountPlanner::Plan(int64_t{12} << 30, c.threads, true, c.sampleRepeating, 0.25,
                                                  1260000000, {}, 0, 0, c.sampleRepeating);
        EXPECT_EQ(plan.passes.size(), 1u);
        EXPECT_GE(static_cast<double>(plan.dictionarySize), c.sampleRepeating);
        // A table fills at its length less a slot a thread, with up to 1/16 left in unfilled blocks.
        const int32_t top = plan.tableSettings.possibleSingletonSizes.back();
        EXPECT_GE(static_cast<double>(top) * 15 / 16 - c.threads, c.sampleRepeating);
    }
    // Without a sample that saw repeats, a small input keeps its small tables.
    const CountPlan guessed =
        CountPlanner::Plan(int64_t{12} << 30, 1, true, 100420, 0.25, 1260000000, {}, 0, 0);
    EXPECT_EQ(guessed.tableSettings.possibleSingletonSizes.back(), CountPlanner::smallestTable);
}

TEST(CountPlanTest, ReplanFitsTheRemainingPassesToWhatTheFirstTook) {
    const std::vector<uint64_t> sample = SortedSample(20000, 4);
    const std::vector<MerRange> all = CountPlanner::Ranges(8, sample);
    const std::vector<MerRange> remaining(all.begin() + 1, all.end());
    const int64_t doneMass = CountPlanner::SampleMass(all[0], sample);
    const int64_t largest = 10000000;
    // The first pass took few entries: the seven others fit one pass, with smaller dictionaries.
    const auto few = CountPlanner::Replan(remaining, sample, doneMass, 100000, largest, true);
    EXPECT_EQ(few.ranges.size(), 1u);
    EXPECT_LT(few.dictionarySize, largest);
    ExpectTiling(few.ranges, all[1].lowest, ~uint64_t{0});
    // It filled the largest dictionaries: each remaining pass gets no more than one range's share.
    const auto many = CountPlanner::Replan(remaining, sample, doneMass, largest, largest, true);
    EXPECT_GE(many.ranges.size(), 7u);
    EXPECT_LE(many.dictionarySize, largest);
    EXPECT_GT(many.dictionarySize, largest / 2);
    ExpectTiling(many.ranges, all[1].lowest, ~uint64_t{0});
}

} // namespace

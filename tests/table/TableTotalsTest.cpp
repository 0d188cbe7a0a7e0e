/*
 * Checks that histogram rows ascend by count, whatever order the histogram was filled in, and
 * start with the separately kept count-one number.
 */
#include <gtest/gtest.h>

#include "table/TableTotals.h"

namespace {

TEST(TableTotalsTest, RowsStartWithCountOneEvenWhenNoKmerHasIt) {
    using Rows = std::vector<std::pair<int64_t, int64_t>>;
    Varnok::TableTotals counters;
    EXPECT_EQ(counters.HistogramRows(), (Rows{{1, 0}}));
    counters.countOneMers = 7;
    counters.countHistogram = {{12, 1}, {2, 5}, {3, 4}};
    EXPECT_EQ(counters.HistogramRows(), (Rows{{1, 7}, {2, 5}, {3, 4}, {12, 1}}));
}

} // namespace

/*
 * Checks the histogram's text: rows of zero are left out and the counts above 10000 are added up
 * in one closing row, so 3 and 4 there give 7.
 */
#include "table/HistogramText.h"

#include <gtest/gtest.h>

using Varnok::HistogramText;

namespace {

TEST(HistogramTextTest, NonZeroRowsUpToTenThousandThenTheRest) {
    const struct {
        HistogramText::Rows rows;
        const char* text;
    } cases[] = {
        {{{1, 0}, {2, 5}, {3, 0}, {9999, 1}, {10000, 2}, {10001, 3}, {50000, 4}},
         "2\t5\n9999\t1\n10000\t2\n10001\t7\n"},
        {{{1, 0}}, "10001\t0\n"},
        {{{1, 8}, {7, 1}}, "1\t8\n7\t1\n10001\t0\n"},
        {{}, "10001\t0\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HistogramText::Text(c.rows), c.text) << c.text;
}

} // namespace

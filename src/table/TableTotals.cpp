/*
 * Turns the unordered count histogram into rows ascending by count, keeping the separately counted
 * row for 1 in front, outside the sort.
 */
#include "table/TableTotals.h"

#include <algorithm>

namespace Varnok {

std::vector<std::pair<int64_t, int64_t>> TableTotals::HistogramRows() const {
    std::vector<std::pair<int64_t, int64_t>> rows;
    rows.reserve(countHistogram.size() + 1);
    rows.emplace_back(1, countOneMers);
    for (const auto& [count, mers] : countHistogram)
        rows.emplace_back(count, mers);
    std::sort(rows.begin() + 1, rows.end());
    return rows;
}

} // namespace Varnok

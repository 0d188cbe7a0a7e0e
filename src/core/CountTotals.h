#pragma once
#include <array>
#include <cstdint>
#include <unordered_map>

#include "table/TableTotals.h"

namespace MerCollections {

// One counting thread's totals and count histogram of the k-mers it has counted, added into the run's
// TableTotals once per bin. The histogram takes the entry's count as written (the sum of its two halves,
// each at most the cap), the totals every occurrence, also those past the cap.
struct CountTotals {
    static constexpr int64_t smallTotals = 256;
    std::array<int64_t, smallTotals> small{};
    std::unordered_map<int64_t, int64_t> large;
    int64_t written = 0, totalWritten = 0, totalDropped = 0, capped = 0;

    void AddTo(Varnok::TableTotals& counters);
};

} // namespace MerCollections

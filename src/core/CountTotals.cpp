/*
 * Adds one thread's tallies to the run's counters and then zeroes them, so that a second call adds
 * nothing twice.
 */
#include "core/CountTotals.h"

namespace MerCollections {

void CountTotals::AddTo(Varnok::TableTotals& counters) {
    counters.countOneMers += small[1];
    // Starts at 2 because k-mers seen once go to countOneMers above, not to the histogram.
    for (int64_t t = 2; t < smallTotals; ++t)
        if (small[static_cast<size_t>(t)] != 0) counters.countHistogram[t] += small[static_cast<size_t>(t)];
    for (const auto& [count, mers] : large)
        counters.countHistogram[count] += mers;
    // Relaxed order is enough for plain sums: each addition is atomic by itself.
    counters.uniqueMersWritten.fetch_add(written, std::memory_order_relaxed);
    counters.totalMersWritten.fetch_add(totalWritten, std::memory_order_relaxed);
    counters.totalMersDropped.fetch_add(totalDropped, std::memory_order_relaxed);
    counters.cappedMersWritten.fetch_add(capped, std::memory_order_relaxed);
    // Emptied in place: the next bin reuses the map's buckets.
    small.fill(0);
    large.clear();
    written = totalWritten = totalDropped = capped = 0;
}

} // namespace MerCollections

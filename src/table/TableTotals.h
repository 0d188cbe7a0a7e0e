#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Stopwatch.h"

namespace Varnok {

// What one merge gathers while it writes: the totals and the count histogram of every distinct k-mer that
// is counted (written or dropped), and the merge's own timers. The totals are atomics
// because the progress monitor reads them while the writing thread adds (relaxed: each is a single value
// with one writer); the histogram and the timers are touched by one thread at a time and read once the
// merge has returned.
struct TableTotals {
    std::atomic<int64_t> uniqueMersWritten{0}; // entries written
    std::atomic<int64_t> totalMersWritten{0};  // sum of the totals of the written entries
    std::atomic<int64_t> totalMersDropped{0};  // sum of the totals left out below the minimum count
    std::atomic<int64_t> cappedMersWritten{0}; // entries written with a half at maxCountField
    // Count -> number of distinct k-mers with it; count 1 is kept in countOneMers. The count is the entry's
    // as written, the sum of its two halves each saturated at maxCountField (so at most twice that), while
    // the totals above count occurrences, also those beyond the cap.
    std::unordered_map<int64_t, int64_t> countHistogram = std::unordered_map<int64_t, int64_t>(50000);
    int64_t countOneMers = 0;

    // (total count, distinct k-mers) ascending by count; the count-1 row comes first, also when it is 0.
    std::vector<std::pair<int64_t, int64_t>> HistogramRows() const;

    CommonCode::Stopwatch fillBufferTimer;
    std::chrono::steady_clock::duration sortingTime{};
    std::chrono::steady_clock::duration writingTime{};
};

} // namespace Varnok

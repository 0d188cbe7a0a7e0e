#pragma once
#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Varnok {

// What a run's table holds, gathered as its k-mers are counted: the totals and the count histogram of
// every distinct k-mer that is counted (written or dropped). The counting threads add their own totals
// once a bin, under a lock the run holds (relaxed atomics: each is a single value); everything is read
// once they have ended.
struct TableTotals {
    std::atomic<int64_t> uniqueMersWritten{0}; // entries written
    std::atomic<int64_t> totalMersWritten{0};  // sum of the totals of the written entries
    std::atomic<int64_t> totalMersDropped{0};  // sum of the totals left out below the minimum count
    std::atomic<int64_t> cappedMersWritten{0}; // entries written with a half at CommonCode::maxCount
    // Count -> number of distinct k-mers with it; count 1 is kept in countOneMers. The count is the entry's
    // as written, the sum of its two halves each saturated at CommonCode::maxCount (so at most twice that),
    // while the totals above count occurrences, also those beyond the cap.
    std::unordered_map<int64_t, int64_t> countHistogram = std::unordered_map<int64_t, int64_t>(50000);
    int64_t countOneMers = 0;

    // (total count, distinct k-mers) ascending by count; the count-1 row comes first, also when it is 0.
    std::vector<std::pair<int64_t, int64_t>> HistogramRows() const;
};

} // namespace Varnok

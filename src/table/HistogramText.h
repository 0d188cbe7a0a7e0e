#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Varnok {

// The two-column count histogram as the counter's -histo and the tools' histo verb write it.
class HistogramText {
public:
    // (total count, distinct k-mers) ascending by count; the count-1 row comes first even when n is 0.
    using Rows = std::vector<std::pair<int64_t, int64_t>>;

    // The last count with a row of its own; the row of maxCount + 1 holds every k-mer counted more often, the
    // catch-all that profiling tools drop.
    static constexpr int64_t maxCount = 10000;

    // "c<TAB>n" for every c from 1 to maxCount with n > 0, then always "maxCount+1<TAB>n".
    static std::string Text(const Rows& rows);
};

} // namespace Varnok

#include "core/MinimizerScheme.h"

#include <algorithm>

namespace MerCollections {

MinimizerScheme MinimizerScheme::For(int32_t merSize, int32_t noOfBins) {
    MinimizerScheme scheme;
    scheme.merSize = merSize;
    scheme.noOfBins = noOfBins;
    // Odd m has no m-mer that is its own reverse complement. 11 keeps 2 M canonical m-mers to spread
    // over the bins with windows of k - 10 m-mers at k = 21..31; short k keep windows of at least 5.
    int32_t m = std::min(11, merSize - 4);
    if (m % 2 == 0) --m;
    scheme.minimizerSize = std::clamp(m, 1, merSize);
    return scheme;
}

} // namespace MerCollections

#include "core/MinimizerScheme.h"

#include <algorithm>

namespace MerCollections {

MinimizerScheme MinimizerScheme::For(int32_t merSize, int32_t noOfBins) {
    MinimizerScheme scheme;
    scheme.merSize = merSize;
    scheme.noOfBins = noOfBins;
    // Odd m has no m-mer that is its own reverse complement. 11 keeps 2 M canonical m-mers to spread
    // over the bins with windows of k - 10 m-mers from k = 19; k = 17 and 18 take 9 (128 Ki canonical
    // m-mers, still 32 a bin at 4096 bins) for windows of 9 and 10, as a window of 7 cuts super-k-mers of
    // about 4 k-mers, each repeating its k - 1 bases; shorter k keep windows of at least 5.
    int32_t m = merSize == 17 || merSize == 18 ? 9 : std::min(11, merSize - 4);
    if (m % 2 == 0) --m;
    scheme.minimizerSize = std::clamp(m, 1, merSize);
    return scheme;
}

} // namespace MerCollections

#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "table/MatrixFile.h"
#include "tools/MatrixBuild.h"
#include "tools/MerRange.h"

namespace Varnok {

// The k-mer words first <= word < end of one range of a matrix build (no end: to the last word), in the
// matrix's form (a short k-mer's packed uint64 in the low bits).
struct MerBounds {
    MatrixMer first = 0;
    std::optional<MatrixMer> end;

    // The words of slice range for k-mer length merSize.
    static MerBounds Of(const MerRange& range, int32_t merSize);
    bool operator==(const MerBounds&) const = default;
};

// Cuts a range of the k-mer space into parts of about equal merge work, for threads that take the parts as
// they come free. Equal slices of the space are far from equal work (canonical k-mers crowd its low half, a
// genome's k-mers gather by GC), so the cuts follow the inputs' content: each input's k-mers are sampled at
// evenly spaced entries within the range (a matrix's at its index entries), each sample weighing the bytes
// it stands for (a table's entries at its cbt width, a matrix's rows as stored), and the cuts fall at equal
// shares of the summed weight. A few reads an input, never one a row; the parts depend only on the inputs,
// and the matrix's bytes not at all on the parts.
class MatrixPartition {
public:
    // Samples an input: about samplesInAll over all inputs, at least minSamples and at most maxSamples each.
    static constexpr size_t samplesInAll = 1 << 15, minSamples = 32, maxSamples = 4096;

    // The k-mer where a stretch of an input's entries or rows begins, and its bytes.
    struct Sample {
        MatrixMer mer;
        uint64_t weight;
    };

    // At most noParts ranges, ascending, that together are whole; the inputs opened noThreads at a time
    // (one open a thread).
    static std::vector<MerBounds> Balanced(const std::vector<MatrixInput>& inputs, const MerBounds& whole,
                                           size_t noParts, int32_t noThreads);
    // The cut of whole at equal shares of the samples' summed weight (samples in any order, outside whole
    // ignored): each cut at a sample's k-mer, so that the part before it holds about its share; at most
    // noParts parts, fewer when the samples do not tell more apart.
    static std::vector<MerBounds> Cut(std::vector<Sample> samples, const MerBounds& whole, size_t noParts);
    // The samples of one input within whole, at most noSamples.
    static std::vector<Sample> SamplesOf(const MatrixInput& input, const MerBounds& whole, size_t noSamples);
};

} // namespace Varnok

#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "table/MatrixFile.h"
#include "tools/ForeignTableCopy.h"
#include "tools/MerRange.h"

namespace Varnok {

class MatrixProgress;

// One input of a matrix: a count table (one column, named name) or a matrix (.kmx, unfiltered, its
// columns under its own names).
struct MatrixInput {
    std::string fileName;
    std::string name; // the sample's name; unused for a matrix
    // How another tool's table is read: with copies (ForeignCopies) made once for the build, which every
    // range reads; without, each opening copies it again.
    ForeignCopyOptions foreign;
    bool IsMatrix() const;
};

// What decides a matrix's rows and counts. A sample's count is its table's total (forward + reverse);
// below hardMin it is absent (0). It is solid at or above the sample's soft threshold (softMins, one per
// column; all 1 without the soft filter). A row is written when at least recurrenceMin samples are solid;
// in it a count that is not solid is kept only when shareMin is not 0 and at least shareMin samples are
// solid, else it is written as 0. presence writes bits for the counts written.
struct MatrixFilters {
    uint32_t hardMin = 1;
    uint8_t applied = 0; // MatrixHeader's filter bits
    std::vector<uint32_t> softMins;
    uint32_t shareMin = 0;
    uint32_t recurrenceMin = 1;
    bool presence = false;
};

// Builds a matrix from tables and unfiltered matrices, range by range: with threads the k-mer space (or the
// range given) is cut into more ranges than threads, balanced by the inputs' content (MatrixPartition),
// which the threads take as they come free, each merged into a part that is copied into the output once
// the parts before it are done (MatrixPartJoin); each range a k-way merge of the inputs' sorted streams with
// at most fanIn of them open at a time per range (TableMergePlan: more inputs are merged in passes through
// intermediate unfiltered matrices).
class MatrixBuild {
public:
    // Memory a merge holds for each open input (its read buffer and block), which bounds the fan-in by
    // the budget: a count table's or a matrix's at most this.
    static constexpr uint64_t bytesPerInput = 512 << 10;
    // A compact table's reader (and another tool's table's, read through a compact copy) holds a window of
    // read-ahead and its index of blocks: compactWindowBytes and the index, which its file's size bounds.
    static constexpr uint64_t compactWindowBytes = (4 << 20) + (512 << 10);
    // The most an input of the inputs holds open, found from their names and sizes (no input is opened).
    static uint64_t InputBytes(const std::vector<MatrixInput>& inputs);
    static constexpr uint64_t fixedBytes = 8 << 20;
    // The ranges a build with threads cuts, a thread: more than threads, taken as the threads come free, so
    // that none waits long for the last; not many more, as each range opens every input once more (a
    // compact table reads its whole index as it opens), and fewer as the inputs are more: partsPerThread
    // up to inputsForAllParts inputs, then fewer down to one a thread.
    static constexpr uint64_t partsPerThread = 8, inputsForAllParts = 100;
    static uint64_t NoParts(int32_t noThreads, size_t noInputs);

    // The columns' names in order and the header the inputs and filters make; reads every input's
    // header (one open at a time) and throws VarnokError "fileName: cause" for one of another k or mode,
    // a filtered matrix, a damaged one, a duplicate name.
    static MatrixHeader HeaderOf(const std::vector<MatrixInput>& inputs, const MatrixFilters& filters);

    // Writes outputFN (committed only when complete). tempParent: the directory of intermediates and parts
    // (outputFN's when empty). progress, when given, hears of the rows merged and the ranges done.
    static void Build(const std::vector<MatrixInput>& inputs, const MatrixHeader& header,
                      const std::string& outputFN, const MerRange& range, int32_t noThreads, size_t fanIn,
                      const std::string& tempParent, MatrixProgress* progress = nullptr);

    // Each column's soft threshold of "auto": the valley of its sample's count spectrum, from its table
    // or from its matrix column, over the counts at or above hardMin either way (so that a matrix
    // filtered later gets the thresholds a direct build gets), noThreads at a time. progress, when given,
    // hears of the k-mers read and the inputs done.
    static std::vector<uint32_t> SpectrumValleys(const std::vector<MatrixInput>& inputs, int32_t noThreads,
                                                 uint32_t hardMin, MatrixProgress* progress = nullptr);
};

} // namespace Varnok

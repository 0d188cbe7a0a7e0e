#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Varnok {

// A merge of any number of tables with at most fanIn of them open at a time: when the inputs are more,
// consecutive groups of at most fanIn are merged into intermediate tables, pass after pass, until one group
// is left, which is merged into the output. Groups keep the inputs' order (an intermediate stands where its
// group stood), so a merge whose result depends on the order (the first table's counts, ties going to the
// earlier table) gives the same table in passes as in one, provided it is associative over consecutive
// groups, as summing with saturation, keeping the smallest or the largest and keeping the first are. The
// intermediates are written in a private temporary directory (TempDirectory: mode 0700, removed when the
// run ends, on an error or an interrupt too), each removed as soon as the next pass has read it. With no
// more inputs than fanIn the merge is the one pass it always was, and no directory is made.
class TableMergePlan {
public:
    // The fan-in never exceeds this: a merge step scans every live input for each k-mer, so a wider one
    // gains nothing over another pass.
    static constexpr size_t maxFanIn = 256;
    // Descriptors left for everything else a merge opens (the output and its lock, the temporary
    // directory's owner file, standard streams, a decompressor's pipe).
    static constexpr size_t descriptorHeadroom = 16;

    // The fan-in the descriptor limit allows now: the descriptors still free (after raising the soft limit
    // to the hard one) less descriptorHeadroom, at most maxFanIn, at least 2.
    static size_t FanInAllowed();
    // The descriptors still free (after raising the soft limit to the hard one) less descriptorHeadroom, at
    // least 0: what merges side by side share.
    static size_t DescriptorsAllowed();

    // Throws std::invalid_argument unless fanIn >= 2 and there is an input.
    TableMergePlan(std::vector<std::string> inputFNs, size_t fanIn);

    // The passes Run makes: 1 when the inputs fit the fan-in.
    size_t NoPasses() const;

    // mergeGroup(groupFNs, outputFN, last) merges the tables groupFNs, in order, into the table outputFN;
    // last is true for the one merge into the final output, false for an intermediate, whose name ends in
    // the suffix of finalFN (the mode's). Intermediates go in a private directory made in tempParent
    // (the output's directory when empty). Exceptions from mergeGroup leave no intermediate behind.
    using MergeGroup =
        std::function<void(const std::vector<std::string>& groupFNs, const std::string& outputFN, bool last)>;
    void Run(const std::string& finalFN, const std::string& tempParent, const MergeGroup& mergeGroup) const;

private:
    std::vector<std::string> inputFNs;
    size_t fanIn;
};

} // namespace Varnok

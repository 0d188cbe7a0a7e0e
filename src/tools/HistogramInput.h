#pragma once
#include <string>

#include "model/CoverageHistogram.h"
#include "tools/ForeignTableCopy.h"

namespace Varnok {

class TableInput;

// The count histogram of a file the spectrum and profile verbs are given: a count table or a histogram text.
class HistogramInput {
public:
    // Reads a count table (.cbt, .ncbt, the compact .cbtz, .ncbtz, another tool's table copied as foreign says) or a histogram text as
    // the name says; throws VarnokError "fileName: cause".
    static CoverageHistogram FromFile(const std::string& fileName, const ForeignCopyOptions& foreign = {});
    // Whether FromFile reads the file as a count table: the name ends in .cbt, .ncbt, .cbtz or .ncbtz, in either case, or
    // names another tool's table (ForeignTable::IsForeignName).
    static bool IsTableName(const std::string& fileName);
    // Every entry's total (forward + reverse) in its bin.
    static CoverageHistogram FromTable(TableInput& input);
};

} // namespace Varnok

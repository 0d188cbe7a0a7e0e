#pragma once
#include <string>
#include <vector>

namespace Varnok {

// convert IN OUT: the table IN (a count table or another tool's table) written as OUT in the format OUT's
// name gives: .kff a KFF file, .cbt or .ncbt a count table. Returns the exit status; throws VarnokError on
// a failure, leaving no OUT behind.
int RunConvertVerb(const std::vector<std::string>& args);

} // namespace Varnok

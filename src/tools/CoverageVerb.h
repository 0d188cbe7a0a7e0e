#pragma once
#include <string>
#include <vector>

namespace Varnok {

// spectrum TABLE|HISTOGRAM [-o FILE.svg|FILE.png]: the estimates of the count spectrum as "name<TAB>value"
// lines on standard output and, with -o, its picture. Returns the exit status; throws VarnokError on a
// failure, leaving no FILE behind.
int RunCoverageVerb(const std::vector<std::string>& args);

} // namespace Varnok

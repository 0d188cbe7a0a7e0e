#pragma once
#include <string>
#include <vector>

namespace Varnok {

// info [--check] TABLE...: a header line, then one tab-separated line a table: name, k, mode, distinct
// k-mers, total occurrences, smallest and largest total, file size in bytes. --check also verifies every
// entry. Returns the exit status; throws VarnokError naming the first table at fault.
int RunInfoVerb(const std::vector<std::string>& args);

} // namespace Varnok

#pragma once
#include <string>
#include <vector>

namespace Varnok {

// cat-tables OUT SLICE...: the slices, written in ascending order of the k-mer space (by --range), joined
// into one table. Returns the exit status; throws VarnokError when the slices differ in k-mer length or mode
// or one does not start above the last k-mer before it, leaving no OUT behind.
int RunCatTablesVerb(const std::vector<std::string>& args);

} // namespace Varnok

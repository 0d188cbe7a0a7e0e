#pragma once
#include <string>
#include <vector>

namespace Varnok {

// The `query` verb of varnok-tools: args are the words after `query`. Prints each k-mer's counts in the
// table, in input order, to standard output or to -o FILE (which appears only when complete). Returns 0,
// also after printing the help; throws CommonCode::VarnokError naming the file (or the k-mer) and the cause.
int RunQueryVerb(const std::vector<std::string>& args);

} // namespace Varnok

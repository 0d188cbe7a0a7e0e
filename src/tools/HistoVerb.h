#pragma once
#include <string>
#include <vector>

namespace Varnok {

// histo TABLE [-o FILE] [--full]: the two-column histogram of the table's totals, the bytes of the counter's
// -histo for a table counted with the default -min 1; with --full every total held has its own row, as in
// the counter's statistics file. Returns the exit status; throws VarnokError on a failure,
// leaving no FILE behind.
int RunHistoVerb(const std::vector<std::string>& args);

} // namespace Varnok

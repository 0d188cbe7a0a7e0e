#pragma once
#include <string>
#include <vector>

namespace Varnok {

// histo TABLE [-o FILE]: the two-column histogram of the table's totals, the bytes of the counter's -histo
// for a table counted with the default -min 1. Returns the exit status; throws VarnokError on a failure,
// leaving no FILE behind.
int RunHistoVerb(const std::vector<std::string>& args);

} // namespace Varnok

#pragma once
#include <string>
#include <vector>

namespace Varnok {

// filter OUT TABLE -min N [-max N] [--range I/N]: the table of TABLE's entries whose total lies within the
// bounds. Returns the exit status; throws VarnokError on a failure, leaving no OUT behind.
int RunFilterVerb(const std::vector<std::string>& args);

} // namespace Varnok

#pragma once
#include <string>
#include <vector>

namespace Varnok {

// dump TABLE [-tf pairs|summed|fapairs|fasummed] [-min N] [-max N] [-o FILE] [--range I/N]: the table as
// text, in the layouts and bytes of the counter's text export. Returns the exit status; throws VarnokError
// on a failure, leaving no FILE behind.
int RunDumpVerb(const std::vector<std::string>& args);

} // namespace Varnok

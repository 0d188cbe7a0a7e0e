#pragma once
#include <string>
#include <vector>

namespace Varnok {

// union OUT TABLE..., intersect OUT TABLE..., subtract OUT A B: streaming merges of tables of one k-mer
// length and mode into the table OUT. args are the verb's arguments (after the verb). Each returns the exit
// status (0; help included) and throws VarnokError on any failure, leaving no OUT behind.
int RunUnionVerb(const std::vector<std::string>& args);
int RunIntersectVerb(const std::vector<std::string>& args);
int RunSubtractVerb(const std::vector<std::string>& args);

} // namespace Varnok

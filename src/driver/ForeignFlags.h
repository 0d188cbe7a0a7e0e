#pragma once
#include <string>
#include <vector>

namespace Varnok {

// What users of other k-mer counters type out of habit, and what this counter takes instead: their flags
// are unknown here or, worse, mean something else (another counter's -m is memory, this one's the minimum
// count), so a bare "unknown option" or a spelling suggestion would mislead.
class ForeignFlags {
public:
    // For the unknown option args[i], as typed: the hint that replaces the spelling suggestion, as the tail
    // of the message (": the minimum count here is -min 2"), or empty. args[i + 1], when there is one, is
    // what the other counter would take as the option's value.
    static std::string Hint(const std::vector<std::string>& args, size_t i);
    // The message for a first argument that is another counter's sub-command ("count"), or empty.
    static std::string SubCommandMessage(const std::string& first);
};

} // namespace Varnok

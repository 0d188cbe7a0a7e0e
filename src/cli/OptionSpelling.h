#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace Varnok {

// An option as a program knows it: its name without leading dashes ("threads" for -threads and --threads).
struct KnownOption {
    std::string_view name;
    bool takesValue;
};

// The option a mistyped one most likely meant, for the "did you mean" of both programs' messages.
class OptionSpelling {
public:
    // The spelling to suggest for typed (an unknown argument beginning with '-'), in the dashes typed (one,
    // or two for two or more), or empty when no known option is likely. In this order:
    //   a known option taking a value, run together with a number or joined by '=' (-k25, --threads=8):
    //   "-k 25", "--threads 8", since a value is always the next argument;
    //   a known name equal to typed once case, dashes and underscores are set aside (-TMPCLEAN, --no-flush);
    //   the one known name of three letters or more a single edit away (a letter missing, extra, changed, or
    //   two neighbours swapped: --thread, -treads). Several such names suggest none: a guess is no help.
    static std::string Suggestion(const std::string& typed, const std::vector<KnownOption>& known);
    // Of the known words, the one typed most likely meant, by the last two rules above (a verb, a name
    // without dashes), or empty.
    static std::string LikelyWord(std::string_view typed, const std::vector<std::string_view>& known);
    // ": did you mean S?" for the suggestion S, or empty: the tail of an unknown-option message.
    static std::string DidYouMean(const std::string& typed, const std::vector<KnownOption>& known);
};

} // namespace Varnok

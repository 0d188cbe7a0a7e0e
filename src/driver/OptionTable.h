#pragma once
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "cli/OptionSpelling.h"
#include "driver/RunSettings.h"

namespace Varnok {

// What an option's action reads and changes while the command line is read.
struct OptionParse {
    RunSettings& settings;
    std::ostream& out; // the help and version texts
    std::ostream& err; // messages and notes, one line each
    std::string typed; // the option as typed, lower-cased, with one dash: "-t" for --T
    std::string value; // its value as typed; empty for an option that takes none
    bool merSizeGiven = false;
    int stopStatus = -1; // from 0: the reading ends now with this exit status

    // The line on err, and the reading ends with status 1.
    void Fail(const std::string& message);
    // "invalid WHAT: VALUE" (what from the option's row), and status 1.
    void Invalid(std::string_view what);
};

// One option of the counter: its spellings, its value, its line of the usage text and what it does.
struct OptionRow {
    std::string_view name;      // without the dash: "threads" is -threads and --threads
    std::string_view shortName; // the other spelling ("t"), or empty
    std::string_view valueName; // the value in the usage ("N"); empty: the option takes no value
    std::string_view what;      // the value as messages name it: "missing thread count after -t"
    std::string_view help;      // the usage's description; each '\n' starts a continuation line
    void (*apply)(OptionParse& parse);
    std::string_view spelled = {}; // the usage's left column, when not made from the names and value
};

// The counter's options, in the order the usage text lists them. The known-option list of the spelling
// suggestions and the usage text are made from the same rows, so that an option cannot be taken without
// being listed or listed without being taken.
class OptionTable {
public:
    static const std::vector<OptionRow>& Rows();
    // The row of name (without its dash, lower case), or null.
    static const OptionRow* Find(std::string_view name);
    // Every spelling of every row, by name without the dash.
    static const std::vector<KnownOption>& KnownOptions();
    static void WriteUsage(std::ostream& out);
};

} // namespace Varnok

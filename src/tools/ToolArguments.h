#pragma once
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "tools/CountBounds.h"
#include "tools/ForeignTableCopy.h"
#include "tools/MerRange.h"

namespace Varnok {

// One option a verb accepts, named without its leading dashes ("min" stands for -min and --min).
struct ToolOption {
    const char* name;
    bool takesValue;
};

// The arguments of one verb: options (one or two leading dashes, the value always the next argument, the
// last of a repeated option winning) and names (every other argument, in order; all after "--" are names).
// -h, --help and --tmp-clean (see ReportStaleTemporaries) are always known. Every mistake is a VarnokError
// "varnok-tools VERB: cause".
class ToolArguments {
public:
    ToolArguments(const std::string& verb, const std::vector<std::string>& args,
                  std::initializer_list<ToolOption> options);

    bool HelpWanted() const { return Has("help"); }
    bool Has(const std::string& name) const { return values.contains(name); }
    // The option's value, or fallback when it was not given.
    const std::string& Value(const std::string& name, const std::string& fallback) const;
    // The option's value as a whole number from 0 up, or fallback when it was not given.
    uint64_t Number(const std::string& name, uint64_t fallback) const;
    // -min N and -max N (0 and no bound when not given); throws when -min is above -max, which keeps nothing.
    CountBounds Bounds() const;
    // --range I/N, or the whole k-mer space when it was not given.
    MerRange Range() const;
    // How another tool's table is copied (TableInput): -mem SIZE, spelt and parsed as the counter's -mem
    // and by default the counter's default, and -tmp DIR where the verb takes it (else TMPDIR, or /tmp).
    ForeignCopyOptions ForeignTables() const;
    const std::vector<std::string>& Names() const { return names; }
    // Throws "varnok-tools VERB: usage" unless there are from minNames to maxNames names.
    void RequireNames(size_t minNames, size_t maxNames, const std::string& usage) const;
    // The table a verb that writes one makes: -o OUT when given, else the first name (OUT TABLE...).
    const std::string& OutputName() const;
    // The names read by such a verb: every name with -o OUT, else all after the first.
    std::vector<std::string> InputNames() const;
    // Before any work of a verb that writes a table: when a named input is missing while the first name is
    // an existing file, says that the first argument is the output; unless --force was given, refuses an
    // OUT that exists (typed last, as other tools take it, OUT would be an input replaced). synopsis is the
    // verb's own, "varnok-tools union OUT TABLE...".
    void CheckTableOutput(const std::string& synopsis) const;
    // Unless force, throws "fileName exists: give --force to replace it" when fileName is an existing
    // regular file (or a link leading to one): a FIFO, device or descriptor's name is written, not replaced.
    static void CheckMayReplace(const std::string& fileName, bool force);
    // Both checks of an output's name before the work: ReportStaleTemporaries (with --tmp-clean), then
    // CheckMayReplace (with --force).
    void CheckMayReplace(const std::string& fileName) const;
    // Reports on standard error, as the counter does, the temporary files that runs of the tools killed
    // while writing fileName left beside it (fileName.part.XXXXXX, no live run holding them); remove (the
    // verbs' --tmp-clean) removes them instead. Nothing for an empty name or a stream target.
    static void ReportStaleTemporaries(const std::string& fileName, bool remove);
    // True when fileName ends in suffix (lower case) in any case: ".png" matches "PLOT.PNG". The verbs tell
    // tables and plot files by their names' suffixes.
    static bool EndsWithLowered(const std::string& fileName, const std::string& suffix);
    // "varnok-tools VERB: cause", for the verb's own checks.
    std::string Message(const std::string& cause) const;

private:
    std::string verb;
    std::map<std::string, std::string> values;
    std::vector<std::string> names;
};

} // namespace Varnok

#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "driver/RunSettings.h"

namespace Varnok {

// The outcome of reading the command line. When proceed is false the run ends now with exitStatus: the
// message (or the usage, help or version text) has already been printed. exitStatus is 0 for the usage
// text of an empty argument list, help and version, and 1 for every bad argument or failed check.
struct CommandLineResult {
    bool proceed = false;
    int exitStatus = 0;
    RunSettings settings;
    std::vector<std::string> names; // arguments that are not options, in order: output base name, then reads
};

// Reads the arguments into RunSettings in two calls, so that nothing costly is started before every check
// has passed:
//   ParseArguments  options, values, k-mer length and thread checks, the command-line echo and the
//                   temporary-directory probe (touches the file system only inside the temporary directory);
//   ResolveFiles    output base name (a missing directory in it is left to the run), wildcard expansion,
//   de-duplication, the clash check
//                   between output and input paths, and the file format from the first file.
// The usage, help and version texts go to out; every message about a bad argument goes to err, one line
// each (an unknown option's with a hint for another counter's flag or the likely spelling, then one line
// pointing at --help). The options themselves, their values and the usage text are OptionTable's rows.
class CommandLine {
public:
    static constexpr const char* nameSeparator = "_";
    static constexpr const char* canonicalSuffix = ".cbt";     // lower case: compared with the lowered name
    static constexpr const char* nonCanonicalSuffix = ".ncbt"; // must differ from canonicalSuffix
    static constexpr const char* statsSuffix = "_stats.txt";
    static constexpr int32_t maxThreads = 1024;

    // programName is argv[0] (its last path component goes into the echo); args excludes it.
    static CommandLineResult ParseArguments(const std::string& programName,
                                            const std::vector<std::string>& args, std::ostream& out,
                                            std::ostream& err);
    // Both streams in one, as tests read them.
    static CommandLineResult ParseArguments(const std::string& programName,
                                            const std::vector<std::string>& args, std::ostream& out) {
        return ParseArguments(programName, args, out, out);
    }
    // Call only when ParseArguments proceeded; clears result.proceed and sets exitStatus on a stop.
    static void ResolveFiles(CommandLineResult& result, std::ostream& out);

    // True when p (the index of an option's value) is not argsLength; otherwise prints msg as one line.
    static bool CheckForParamValue(int32_t p, int32_t argsLength, const std::string& msg, std::ostream& out);
    // Splits a read-file argument at its last '/' into directory and pattern; without a '/' the directory
    // is the current working directory and the pattern is readsFN itself.
    static void GetPathFN(const std::string& readsFN, std::string& readsPath, std::string& readsFNP);

    // name without the table suffix of the counting mode, when its lower-case form ends with it.
    static std::string CutTableSuffix(const std::string& name, bool canonical);
    // The output files of a run: cbtFN_k.cbt (or .ncbt) and cbtFN_k_stats.txt.
    static std::string TableFN(const RunSettings& settings);
    static std::string StatsFN(const RunSettings& settings);
    // Empty when the count table, statistics file, text output, histogram and read files are all different
    // files once paths are resolved (symbolic links, "." and ".."), and every output name is a regular file
    // or none yet (not empty, not a directory, device or FIFO); else a one-line message naming the file (both
    // files for a clash). Writing one output over another or over an input would destroy data the run still
    // needs. The text output and the histogram may also be a FIFO, device or descriptor name such as
    // /dev/stdout (AtomicOutput::IsStreamTarget), written straight to.
    static std::string FindOutputClash(const RunSettings& settings);
};

} // namespace Varnok

/*
 * Turns the argument list into checked run settings, then settles which files the run will read
 * and write. ParseArguments sorts the arguments into names and options, lets each option's table
 * row apply itself, and checks the resulting values. ResolveFiles takes those names, the output
 * base first and the reads after it, and must run second because its suffix cut depends on the
 * counting mode chosen by the options. Both carry their outcome in one CommandLineResult, where a
 * failure prints a message, clears proceed and sets the exit status. Output names are derived from
 * the settings on demand, so the clash check works on the same names TableFN and StatsFN give.
 */
#include "driver/CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <ostream>
#include <sys/sysinfo.h>
#include <system_error>
#include <unistd.h>

#include "cli/OptionSpelling.h"
#include "driver/FileExpansion.h"
#include "driver/ForeignFlags.h"
#include "driver/OptionTable.h"
#include "driver/PlainText.h"
#include "kmer/MerWord.h"
#include "platform/AtomicOutput.h"
#include "platform/DirectoryProbe.h"
#include "platform/MemoryBudget.h"
#include "platform/UsableCores.h"
#include "platform/VarnokError.h"
#include "seqio/FdFile.h"
#include "seqio/SeqFiles.h"
#include "table/TextExport.h"

namespace fs = std::filesystem;

namespace Varnok {

namespace {

// Marks the caller's result as ended and returns a copy of it, so that a check can print its
// message and leave in one return statement.
CommandLineResult Stop(CommandLineResult& result, int exitStatus) {
    result.proceed = false;
    result.exitStatus = exitStatus;
    return result;
}

std::string CurrentDirectory() {
    // The error_code form does not throw for a working directory that has been removed or cannot
    // be read; "." then stands in for its path.
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? std::string(".") : cwd.native();
}

std::string ProcessName(const std::string& programName) {
    // "/usr/bin/varnok" gives "varnok", and a name without a slash is kept whole. An empty name,
    // or one ending in a slash, falls back to the fixed word.
    size_t slash = programName.find_last_of('/');
    std::string name = slash == std::string::npos ? programName : programName.substr(slash + 1);
    return name.empty() ? std::string("varnok") : name;
}

} // namespace

bool CommandLine::CheckForParamValue(int32_t p, int32_t argsLength, const std::string& msg,
                                     std::ostream& out) {
    // Equality is enough: the caller passes i + 1 with i below argsLength, so p can reach
    // argsLength but not pass it.
    if (p != argsLength) return true;
    out << msg << std::endl;
    return false;
}

void CommandLine::GetPathFN(const std::string& readsFN, std::string& readsPath, std::string& readsFNP) {
    size_t slash = readsFN.find_last_of('/');
    if (slash == std::string::npos) {
        readsPath = CurrentDirectory();
        readsFNP = readsFN;
    } else {
        // "/r.fq" leaves readsPath empty, which FileExpansion::Expand takes as the root directory;
        // "dir/" leaves readsFNP empty, which Expand refuses as a directory.
        readsPath = readsFN.substr(0, slash);
        readsFNP = readsFN.substr(slash + 1);
    }
}

CommandLineResult CommandLine::ParseArguments(const std::string& programName,
                                              const std::vector<std::string>& args, std::ostream& out,
                                              std::ostream& err) {
    CommandLineResult result;
    RunSettings& s = result.settings;
    if (args.empty()) {
        OptionTable::WriteUsage(out);
        return Stop(result, 0);
    }
    // One line for the usage instead of the whole text, which would push the message off the screen.
    const std::string usageHint = "run " + ProcessName(programName) + " --help for the usage";
    // Asked before the loop, where a word without a leading dash would simply be collected as a
    // name.
    if (const std::string message = ForeignFlags::SubCommandMessage(args.front()); !message.empty()) {
        err << message << "\n" << usageHint << std::endl;
        return Stop(result, 1);
    }

    // The echo starts as a copy of the arguments; only option names are replaced by their
    // lower-case form, so paths and option values keep the case they were typed in.
    std::vector<std::string> echoed = args;
    const auto argsLength = static_cast<int32_t>(args.size());
    OptionParse parse{s, out, err, {}, {}};
    for (int32_t i = 0; i < argsLength; ++i) {
        // Names and options may be mixed in any order. The standard input name begins with a dash
        // and so needs its own test, and an empty argument is kept as a name for ResolveFiles to
        // judge.
        if (args[i].empty() || args[i][0] != '-' || args[i] == CommonCode::FdFile::standardInputName) {
            result.names.push_back(args[i]);
            continue;
        }
        const std::string lowered = PlainText::Lowered(args[i]);
        echoed[i] = lowered;
        // Two dashes are one: --threads is -threads. The name looked up has none.
        parse.typed =
            lowered.size() > 2 && lowered[1] == '-' && lowered[2] != '-' ? lowered.substr(1) : lowered;
        // Drops the one dash left: "--threads" was cut to "-threads" and is looked up as
        // "threads". "---k" keeps its three dashes above and is looked up as "--k".
        const OptionRow* row = OptionTable::Find(std::string_view(parse.typed).substr(1));
        if (row == nullptr) {
            std::string hint = ForeignFlags::Hint(args, static_cast<size_t>(i));
            if (hint.empty()) hint = OptionSpelling::DidYouMean(args[i], OptionTable::KnownOptions());
            err << "unknown option: " << args[i] << hint << "\n" << usageHint << std::endl;
            return Stop(result, 1);
        }
        // Cleared for each option, so that one without a value does not see the value of the
        // option before it.
        parse.value.clear();
        if (!row->valueName.empty()) {
            if (!CheckForParamValue(i + 1, argsLength,
                                    "missing " + std::string(row->what) + " after " + lowered, err))
                return Stop(result, 1);
            // Advancing i here keeps the loop from reading the value as a name or an option. The
            // value is taken even when it starts with a dash, so "-k -5" hands "-5" to the row.
            parse.value = args[++i];
        }
        row->apply(parse);
        // A negative stopStatus means carry on. Zero or more ends the run with that status, and
        // the arguments after this one are not looked at.
        if (parse.stopStatus >= 0) return Stop(result, parse.stopStatus);
    }

    s.commandLine = ProcessName(programName);
    for (const std::string& arg : echoed)
        s.commandLine += TextExport::echoSeparator + arg;

    // Tests whether the option was seen, not its value, so a given length of 0 gets the range
    // message below instead of this one. The range checks wait until all options are applied,
    // which makes them independent of option order.
    if (!parse.merSizeGiven) {
        err << "no k-mer length given: use -k with a value from " << CommonCode::MerSizeRangeText()
            << std::endl;
        return Stop(result, 1);
    }
    if (s.count.merSize < 1) {
        err << "k-mer length must be at least 1: " << s.count.merSize << std::endl;
        return Stop(result, 1);
    }
    if (s.count.noThreads < 0 || s.count.noThreads > maxThreads) {
        err << "thread count must be from 1 to " << maxThreads
            << ", or 0 for every core: " << s.count.noThreads << std::endl;
        return Stop(result, 1);
    }
    // Zero has passed the range check as a request for every core. It is replaced by the real
    // number, at most maxThreads (2000 usable cores give 1024), and everyCore remembers that the
    // number was not typed.
    if (s.count.noThreads == 0) {
        s.everyCore = true;
        s.count.noThreads = std::min(CommonCode::UsableCores(), maxThreads);
    }
    if (s.count.minCount < 1) {
        err << "minimum count must be at least 1: " << s.count.minCount << std::endl;
        return Stop(result, 1);
    }
    if (s.count.estimatedDistinct < 0) {
        err << "table size must be at least 0: " << s.count.estimatedDistinct << std::endl;
        return Stop(result, 1);
    }

    if (!s.count.tempDir.empty()) {
        // The slash is added before the probe so that the directory is tested in the form that is
        // stored; the test for an empty name above is what makes back() valid.
        if (s.count.tempDir.back() != '/') s.count.tempDir += '/';
        const std::string cause = CommonCode::DirectoryProbe::FailureCause(s.count.tempDir);
        if (!cause.empty()) {
            err << "cannot write in temporary directory " << s.count.tempDir << " (" << cause << ")"
                << std::endl;
            return Stop(result, 1);
        }
    } else {
        s.count.tempDir = CurrentDirectory();
        // The root directory already ends in a slash and must not get a second one; the fallback
        // "." becomes "./".
        if (s.count.tempDir.back() != '/') s.count.tempDir += '/';
    }
    // Set only here, after the last check; until then the default of false stands.
    result.proceed = true;
    return result;
}

std::string CommandLine::CutTableSuffix(const std::string& name, bool canonical) {
    // Only the suffix of the current mode is cut: in canonical mode "out.CBT" becomes "out", while
    // "out.ncbt" stays whole because its last four characters are "ncbt". A bare ".cbt" becomes
    // empty, which ResolveFiles refuses.
    const std::string suffix = canonical ? canonicalSuffix : nonCanonicalSuffix;
    if (name.size() >= suffix.size() && PlainText::Lowered(name).ends_with(suffix))
        return name.substr(0, name.size() - suffix.size());
    return name;
}

std::string CommandLine::TableFN(const RunSettings& settings) {
    // Base "out" with k = 25 gives "out_25.cbt" in canonical mode, or "out_25.cbtz" for a compact
    // table.
    return settings.cbtFN + nameSeparator + std::to_string(settings.count.merSize) +
           (settings.count.canonical ? canonicalSuffix : nonCanonicalSuffix) + (settings.compactTable ? "z" : "");
}

std::string CommandLine::StatsFN(const RunSettings& settings) {
    // The counting mode and the compact setting do not enter this name.
    return settings.cbtFN + nameSeparator + std::to_string(settings.count.merSize) + statsSuffix;
}

namespace {

// The path a name will refer to when opened: absolute, with symbolic links of the existing part resolved.
fs::path Resolved(const std::string& name) {
    std::error_code ec;
    // weakly_canonical accepts a path whose last parts do not exist yet, which output files
    // usually need. If it fails, the absolute path is tidied as text only, without following
    // links.
    fs::path path = fs::weakly_canonical(fs::absolute(name, ec), ec);
    return ec ? fs::absolute(name, ec).lexically_normal() : path;
}

} // namespace

// Judges each output name by itself first, then compares the outputs with one another, then with
// the read files; the first problem found is returned. The last step needs readsFNs already
// expanded.
std::string CommandLine::FindOutputClash(const RunSettings& settings) {
    struct Named {
        std::string role, name;
        bool mayStream; // written straight to a pipe, device or descriptor name instead of staged
        fs::path resolved;
    };
    std::vector<Named> outputs{{"count table", TableFN(settings), false, {}},
                               {"statistics file", StatsFN(settings), false, {}}};
    if (settings.textWanted) outputs.push_back({"text output", settings.textFN, true, {}});
    if (settings.histoWanted) outputs.push_back({"histogram", settings.histoFN, true, {}});
    // Outputs are renamed into place at the very end of a run, and a rename onto a directory (or onto the
    // empty name) fails: catch that now rather than after the whole count.
    for (const Named& output : outputs) {
        std::error_code ec;
        if (output.name.empty()) return output.role + " file name is empty";
        if (output.name.back() == '/' || fs::is_directory(output.name, ec))
            return output.role + " " + output.name + " names a directory";
        // The rename would replace a device, FIFO or socket (or the link to one, such as /dev/stdout) with
        // a plain file; the text export and the histogram are written straight to such a target instead.
        const bool streamTarget = CommonCode::AtomicOutput::IsStreamTarget(output.name);
        // A permitted stream skips only the regular-file test. It still takes part in the
        // comparisons below, so a text output and a histogram both sent to /dev/stdout are
        // reported as a clash.
        if (streamTarget && output.mayStream) continue;
        const fs::file_status status = fs::status(output.name, ec);
        // streamTarget is tested on its own because fs::status follows links and may find a
        // regular file behind a descriptor name. A name that does not exist yet passes.
        if (streamTarget || (fs::exists(status) && !fs::is_regular_file(status)))
            return output.role + " " + output.name + " is not a regular file";
    }
    for (Named& output : outputs)
        output.resolved = Resolved(output.name);

    // Starting b after a compares each pair once and no output with itself.
    for (size_t a = 0; a < outputs.size(); ++a)
        for (size_t b = a + 1; b < outputs.size(); ++b)
            if (outputs[a].resolved == outputs[b].resolved)
                return outputs[b].role + " " + outputs[b].name + " is the same file as the " +
                       outputs[a].role + " " + outputs[a].name;
    for (const std::string& readsFN : settings.readsFNs) {
        const fs::path input = Resolved(readsFN);
        for (const Named& output : outputs)
            if (output.resolved == input)
                return output.role + " " + output.name + " would overwrite the read file " + readsFN;
    }
    return {};
}

void CommandLine::ResolveFiles(CommandLineResult& result, std::ostream& out) {
    RunSettings& s = result.settings;
    // Returns nothing, so "return stop(...)" both records the failure and leaves ResolveFiles.
    // Without a stop, the proceed set by ParseArguments stays true.
    auto stop = [&](const std::string& message) {
        out << message << std::endl;
        result.proceed = false;
        result.exitStatus = 1;
    };
    // The output base name comes first; a read file there (varnok r1.fq r2.fq -k 25) would count the others
    // only, into files named after it. An existing name is no base name: its outputs carry a suffix.
    if (!result.names.empty()) {
        const std::string& first = result.names.front();
        const std::string trap = ": the output base name comes first (varnok OUTPUT READS... -k K)";
        std::error_code ec;
        const fs::file_status status = fs::status(first, ec);
        if (first == CommonCode::FdFile::standardInputName)
            return stop(first + " names standard input" + trap);
        // An empty name or one ending in a slash is left to the check for an empty output name
        // further down, whose message fits it better.
        if (!first.empty() && first.back() != '/' && fs::exists(status))
            return stop(first +
                        (fs::is_directory(status) ? " is an existing directory" : " is an existing file") +
                        trap);
    }
    // Comes after the test above, so a single existing read file draws the hint about argument
    // order and not this general message.
    if (result.names.size() < 2) return stop("need an output name and at least one read file");

    // Cut before any output name is built: "out.cbt" with k = 25 leads to "out_25.cbt", not
    // "out.cbt_25.cbt".
    s.cbtFN = CutTableSuffix(result.names.front(), s.count.canonical);
    const size_t slash = s.cbtFN.find_last_of('/');
    // "/" or "out/" would give outputs named "_25.cbt" in that directory.
    if (s.cbtFN.empty() || slash == s.cbtFN.size() - 1)
        return stop("empty output name: " + result.names.front());
    if (slash != std::string::npos && slash > 0) {
        // The run makes a missing directory (and removes it again should it fail); a file in the way is
        // found now.
        for (fs::path dir = s.cbtFN.substr(0, slash); !dir.empty(); dir = dir.parent_path()) {
            // Walks up until a directory exists. For "a/f/c/out" with a plain file at a/f, "a/f/c"
            // is not found and "a/f" then stops the run. A relative path ends when its parent
            // becomes empty.
            std::error_code ec;
            const fs::file_status status = fs::status(dir, ec);
            if (fs::is_directory(status)) break;
            if (fs::exists(status))
                return stop("cannot create output directory " + s.cbtFN.substr(0, slash) + " (" +
                            dir.string() + " is not a directory)");
            // The root is its own parent, so without this the loop would not end if the root could
            // not be confirmed as a directory.
            if (dir == dir.parent_path()) break;
        }
    }

    std::vector<std::string> expanded;
    try {
        for (size_t n = 1; n < result.names.size(); ++n) {
            // Passed on untouched: GetPathFN would turn it into a file of that name in the working
            // directory.
            if (result.names[n] == CommonCode::FdFile::standardInputName) {
                expanded.push_back(result.names[n]);
                continue;
            }
            std::string readsPath, readsFNP;
            GetPathFN(result.names[n], readsPath, readsFNP);
            for (std::string& path :
                 FileExpansion::Expand(readsPath, readsFNP, s.searchSubdirectories, s.literalNames))
                expanded.push_back(std::move(path));
        }
    } catch (const CommonCode::VarnokError& error) {
        return stop(error.what());
    }
    // Compares paths as text and keeps the first of equals, so "r1.fq r*.fq" counts r1.fq once and
    // the order of the arguments is preserved.
    s.readsFNs = FileExpansion::RemoveDuplicates(expanded);
    if (s.readsFNs.empty()) {
        // Only patterns are left to have found nothing: every other miss has stopped above.
        std::string message = "no read files found: no file matches";
        for (size_t n = 1; n < result.names.size(); ++n)
            message += " " + result.names[n];
        return stop(message);
    }

    const std::string clash = FindOutputClash(s);
    if (!clash.empty()) return stop(clash);

    // A stream's first character is seen by the reader that counts it only.
    if (s.fileFormat == ReadFormat::unknown && !CommonCode::FdFile::IsStream(s.readsFNs.front())) {
        try {
            // The cast relies on both types numbering the formats alike, so a change to one must
            // be matched in the other.
            s.fileFormat =
                static_cast<ReadFormat>(CommonCode::SeqFiles::DetermineFileFormat(s.readsFNs.front()));
        } catch (const CommonCode::VarnokError& error) {
            return stop(error.what());
        }
    }
}

} // namespace Varnok

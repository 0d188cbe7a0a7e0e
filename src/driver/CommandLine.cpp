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

#include "driver/FileExpansion.h"
#include "cli/OptionSpelling.h"
#include "table/TextExport.h"
#include "platform/AtomicOutput.h"
#include "platform/DirectoryProbe.h"
#include "platform/MemoryBudget.h"
#include "platform/UsableCores.h"
#include "platform/VarnokError.h"
#include "seqio/FdFile.h"
#include "seqio/SeqFiles.h"

namespace fs = std::filesystem;

namespace Varnok {

namespace {

std::string Lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A signed decimal whole number filling the whole text; one leading '+' is allowed, blanks are not.
template <typename Int> bool ParseWhole(const std::string& text, Int& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+' && last - first > 1 && first[1] >= '0' && first[1] <= '9') ++first;
    auto [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && end == last && first != last;
}

CommandLineResult Stop(CommandLineResult& result, int exitStatus) {
    result.proceed = false;
    result.exitStatus = exitStatus;
    return result;
}

std::string CurrentDirectory() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? std::string(".") : cwd.native();
}

std::string ProcessName(const std::string& programName) {
    size_t slash = programName.find_last_of('/');
    std::string name = slash == std::string::npos ? programName : programName.substr(slash + 1);
    return name.empty() ? std::string("varnok") : name;
}

// Every option ParseArguments takes, by the name it compares (one leading dash cut off), for the
// suggestions of an unknown option's message.
const std::vector<KnownOption> knownOptions = {
    {"k", true},          {"size", true},          {"s", true},    {"mem", true},        {"format", true},
    {"f", true},          {"threads", true},       {"t", true},    {"min", true},        {"m", true},
    {"tmp", true},        {"tmp-clean", false},    {"r", false},   {"noflush", false},   {"inexact", false},
    {"literal", false},
    {"canonical", false}, {"noncanonical", false}, {"text", true}, {"textformat", true}, {"tf", true},
    {"histo", true},      {"quiet", false},        {"h", false},   {"help", false},      {"version", false},
};

} // namespace

const std::vector<KnownOption>& CommandLine::KnownOptions() {
    return knownOptions;
}

void CommandLine::WriteUsage(std::ostream& out) {
    out << "usage: varnok OUTPUT READS... -k K [options]\n"
           "  counts the k-mers of the read files (FASTA or FASTQ, '*' and '?' wildcards allowed)\n"
           "  into OUTPUT_K.cbt (OUTPUT_K.ncbt with -noncanonical) and OUTPUT_K_stats.txt;\n"
           "  '-' reads standard input, and a named pipe or device is read as a stream\n"
           "options (each also with two dashes: --threads 8, --min 2, --mem 4G):\n"
           "  -k K                  k-mer length, 1 to 63 (required)\n"
           "  -size N, -s N         expected number of distinct k-mers (a hint for speed only)\n"
           "  -mem SIZE             memory budget (the peak) in bytes, with K, M or G (1024-based): 4G, "
           "500M\n"
           "                        (default: half the physical memory or the cgroup limit)\n"
           "  -format F, -f F       read format: fasta, fa, fna or fastq, fq (default: detected)\n"
           "  -threads N, -t N      counting threads, 1 to 1024, or 0 for every core (default 1)\n"
           "  -min N, -m N          leave out k-mers counted fewer than N times (default 1)\n"
           "  -tmp DIR              directory for temporary files (default: current directory)\n"
           "  -tmp-clean            remove what killed earlier runs left in -tmp and beside the outputs\n"
           "  -r                    also search subdirectories for the read files\n"
           "  -literal              take read-file names as they are: '*' and '?' are no wildcards\n"
           "  -noflush              write no temporary file; stop if the budget cannot hold the bins\n"
           "  -inexact              leave k-mers seen once out of the table (less memory and disk)\n"
           "  -canonical            count each k-mer with its reverse complement (default)\n"
           "  -noncanonical         count each strand on its own\n"
           "  -text FILE            also write the counts as text to FILE\n"
           "  -textformat F, -tf F  layout of -text: pairs (default), summed, fapairs, fasummed\n"
           "  -histo FILE           write the count histogram (count, k-mers) to FILE\n"
           "  -quiet                print only warnings and errors: no settings, progress or time lines\n"
           "  -h, -help, --help     print this text\n"
           "  -version, --version   print the version\n"
        << std::endl;
}

bool CommandLine::CheckForParamValue(int32_t p, int32_t argsLength, const std::string& msg,
                                     std::ostream& out) {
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
        WriteUsage(out);
        return Stop(result, 0);
    }

    std::vector<std::string> echoed = args;
    const auto argsLength = static_cast<int32_t>(args.size());
    bool merSizeGiven = false;
    for (int32_t i = 0; i < argsLength; ++i) {
        if (args[i].empty() || args[i][0] != '-' || args[i] == CommonCode::FdFile::standardInputName) {
            result.names.push_back(args[i]);
            continue;
        }
        const std::string typed = Lowered(args[i]);
        echoed[i] = typed;
        // Two dashes are one: --threads is -threads. The name compared below has one.
        const std::string option =
            typed.size() > 2 && typed[1] == '-' && typed[2] != '-' ? typed.substr(1) : typed;
        // Takes the option's value (whatever it looks like) or reports it missing.
        std::string value;
        auto takeValue = [&](const char* what) {
            if (!CheckForParamValue(i + 1, argsLength, "missing " + std::string(what) + " after " + typed,
                                    err))
                return false;
            value = args[++i];
            return true;
        };
        auto invalid = [&](const char* what) {
            err << "invalid " << what << ": " << value << std::endl;
            return Stop(result, 1);
        };

        if (option == "-k") {
            if (!takeValue("k-mer length")) return Stop(result, 1);
            if (!ParseWhole(value, s.merSize)) return invalid("k-mer length");
            if (s.merSize > maxMerSize) {
                err << "k-mer length must be at most " << maxMerSize << ": " << s.merSize << std::endl;
                return Stop(result, 1);
            }
            merSizeGiven = true;
        } else if (option == "-size" || option == "-s") {
            if (!takeValue("table size")) return Stop(result, 1);
            if (!ParseWhole(value, s.dictionarySize)) return invalid("table size");
        } else if (option == "-mem") {
            if (!takeValue("memory budget")) return Stop(result, 1);
            std::string cause;
            const std::optional<int64_t> bytes = CommonCode::ParseMemorySize(value, &cause);
            if (!bytes) {
                err << "invalid memory budget: " << value << " (" << cause << ")" << std::endl;
                return Stop(result, 1);
            }
            s.memoryBudget = *bytes;
            s.memoryBudgetGiven = true;
        } else if (option == "-format" || option == "-f") {
            if (!takeValue("file format")) return Stop(result, 1);
            const std::string word = Lowered(value);
            if (word == "fasta" || word == "fa" || word == "fna") {
                s.fileFormat = 1;
            } else if (word == "fastq" || word == "fq") {
                s.fileFormat = 2;
            } else {
                err << "unknown file format: " << value << std::endl;
                return Stop(result, 1);
            }
        } else if (option == "-threads" || option == "-t") {
            if (!takeValue("thread count")) return Stop(result, 1);
            if (!ParseWhole(value, s.noThreads)) return invalid("thread count");
        } else if (option == "-min" || option == "-m") {
            if (!takeValue("minimum count")) return Stop(result, 1);
            if (!ParseWhole(value, s.minCount)) return invalid("minimum count");
        } else if (option == "-tmp") {
            if (!takeValue("temporary directory")) return Stop(result, 1);
            s.tempDir = value;
        } else if (option == "-tmp-clean") {
            s.cleanTempDir = true;
        } else if (option == "-r") {
            s.searchSubdirectories = true;
        } else if (option == "-literal") {
            s.literalNames = true;
        } else if (option == "-noflush") {
            s.flushSingletons = false;
        } else if (option == "-inexact") {
            s.inexactCount = true;
        } else if (option == "-canonical") {
            s.canonical = true;
        } else if (option == "-noncanonical") {
            s.canonical = false;
        } else if (option == "-text") {
            if (!takeValue("text file name")) return Stop(result, 1);
            s.textFN = value;
            s.textWanted = true;
            s.wantedTextFormat = TextFormat::tabPairs;
        } else if (option == "-textformat" || option == "-tf") {
            if (!s.textWanted) {
                err << option << " needs a -text file before it" << std::endl;
                return Stop(result, 1);
            }
            if (!takeValue("text format")) return Stop(result, 1);
            const std::string word = Lowered(value);
            if (word == "pairs")
                s.wantedTextFormat = TextFormat::tabPairs;
            else if (word == "summed")
                s.wantedTextFormat = TextFormat::tabSummed;
            else if (word == "fapairs")
                s.wantedTextFormat = TextFormat::faPairs;
            else if (word == "fasummed")
                s.wantedTextFormat = TextFormat::faSummed;
            else
                err << "unknown text format ignored: " << word << std::endl;
        } else if (option == "-histo") {
            if (!takeValue("histogram file name")) return Stop(result, 1);
            s.histoFN = value;
            s.histoWanted = true;
        } else if (option == "-quiet") {
            s.quiet = true;
        } else if (option == "-h" || option == "-help") {
            WriteUsage(out);
            return Stop(result, 0);
        } else if (option == "-version") {
            out << "varnok " << VARNOK_VERSION << std::endl;
            return Stop(result, 0);
        } else {
            err << "unknown option: " << typed << OptionSpelling::DidYouMean(args[i], knownOptions)
                << std::endl;
            WriteUsage(err);
            return Stop(result, 1);
        }
    }

    s.commandLine = ProcessName(programName);
    for (const std::string& arg : echoed)
        s.commandLine += TextExport::echoSeparator + arg;

    if (!merSizeGiven) {
        err << "no k-mer length given: use -k with a value from 1 to " << maxMerSize << std::endl;
        return Stop(result, 1);
    }
    if (s.merSize < 1) {
        err << "k-mer length must be at least 1: " << s.merSize << std::endl;
        return Stop(result, 1);
    }
    if (s.noThreads < 0 || s.noThreads > maxThreads) {
        err << "thread count must be from 1 to " << maxThreads << ", or 0 for every core: " << s.noThreads
            << std::endl;
        return Stop(result, 1);
    }
    if (s.noThreads == 0) {
        s.everyCore = true;
        s.noThreads = std::min(CommonCode::UsableCores(), maxThreads);
    }
    if (s.minCount < 1) {
        err << "minimum count must be at least 1: " << s.minCount << std::endl;
        return Stop(result, 1);
    }
    if (s.dictionarySize < 0) {
        err << "table size must be at least 0: " << s.dictionarySize << std::endl;
        return Stop(result, 1);
    }
    if (!s.memoryBudgetGiven) s.memoryBudget = CommonCode::DefaultMemoryBudget();

    if (!s.tempDir.empty()) {
        if (s.tempDir.back() != '/') s.tempDir += '/';
        const std::string cause = CommonCode::DirectoryProbe::FailureCause(s.tempDir);
        if (!cause.empty()) {
            err << "cannot write in temporary directory " << s.tempDir << " (" << cause << ")" << std::endl;
            return Stop(result, 1);
        }
    } else {
        s.tempDir = CurrentDirectory();
        if (s.tempDir.back() != '/') s.tempDir += '/';
    }
    result.proceed = true;
    return result;
}

std::string CommandLine::CutTableSuffix(const std::string& name, bool canonical) {
    const std::string suffix = canonical ? canonicalSuffix : nonCanonicalSuffix;
    if (name.size() >= suffix.size() && Lowered(name).ends_with(suffix))
        return name.substr(0, name.size() - suffix.size());
    return name;
}

std::string CommandLine::TableFN(const RunSettings& settings) {
    return settings.cbtFN + nameSeparator + std::to_string(settings.merSize) +
           (settings.canonical ? canonicalSuffix : nonCanonicalSuffix);
}

std::string CommandLine::StatsFN(const RunSettings& settings) {
    return settings.cbtFN + nameSeparator + std::to_string(settings.merSize) + statsSuffix;
}

namespace {

// The path a name will refer to when opened: absolute, with symbolic links of the existing part resolved.
fs::path Resolved(const std::string& name) {
    std::error_code ec;
    fs::path path = fs::weakly_canonical(fs::absolute(name, ec), ec);
    return ec ? fs::absolute(name, ec).lexically_normal() : path;
}

} // namespace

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
        if (streamTarget && output.mayStream) continue;
        const fs::file_status status = fs::status(output.name, ec);
        if (streamTarget || (fs::exists(status) && !fs::is_regular_file(status)))
            return output.role + " " + output.name + " is not a regular file";
    }
    for (Named& output : outputs)
        output.resolved = Resolved(output.name);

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
        if (!first.empty() && first.back() != '/' && fs::exists(status))
            return stop(first +
                        (fs::is_directory(status) ? " is an existing directory" : " is an existing file") +
                        trap);
    }
    if (result.names.size() < 2) return stop("need an output name and at least one read file");

    s.cbtFN = CutTableSuffix(result.names.front(), s.canonical);
    const size_t slash = s.cbtFN.find_last_of('/');
    // "/" or "out/" would give outputs named "_25.cbt" in that directory.
    if (s.cbtFN.empty() || slash == s.cbtFN.size() - 1)
        return stop("empty output name: " + result.names.front());
    if (slash != std::string::npos && slash > 0) {
        // The run makes a missing directory (and removes it again should it fail); a file in the way is
        // found now.
        for (fs::path dir = s.cbtFN.substr(0, slash); !dir.empty(); dir = dir.parent_path()) {
            std::error_code ec;
            const fs::file_status status = fs::status(dir, ec);
            if (fs::is_directory(status)) break;
            if (fs::exists(status))
                return stop("cannot create output directory " + s.cbtFN.substr(0, slash) + " (" +
                            dir.string() + " is not a directory)");
            if (dir == dir.parent_path()) break;
        }
    }

    std::vector<std::string> expanded;
    try {
        for (size_t n = 1; n < result.names.size(); ++n) {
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
    if (s.fileFormat == 0 && !CommonCode::FdFile::IsStream(s.readsFNs.front())) {
        try {
            s.fileFormat = CommonCode::SeqFiles::DetermineFileFormat(s.readsFNs.front());
        } catch (const CommonCode::VarnokError& error) {
            return stop(error.what());
        }
    }
}

CommandLineResult CommandLine::ParseCommandLine(int argc, char** argv, std::ostream& out) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    CommandLineResult result = ParseArguments(argc > 0 ? argv[0] : "", args, out, out);
    if (result.proceed) ResolveFiles(result, out);
    return result;
}

} // namespace Varnok

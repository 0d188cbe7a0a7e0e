/*
 * Splits a verb's words into options and names, then answers the verb's questions from them: typed
 * values, which names are inputs and which the output, and whether that output may replace a file.
 * The constructor does all the parsing, and the other members only read its result, so a malformed
 * number or range is reported when it is asked for. Errors about options carry the verb through
 * Message, while those about files begin with the file's name.
 */
#include "tools/ToolArguments.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>

#include "cli/OptionSpelling.h"
#include "platform/AtomicOutput.h"
#include "platform/MemoryBudget.h"
#include "platform/VarnokError.h"
#include "table/ForeignTable.h"
#include "tools/TextDestination.h"

namespace Varnok {

ToolArguments::ToolArguments(const std::string& verb, const std::vector<std::string>& args,
                             std::initializer_list<ToolOption> options)
    : verb(verb) {
    bool namesOnly = false;
    for (size_t a = 0; a < args.size(); ++a) {
        const std::string& arg = args[a];
        // An empty word and a lone "-" are names, as is everything after "--", even when it starts
        // with a dash.
        if (namesOnly || arg.size() < 2 || arg[0] != '-') {
            names.push_back(arg);
            continue;
        }
        if (arg == "--") {
            namesOnly = true;
            continue;
        }
        // One dash or two make no difference: "-min" and "--min" both give "min", the key without
        // dashes under which values are looked up.
        const std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
        // Accepted for every verb, whatever options it lists. "h" is stored as "help", so one
        // lookup finds both spellings.
        if (name == "h" || name == "help" || name == "tmp-clean") {
            values[name == "h" ? "help" : name] = "";
            continue;
        }
        const ToolOption* known = nullptr;
        for (const ToolOption& option : options)
            if (name == option.name) known = &option;
        if (known == nullptr) {
            // Names are compared as typed: -MIN is no -min, but the message names the likely one.
            std::vector<KnownOption> spellings{{"h", false}, {"help", false}, {"tmp-clean", false}};
            for (const ToolOption& option : options)
                spellings.push_back({option.name, option.takesValue});
            throw CommonCode::VarnokError(
                Message("unknown option " + arg + OptionSpelling::DidYouMean(arg, spellings)));
        }
        if (!known->takesValue) {
            values[name] = "";
            continue;
        }
        if (a + 1 == args.size()) throw CommonCode::VarnokError(Message(arg + " needs a value"));
        // No option takes an empty word; -o "" would otherwise quietly mean standard output.
        if (args[a + 1].empty())
            throw CommonCode::VarnokError(Message(arg + " needs a value, not an empty word"));
        // Steps over the value, so the loop does not take it for a name or an option; a value may
        // therefore start with a dash. An option given twice keeps its last value.
        values[name] = args[++a];
    }
}

// May return fallback itself, so a temporary passed as fallback lasts only to the end of the
// calling expression: copy the result, or pass something that outlives it as OutputName does.
const std::string& ToolArguments::Value(const std::string& name, const std::string& fallback) const {
    const auto found = values.find(name);
    return found == values.end() ? fallback : found->second;
}

uint64_t ToolArguments::Number(const std::string& name, uint64_t fallback) const {
    const auto found = values.find(name);
    if (found == values.end()) return fallback;
    const std::string& text = found->second;
    uint64_t value = 0;
    // The whole text must be digits: "12k" stops before its end, "-5" and "+5" do not parse, and
    // 18446744073709551616 is out of range. All are refused rather than cut short.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw CommonCode::VarnokError(Message("-" + name + " " + text + " is not a whole number from 0 up"));
    return value;
}

ForeignCopyOptions ToolArguments::ForeignTables() const {
    ForeignCopyOptions options;
    options.temporaryParent = Value("tmp", "");
    // Without -mem the budget keeps the default of ForeignCopyOptions.
    if (Has("mem")) {
        std::string cause;
        const std::optional<int64_t> bytes = CommonCode::ParseMemorySize(Value("mem", ""), &cause);
        if (!bytes) throw CommonCode::VarnokError(Message("invalid memory budget: " + Value("mem", "") + " (" + cause + ")"));
        options.memoryBudget = *bytes;
    }
    return options;
}

CountBounds ToolArguments::Bounds() const {
    // With neither option the bounds run from 0 to UINT64_MAX. They can cross only when both are
    // given, so the message below has two values to print.
    const CountBounds bounds{Number("min", 0), Number("max", UINT64_MAX)};
    if (bounds.minTotal > bounds.maxTotal)
        throw CommonCode::VarnokError(Message("-min " + Value("min", "") + " is above -max " +
                                              Value("max", "") + ": no entry would be kept"));
    return bounds;
}

MerRange ToolArguments::Range() const {
    if (!Has("range")) return MerRange();
    try {
        return MerRange::Parse(Value("range", ""));
    } catch (const CommonCode::VarnokError& error) {
        // Thrown again only to put the verb before the cause.
        throw CommonCode::VarnokError(Message(error.what()));
    }
}

void ToolArguments::RequireNames(size_t minNames, size_t maxNames, const std::string& usage) const {
    if (names.size() < minNames || names.size() > maxNames) throw CommonCode::VarnokError(Message(usage));
}

const std::string& ToolArguments::OutputName() const {
    // Static, because the function returns a reference that must outlive the call.
    static const std::string none;
    if (Has("o")) return Value("o", none);
    return names.empty() ? none : names.front();
}

std::vector<std::string> ToolArguments::InputNames() const {
    // Must make the same choice as OutputName, or a table could be both input and output. For
    // "out.cbt a.cbt b.cbt" the inputs are a.cbt and b.cbt; with -o all the names are inputs.
    if (Has("o") || names.empty()) return names;
    return std::vector<std::string>(names.begin() + 1, names.end());
}

namespace {

// True when fileName exists as a regular file, or as a link that leads to one, which an output would
// replace; a descriptor's name (/dev/stdout leading to a file) is written where it stands.
bool IsExistingFile(const std::string& fileName) {
    struct stat status {};
    return !fileName.empty() && ::stat(fileName.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           !CommonCode::AtomicOutput::IsStreamTarget(fileName);
}

} // namespace

void ToolArguments::CheckTableOutput(const std::string& synopsis) const {
    const std::string& outputFN = OutputName();
    ReportStaleTemporaries(outputFN, Has("tmp-clean"));
    // Catches an output typed last: in "a.cbt b.cbt out.cbt" the existing a.cbt would be replaced
    // while out.cbt is not there to read. This comes before the test of --force, which therefore
    // does not silence it.
    if (!Has("o") && IsExistingFile(outputFN))
        for (const std::string& inputFN : InputNames()) {
            struct stat status {};
            // Only a missing file counts here; other failures of stat are left to the opening.
            if (::stat(inputFN.c_str(), &status) != 0 && errno == ENOENT && !ForeignTable::IsForeignName(inputFN))
                throw CommonCode::VarnokError(inputFN + ": " + std::strerror(ENOENT) +
                                              "; the first argument, " + outputFN + ", is the output (" +
                                              synopsis + ")");
        }
    if (Has("force") || !IsExistingFile(outputFN)) return;
    // A name refused for its place (a link planted in a shared directory) is reported as that.
    TextDestination::PlaceOfOutput(outputFN, false);
    // Throws for a file that is there, so the message about the output coming first is for an
    // output given by position.
    if (Has("o")) CheckMayReplace(outputFN, false);
    throw CommonCode::VarnokError(outputFN + " exists: the output comes first (" + synopsis +
                                  "); give --force to replace it");
}

bool ToolArguments::EndsWithLowered(const std::string& fileName, const std::string& suffix) {
    if (fileName.size() < suffix.size()) return false;
    // Only the name is lowered, so suffix must be lower case already: ".cbt" matches "X.CBT", but
    // ".CBT" would match nothing. The cast is needed because tolower is undefined for negative
    // char values.
    for (size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(fileName[fileName.size() - suffix.size() + i])) != suffix[i])
            return false;
    return true;
}

void ToolArguments::CheckMayReplace(const std::string& fileName, bool force) {
    if (force || !IsExistingFile(fileName)) return;
    // Called for its exceptions alone: a name refused for its place is reported as that, before
    // advice to use --force.
    TextDestination::PlaceOfOutput(fileName, true);
    throw CommonCode::VarnokError(fileName + " exists: give --force to replace it");
}

void ToolArguments::CheckMayReplace(const std::string& fileName) const {
    // Reported first, since the check below may throw and leftovers would then go unmentioned.
    ReportStaleTemporaries(fileName, Has("tmp-clean"));
    CheckMayReplace(fileName, Has("force"));
}

void ToolArguments::ReportStaleTemporaries(const std::string& fileName, bool remove) {
    // Standard output and stream targets are written directly, so they have no temporaries to look
    // for.
    if (fileName.empty() || CommonCode::AtomicOutput::IsStreamTarget(fileName)) return;
    // An output named by a link is staged beside the file the link leads to (TextDestination::PlaceOfOutput).
    std::error_code error;
    const std::string place = std::filesystem::is_symlink(fileName, error)
                                  ? std::filesystem::weakly_canonical(fileName, error).string()
                                  : fileName;
    // If looking up the link failed, the name as typed is searched instead.
    CommonCode::AtomicOutput::ReportStaleTemporaries({error ? fileName : place}, remove, "--tmp-clean",
                                                     std::cerr);
}

std::string ToolArguments::Message(const std::string& cause) const {
    return "varnok-tools " + verb + ": " + cause;
}

} // namespace Varnok

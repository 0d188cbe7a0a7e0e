/*
 * Runs the command-line verbs for matrices: one builds a matrix, two print rows as text, and one
 * prints a line of facts for each matrix. Arguments come through ToolArguments, rows through
 * MatrixReader, and input refused here leaves as a thrown VarnokError. The build gathers inputs,
 * filters and limits in turn; its header is made midway, because the soft thresholds need the
 * sample names in it. The dump and the query commit their text destination as the last step, after
 * all the text is written.
 */
#include "tools/MatrixVerb.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

#include <unistd.h>

#include "platform/MemoryBudget.h"
#include "platform/UsableCores.h"
#include "platform/VarnokError.h"
#include "table/MatrixReader.h"
#include "tools/ForeignCopies.h"
#include "tools/MatrixBuild.h"
#include "tools/MatrixProgress.h"
#include "tools/TableInput.h"
#include "tools/TableMergePlan.h"
#include "tools/TextDestination.h"
#include "tools/ToolArguments.h"

namespace Varnok {

namespace {

constexpr const char* matrixUsage =
    "usage: varnok-tools matrix OUT.kmx TABLE... [--names FILE] [--list FILE] [--presence] [--hard-min N]\n"
    "                           [--soft-min N|FILE|auto] [--share-min N] [--recurrence-min N] [--range I/N]\n"
    "                           [-mem SIZE] [-t N] [-tmp DIR] [--force]\n"
    "       varnok-tools matrix NEW.kmx --add OLD.kmx TABLE... [options]\n"
    "       varnok-tools matrix NEW.kmx --from OLD.kmx [--soft-min ...] [--share-min N] [--recurrence-min "
    "N]\n"
    "                           [--presence]\n"
    "  Writes the matrix OUT.kmx of every k-mer of the TABLEs (one column each, in order) and its count in\n"
    "  each: the table's total (forward + reverse).\n"
    "  --names FILE     the samples' names, one a line in the TABLEs' order (default: each table's base\n"
    "                   name without its suffix)\n"
    "  --list FILE      the TABLEs, one a line, as TABLE or NAME<TAB>TABLE, after those given as arguments\n"
    "  --hard-min N     counts below N are taken as absent (default 1)\n"
    "  --soft-min X     a count is solid at or above X: N for every sample, a FILE of NAME<TAB>N lines, or\n"
    "                   auto (the valley of each sample's count spectrum, as spectrum finds it); default 1\n"
    "  --recurrence-min N  a row is written when its k-mer is solid in at least N samples (default 1)\n"
    "  --share-min N    in a written row a count that is not solid is kept when the k-mer is solid in at\n"
    "                   least N samples (default: never, it is written as 0)\n"
    "  --presence       one bit per sample (the counts written, not 0) instead of counts\n"
    "  --add OLD.kmx    OLD's samples first, then the TABLEs': the matrix all of them would make; OLD must "
    "be\n"
    "                   built without --soft-min, --share-min, --recurrence-min and --presence, and its\n"
    "                   --hard-min applies to the TABLEs\n"
    "  --from OLD.kmx   the filters applied to the unfiltered matrix OLD\n"
    "  --range I/N      only slice I of N of the k-mer space (slices' dumps joined give the whole's)\n"
    "  -mem SIZE        memory budget (default 1G): with -t it bounds the tables open at once\n"
    "  -t N             threads, each merging a range of the k-mer space (default: the usable cores, at "
    "most\n"
    "                   8)\n"
    "  -tmp DIR         where intermediate matrices go (default: OUT's directory); more tables than may be\n"
    "                   open at once are merged in passes\n"
    "  --force          replace OUT when it exists. OUT appears only when complete.\n";

constexpr const char* matrixDumpUsage = "usage: varnok-tools dump MATRIX.kmx [-o FILE] [--range I/N] [--force]\n"
                                  "  Writes the header line \"#kmer<TAB>name1<TAB>name2...\", then one line "
                                  "\"kmer<TAB>c1<TAB>c2...\" a row\n"
                                  "  (with --presence matrices, 1 or 0).\n";

constexpr const char* queryUsage =
    "usage: varnok-tools query MATRIX.kmx KMER... [-f FILE] [-o FILE] [--force]\n"
    "  Prints the header line \"#kmer<TAB>name1...\", then for each KMER (either strand in a canonical\n"
    "  matrix) \"KMER<TAB>c1<TAB>c2...\", zeros when no row holds it. -f FILE: k-mers one a line.\n";

// Drops the directory and one suffix: "runs/s1.cbt" gives "s1", and "s1.fa.gz" gives "s1.fa".
// Without a slash find_last_of returns npos, and npos + 1 wraps to 0, which keeps the whole name.
// A name whose only dot comes first, such as ".cbt", is left as it is.
std::string BaseName(const std::string& fileName) {
    std::string base = fileName.substr(fileName.find_last_of('/') + 1);
    for (const char* suffix : {".cbt", ".ncbt", ".CBT", ".NCBT", ".kmx"})
        if (base.size() > std::strlen(suffix) && base.ends_with(suffix))
            return base.substr(0, base.size() - std::strlen(suffix));
    const size_t dot = base.rfind('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

// Drops empty lines and a carriage return at a line's end, so a file with CRLF ends reads the same
// and a blank last line adds no entry. Spaces are kept. Since --names pairs lines with tables by
// position, a blank line there does not leave a table unnamed; it shifts the later names up.
std::vector<std::string> Lines(const std::string& fileName) {
    std::ifstream in(fileName);
    if (!in) throw CommonCode::VarnokError(fileName + ": " + std::strerror(errno));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    if (in.bad()) throw CommonCode::VarnokError(fileName + ": read failed");
    return lines;
}

// from_chars takes no sign or leading space for an unsigned value and stops at the first character
// that is not a digit, so "12x" is caught by comparing end with the text's end. Values too large
// for 64 bits come back as an error, those above 32 bits are caught by the UINT32_MAX test. The
// parameter what only names the source in the message.
uint32_t Threshold(const std::string& text, const std::string& what) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 ||
        value > UINT32_MAX)
        throw CommonCode::VarnokError(what + " " + text + ": not a whole number from 1 to 4294967295");
    return static_cast<uint32_t>(value);
}

// Descriptors set aside from each range's share before the rest is counted as inputs it may hold
// open.
constexpr size_t rangeDescriptors = 4;

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    // Compares the files themselves, so links to one file count as the same. It fails when a path
    // does not exist, as is usual for a new output, and then the resolved paths are compared
    // instead.
    if (std::filesystem::equivalent(a, b, error)) return true;
    return std::filesystem::weakly_canonical(a, error) == std::filesystem::weakly_canonical(b, error);
}

// k-mer text to the matrix's word, in its stored form; false for a wrong length or a base not ACGT.
bool PackMer(const std::string& text, const MatrixHeader& header, MatrixMer& mer) {
    const int32_t k = header.merSize;
    if (static_cast<int32_t>(text.size()) != k) return false;
    MatrixMer forward = 0, reverse = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        const int code = c == 'A' ? 0 : c == 'C' ? 1 : c == 'G' ? 2 : c == 'T' ? 3 : -1;
        if (code < 0) return false;
        // Builds both strands in one pass. The forward word shifts each base in at the low end,
        // while the complement of base i goes 2i bits up, which reverses the order. For GTT
        // forward is 2, 3, 3 = 47, and reverse is 1, 0, 0 from the low end = 1, which reads AAC.
        forward = forward << 2 | static_cast<MatrixMer>(code);
        reverse |= static_cast<MatrixMer>(3 - code) << (2 * i);
    }
    // Moves the first base to the top of a 64-bit or 128-bit word, so comparing words compares the
    // k-mers alphabetically. With k = 3 the shift is 58.
    const int shift = (k <= 31 ? 64 : 128) - 2 * k;
    forward <<= shift;
    reverse <<= shift;
    // A canonical matrix holds the smaller strand, so GTT is looked up as AAC; otherwise the k-mer
    // is taken as typed.
    mer = header.canonical && reverse < forward ? reverse : forward;
    return true;
}

// The inverse of PackMer's packing. The first base's two bits start at bit 62 of a short word or
// bit 126 of a long one, and each later base lies two bits lower: for k = 3 the shifts are 62, 60
// and 58.
std::string MerText(MatrixMer mer, int32_t k) {
    const int top = k <= 31 ? 62 : 126;
    std::string text(static_cast<size_t>(k), 'A');
    for (int32_t b = 0; b < k; ++b)
        text[static_cast<size_t>(b)] = "ACGT"[static_cast<int>(mer >> (top - 2 * b)) & 3];
    return text;
}

std::string HeaderLine(const MatrixHeader& header) {
    std::string line = "#kmer";
    for (const std::string& name : header.names) {
        line += '\t';
        line += name;
    }
    return line + "\n";
}

void AppendCounts(std::string& line, const uint32_t* counts, size_t noSamples) {
    // A uint32_t has at most ten digits, so to_chars always has room and its error needs no test.
    char digits[16];
    // Each count brings its own tab in front, so the caller appends the k-mer first, and the line
    // is ended here.
    for (size_t s = 0; s < noSamples; ++s) {
        line += '\t';
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, counts[s]);
        line.append(digits, end);
    }
    line += '\n';
}

} // namespace

// Goes by the suffix of the arguments' text alone and opens no file. An option's value counts as
// well, so an output name ending in .kmx is enough.
bool NamesMatrix(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(),
                       [](const std::string& arg) { return arg.ends_with(".kmx"); });
}

// Arguments are checked before the costly steps: names, clashes and thresholds given as numbers
// come first, then foreign tables are copied, spectra are read if asked for, and the merge runs
// last. Keep new checks that need no input data ahead of the copying.
int RunMatrixVerb(const std::vector<std::string>& args) {
    // true marks an option that takes a value, false a plain switch.
    const ToolArguments arguments("matrix", args,
                                  {{"names", true},
                                   {"list", true},
                                   {"presence", false},
                                   {"hard-min", true},
                                   {"soft-min", true},
                                   {"share-min", true},
                                   {"recurrence-min", true},
                                   {"range", true},
                                   {"mem", true},
                                   {"t", true},
                                   {"add", true},
                                   {"from", true},
                                   {"tmp", true},
                                   {"force", false}});
    if (arguments.HelpWanted()) {
        std::cout << matrixUsage;
        return 0;
    }
    const std::vector<std::string>& names = arguments.Names();
    if (names.empty()) throw CommonCode::VarnokError(arguments.Message("needs OUT.kmx (see --help)"));
    const std::string outputFN = names.front();
    if (!outputFN.ends_with(".kmx"))
        throw CommonCode::VarnokError(arguments.Message(outputFN + ": the matrix's name ends in .kmx"));
    if (arguments.Has("add") && arguments.Has("from"))
        throw CommonCode::VarnokError(arguments.Message("--add and --from exclude each other"));

    std::vector<MatrixInput> inputs;
    // The matrix goes in ahead of the tables, so its samples become the first columns, and
    // inputs.front() tells later whether the build starts from a matrix. Its own name field stays
    // empty.
    if (arguments.Has("add")) inputs.push_back({arguments.Value("add", ""), "", {}});
    if (arguments.Has("from")) inputs.push_back({arguments.Value("from", ""), "", {}});
    for (const MatrixInput& input : inputs)
        if (!input.IsMatrix())
            throw CommonCode::VarnokError(
                arguments.Message(input.fileName + ": a matrix's name ends in .kmx"));
    std::vector<std::string> tableFNs(names.begin() + 1, names.end());
    // Kept parallel to tableFNs: the tables given as arguments get an empty name here, and each
    // list line below adds one entry to both vectors.
    std::vector<std::string> listNames(tableFNs.size());
    if (arguments.Has("list")) {
        const std::string listFN = arguments.Value("list", "");
        for (const std::string& line : Lines(listFN)) {
            // Splits at the first tab: "s1<TAB>a.cbt" gives the name s1 and the table a.cbt. A
            // line without a tab is wholly the table's name, and an empty name means it is derived
            // later.
            const size_t tab = line.find('\t');
            listNames.push_back(tab == std::string::npos ? "" : line.substr(0, tab));
            tableFNs.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
        }
    }
    if (arguments.Has("from") && !tableFNs.empty())
        throw CommonCode::VarnokError(arguments.Message("--from takes no TABLE (--add adds tables)"));
    if (tableFNs.empty() && inputs.empty())
        throw CommonCode::VarnokError(arguments.Message("needs OUT.kmx and at least one TABLE (see --help)"));
    std::vector<std::string> sampleNames;
    if (arguments.Has("names")) {
        const std::string namesFN = arguments.Value("names", "");
        sampleNames = Lines(namesFN);
        // The names cover the tables from the arguments and the list together, but not the samples
        // of an --add matrix, which is not in tableFNs.
        if (sampleNames.size() != tableFNs.size())
            throw CommonCode::VarnokError(namesFN + ": " + std::to_string(sampleNames.size()) +
                                          " names for " + std::to_string(tableFNs.size()) + " tables");
    }
    for (size_t t = 0; t < tableFNs.size(); ++t) {
        // Tables and list lines are held to this too, so that a matrix can stand only at the front
        // of inputs.
        if (tableFNs[t].ends_with(".kmx"))
            throw CommonCode::VarnokError(tableFNs[t] + ": a matrix is given with --add or --from");
        // The first name found wins: the line of --names, then the name in the list, then the
        // file's base name.
        const std::string name = !sampleNames.empty()    ? sampleNames[t]
                                 : !listNames[t].empty() ? listNames[t]
                                                         : BaseName(tableFNs[t]);
        inputs.push_back({tableFNs[t], name, {}});
    }
    // Compared before anything is written, with --force as well, since the output would replace a
    // file still being read.
    for (const MatrixInput& input : inputs)
        if (SameFile(input.fileName, outputFN))
            throw CommonCode::VarnokError(outputFN + ": the output is one of the inputs");
    arguments.CheckMayReplace(outputFN);

    MatrixFilters filters;
    const bool fromMatrix = !inputs.empty() && inputs.front().IsMatrix();
    if (fromMatrix) {
        // The old matrix was built with its own hard minimum, so that value is carried over, and a
        // --hard-min on the command line is accepted only if it is equal. The value is copied out
        // before the temporary reader goes at the end of the statement.
        filters.hardMin = MatrixReader(inputs.front().fileName).Header().hardMin;
        if (arguments.Has("hard-min") &&
            Threshold(arguments.Value("hard-min", ""), "--hard-min") != filters.hardMin)
            throw CommonCode::VarnokError(inputs.front().fileName + ": built with --hard-min " +
                                          std::to_string(filters.hardMin) + ", not " +
                                          arguments.Value("hard-min", ""));
    } else if (arguments.Has("hard-min")) {
        filters.hardMin = Threshold(arguments.Value("hard-min", ""), "--hard-min");
    }
    if (arguments.Has("share-min")) {
        filters.shareMin = Threshold(arguments.Value("share-min", ""), "--share-min");
        // The flag records that the filter was asked for, whatever its value, so --share-min 1 is
        // marked as applied too.
        filters.applied |= MatrixHeader::shareApplied;
    }
    if (arguments.Has("recurrence-min")) {
        filters.recurrenceMin = Threshold(arguments.Value("recurrence-min", ""), "--recurrence-min");
        filters.applied |= MatrixHeader::recurrenceApplied;
    }
    filters.presence = arguments.Has("presence");

    // The default is the usable cores, at most 8. A larger request goes up to 256: 1000 becomes
    // 256. The lower bound of 1 also keeps the divisions by noThreads below valid.
    const int32_t noThreads = static_cast<int32_t>(std::clamp<uint64_t>(
        arguments.Number("t", std::min<uint64_t>(8, static_cast<uint64_t>(CommonCode::UsableCores()))), 1,
        256));
    std::string cause;
    const std::string memText = arguments.Value("mem", "1G");
    const std::optional<int64_t> mem = CommonCode::ParseMemorySize(memText, &cause);
    if (!mem || *mem <= 0) throw CommonCode::VarnokError(arguments.Message("-mem " + memText + ": " + cause));

    // Another tool's table is copied once, here, and read through its copy by the header, the spectra, the
    // sampling of the ranges and every range; the copies' directory goes when the build ends.
    std::vector<std::string> inputFNs;
    // Matrices are left out, as only tables may come in another tool's format.
    for (const MatrixInput& input : inputs)
        if (!input.IsMatrix()) inputFNs.push_back(input.fileName);
    // Must stay in scope until Build returns, since the inputs read through the copies it holds.
    const ForeignCopies copies(inputFNs, {.memoryBudget = *mem, .temporaryParent = arguments.Value("tmp", "")});
    for (MatrixInput& input : inputs)
        input.foreign = copies.Options();

    // The status line goes to standard error, so that it never mixes with what a caller reads.
    MatrixProgress progress(std::cerr, MatrixProgress::TerminalOn(STDERR_FILENO));
    // The header needs the columns' names first; the soft thresholds go in once known.
    MatrixHeader header = MatrixBuild::HeaderOf(inputs, filters);
    if (arguments.Has("soft-min")) {
        const std::string soft = arguments.Value("soft-min", "");
        filters.applied |= MatrixHeader::softApplied;
        // The value is read in three ways, in this order: the word auto, a number when it is all
        // digits, and else a file name. A file named 12 is therefore taken as the threshold 12 and
        // has to be given as ./12.
        if (soft == "auto") {
            filters.applied |= MatrixHeader::softAuto;
            filters.softMins = MatrixBuild::SpectrumValleys(inputs, noThreads, filters.hardMin, &progress);
        } else if (!soft.empty() &&
                   std::all_of(soft.begin(), soft.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            // One threshold per column, including the columns of an added matrix, hence the count
            // from the header and not from the tables.
            filters.softMins.assign(header.NoSamples(), Threshold(soft, "--soft-min"));
        } else {
            std::map<std::string, uint32_t> given;
            for (const std::string& line : Lines(soft)) {
                const size_t tab = line.find('\t');
                if (tab == std::string::npos)
                    throw CommonCode::VarnokError(soft + ": line \"" + line + "\" is not NAME<TAB>N");
                // When a name occurs twice, the later line replaces the earlier. The text after
                // the first tab must be the number alone, as Threshold accepts no trailing
                // characters.
                given[line.substr(0, tab)] =
                    Threshold(line.substr(tab + 1), soft + ": " + line.substr(0, tab));
            }
            // Walks the header's names and not the file's, so the thresholds come out in column
            // order. Names in the file that are no sample are ignored, while a sample without a
            // line stops the build.
            for (const std::string& name : header.names) {
                const auto found = given.find(name);
                if (found == given.end())
                    throw CommonCode::VarnokError(soft + ": no threshold for sample " + name);
                filters.softMins.push_back(found->second);
            }
        }
        // The header was made before these were known, so both the thresholds and, below, the
        // flags are copied into it again.
        header.softMins = filters.softMins;
    }
    header.filters = filters.applied;

    // The fan-in: the descriptors each range's merge may hold, and the memory each open input takes.
    const uint64_t perRange = static_cast<uint64_t>(*mem) / static_cast<uint64_t>(noThreads);
    const uint64_t inputBytes = MatrixBuild::InputBytes(inputs);
    // Requires room for the fixed part and two open inputs, since a merge of fewer than two would
    // never reduce the number of files. It also keeps the subtraction below from wrapping around
    // and makes byMemory at least 2.
    if (perRange < MatrixBuild::fixedBytes + 2 * inputBytes)
        throw CommonCode::VarnokError(arguments.Message(
            "-mem " + memText + " is too small for " + std::to_string(noThreads) +
            " threads: give at least " +
            std::to_string((MatrixBuild::fixedBytes + 2 * inputBytes) * noThreads >> 20) + "M"));
    const size_t byMemory = static_cast<size_t>((perRange - MatrixBuild::fixedBytes) / inputBytes);
    // The ranges merged side by side share the descriptors free, each up to the fan-in's bound; each also
    // holds its output and its lock, and a temporary directory's owner file.
    const size_t byFiles = TableMergePlan::DescriptorsAllowed() / static_cast<size_t>(noThreads);
    // Leaves at least two inputs per range after the reserve. With 800 descriptors and 8 threads a
    // range gets 100, of which 96 can be inputs; below 6 the build is refused.
    if (byFiles < 2 + rangeDescriptors)
        throw CommonCode::VarnokError(arguments.Message(
            "-t " + std::to_string(noThreads) + ": too many threads for the files this process may open"));
    // The tighter of memory and descriptors decides. Both are at least 2 after the checks above,
    // so in practice the clamp serves to apply maxFanIn.
    const size_t fanIn =
        std::clamp<size_t>(std::min(byMemory, byFiles - rangeDescriptors), 2, TableMergePlan::maxFanIn);
    MatrixBuild::Build(inputs, header, outputFN, arguments.Range(), noThreads, fanIn,
                       arguments.Value("tmp", ""), &progress);
    return 0;
}

// Streams the chosen slice in the matrix's row order. The reader has to outlive header, which is a
// reference into it.
int RunMatrixDump(const std::vector<std::string>& args) {
    const ToolArguments arguments("dump", args, {{"o", true}, {"range", true}, {"force", false}});
    if (arguments.HelpWanted()) {
        std::cout << matrixDumpUsage;
        return 0;
    }
    arguments.RequireNames(1, 1, "needs one MATRIX (see --help)");
    MatrixReader reader(arguments.Names()[0]);
    const MatrixHeader& header = reader.Header();
    const MerRange range = arguments.Range();
    std::optional<MatrixMer> end;
    // Short and long k-mers have their own range functions, as a short one is packed in 64 bits.
    // The end stays empty for a slice that reaches the end of the k-mer space, so no upper bound
    // applies.
    if (header.merSize <= 31) {
        if (!range.ReachesEnd()) end = range.EndMer(header.merSize);
        reader.SelectRange(range.FirstMer(header.merSize), end);
    } else {
        if (!range.ReachesEnd()) end = range.EndLongMer(header.merSize);
        reader.SelectRange(range.FirstLongMer(header.merSize), end);
    }
    const std::string outFN = arguments.Value("o", "");
    // These checks come before the destination is made, so a refused output name stops the dump
    // first.
    TextDestination::CheckNotTable(outFN, reader.FileName());
    arguments.CheckMayReplace(outFN);
    TextDestination text(outFN);
    std::string lines = HeaderLine(header);
    std::vector<uint32_t> counts(header.NoSamples());
    while (reader.Next()) {
        reader.Counts(counts.data());
        lines += MerText(reader.Mer(), header.merSize);
        AppendCounts(lines, counts.data(), counts.size());
        // Text is gathered and written about 1 MiB at a time, which keeps memory flat however many
        // rows there are.
        if (lines.size() >= (1 << 20)) {
            text.Writer().Write(lines.data(), lines.size());
            lines.clear();
        }
    }
    // Writes what is left below the chunk size; for a slice without rows this is the header line
    // alone.
    text.Writer().Write(lines.data(), lines.size());
    text.Commit();
    return 0;
}

// Looks the k-mers up in the order given, those from the command line before those from the file.
// Repeats give repeated lines, and with no k-mer at all only the header line is written.
int RunMatrixQuery(const std::vector<std::string>& args) {
    const ToolArguments arguments("query", args, {{"f", true}, {"o", true}, {"force", false}});
    if (arguments.HelpWanted()) {
        std::cout << queryUsage;
        return 0;
    }
    arguments.RequireNames(1, SIZE_MAX, "needs MATRIX.kmx and k-mers (see --help)");
    MatrixReader reader(arguments.Names()[0]);
    const MatrixHeader& header = reader.Header();
    std::vector<std::string> mers(arguments.Names().begin() + 1, arguments.Names().end());
    if (arguments.Has("f"))
        for (const std::string& line : Lines(arguments.Value("f", "")))
            mers.push_back(line);
    const std::string outFN = arguments.Value("o", "");
    TextDestination::CheckNotTable(outFN, reader.FileName());
    arguments.CheckMayReplace(outFN);
    // Every k-mer is checked before anything is written.
    std::vector<MatrixMer> packed(mers.size());
    for (size_t i = 0; i < mers.size(); ++i)
        if (!PackMer(mers[i], header, packed[i]))
            throw CommonCode::VarnokError(arguments.Message(
                mers[i] + ": not a k-mer of " + std::to_string(header.merSize) + " bases A, C, G, T"));
    TextDestination text(outFN);
    std::string lines = HeaderLine(header);
    std::vector<uint32_t> counts(header.NoSamples());
    for (size_t i = 0; i < mers.size(); ++i) {
        // counts is reused from one k-mer to the next, so a miss has to be zeroed explicitly for
        // its line to show zeros.
        if (!reader.Find(packed[i], counts.data())) std::fill(counts.begin(), counts.end(), 0);
        // Prints the k-mer as it was typed, in its own case and strand, so that a caller can match
        // answers to questions even where the matrix stores the other strand.
        lines += mers[i];
        AppendCounts(lines, counts.data(), counts.size());
    }
    text.Writer().Write(lines.data(), lines.size());
    text.Commit();
    return 0;
}

// The whole table is gathered before it is printed, so an error in a later matrix leaves standard
// output empty.
int RunMatrixInfo(const std::vector<std::string>& args) {
    const ToolArguments arguments("info", args, {{"check", false}});
    arguments.RequireNames(1, SIZE_MAX, "needs at least one TABLE (see --help)");
    std::string text = "file\tk\tmode\tsamples\trows\tbytes\tbytes_per_row\thard_min\tfilters\tkind\n";
    for (const std::string& name : arguments.Names()) {
        if (!name.ends_with(".kmx"))
            throw CommonCode::VarnokError(name + ": give matrices and tables to info apart");
        MatrixReader reader(name);
        const MatrixHeader& header = reader.Header();
        // The loop needs no body: with --check each row is read once, and an error thrown on the
        // way ends the command before any output.
        if (arguments.Has("check"))
            while (reader.Next()) {
            }
        std::string filters;
        for (const std::string& word : header.FiltersApplied()) {
            if (!filters.empty()) filters += ',';
            // With a std::string argument, append(word, 2) means from position 2 to the end, not
            // two characters: "abcd" adds "cd".
            filters.append(word, 2);
        }
        char perRow[32];
        // A matrix without rows shows 0.0 instead of dividing by zero; 1000 bytes over 300 rows
        // show as 3.3.
        std::snprintf(perRow, sizeof perRow, "%.1f",
                      reader.NoRows() == 0 ? 0.0 : double(reader.FileBytes()) / double(reader.NoRows()));
        text += name + "\t" + std::to_string(header.merSize) + "\t" +
                (header.canonical ? "canonical" : "non-canonical") + "\t" +
                std::to_string(header.NoSamples()) + "\t" + std::to_string(reader.NoRows()) + "\t" +
                std::to_string(reader.FileBytes()) + "\t" + perRow + "\t" + std::to_string(header.hardMin) +
                "\t" + (filters.empty() ? "none" : filters) + "\t" +
                (header.presence ? "matrix, presence" : "matrix, counts") + "\n";
    }
    std::cout << text << std::flush;
    return 0;
}

} // namespace Varnok

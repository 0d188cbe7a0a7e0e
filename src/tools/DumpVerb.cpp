/*
 * Writes a table as text in one of four layouts, to a file or to standard output. Arguments that
 * name a matrix are handed over whole to RunMatrixDump; for the rest, layout, bounds and range are
 * parsed before the table is opened, so a mistyped option fails early. The range is set on the
 * input, while the count bounds go to TextExport, which does the writing from either the compact
 * or the plain reader. The text is committed last.
 */
#include "tools/DumpVerb.h"
#include "tools/MatrixVerb.h"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "platform/VarnokError.h"
#include "table/TextExport.h"
#include "tools/TableInput.h"
#include "tools/TextDestination.h"
#include "tools/ToolArguments.h"

namespace Varnok {

namespace {

constexpr const char* dumpUsage =
    "usage: varnok-tools dump TABLE [-tf pairs|summed|fapairs|fasummed] [-min N] [-max N] [-o FILE]\n"
    "                         [--range I/N] [-mem SIZE] [--force]\n"
    "  Writes TABLE as text, as the counter's -text writes it: pairs \"kmer<TAB>forward<TAB>reverse\",\n"
    "  summed \"kmer<TAB>total\", fapairs \">forward reverse\" then the k-mer, fasummed \">total\" then the\n"
    "  k-mer (default pairs; -textformat WORD is -tf WORD). -min/-max keep entries whose total is at least\n"
    "  / at most N; --range I/N only slice I of N equal slices of the k-mer space. Without -o the text goes\n"
    "  to standard output; an existing FILE is replaced only with --force.\n"
    "  -mem SIZE  memory budget, as the counter's -mem and by default its default: another tool's table\n"
    "             not stored in order (a Jellyfish output, KMC's KFF file) is sorted within it\n";

// -tf wins over -textformat when both are given, and pairs applies when neither is. The word is
// compared in lower case, so FaPairs is accepted, while the error message quotes it as typed.
TextFormat ParseLayout(const ToolArguments& arguments) {
    // A copy: Value may return its fallback, a temporary that ends with this statement.
    const std::string given = arguments.Value("tf", arguments.Value("textformat", "pairs"));
    std::string word = given;
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (word == "pairs") return TextFormat::tabPairs;
    if (word == "summed") return TextFormat::tabSummed;
    if (word == "fapairs") return TextFormat::faPairs;
    if (word == "fasummed") return TextFormat::faSummed;
    throw CommonCode::VarnokError(
        arguments.Message("-tf " + given + ": not pairs, summed, fapairs or fasummed"));
}

} // namespace

int RunDumpVerb(const std::vector<std::string>& args) {
    // Comes before the parsing below, so that a matrix's arguments are not held against the
    // options of a table dump.
    if (NamesMatrix(args)) return RunMatrixDump(args);
    const ToolArguments arguments("dump", args,
                                  {{"tf", true},
                                   {"textformat", true},
                                   {"min", true},
                                   {"max", true},
                                   {"o", true},
                                   {"range", true},
                                   {"mem", true},
                                   {"force", false}});
    if (arguments.HelpWanted()) {
        std::cout << dumpUsage;
        return 0;
    }
    arguments.RequireNames(1, 1, "needs one TABLE (see --help)");
    const TextFormat layout = ParseLayout(arguments);
    const CountBounds bounds = arguments.Bounds();
    const MerRange range = arguments.Range();
    const ForeignCopyOptions foreign = arguments.ForeignTables();

    TableInput input(arguments.Names()[0], foreign);
    // Must come before the export, which reads through this same input and is given no range of
    // its own.
    input.SelectRange(range);
    // Compares the destination with the input before TextDestination is constructed, so that the
    // table being read is not taken as the place for its own text.
    TextDestination::CheckNotTable(arguments.Value("o", ""), input.FileName());
    arguments.CheckMayReplace(arguments.Value("o", ""));
    TextDestination text(arguments.Value("o", ""));
    // A non-null Compact() marks a compact table; otherwise the plain reader is used. Both calls
    // take the same layout and bounds, so the two kinds of table differ only in the reader they
    // come from.
    if (input.Compact() != nullptr)
        TextExport::WriteExpandedMers(*input.Compact(), text.Writer(), layout, bounds.minTotal, bounds.maxTotal);
    else
        TextExport::WriteExpandedMers(*input.Reader(), text.Writer(), layout, bounds.minTotal, bounds.maxTotal);
    text.Commit();
    return 0;
}

} // namespace Varnok

/*
 * Turns a command line into one call of a verb's function and an exit status. The first argument
 * is looked up in a constant table that pairs each verb name with its summary and function, and
 * that table also supplies the usage text and the candidates for a spelling suggestion. Help and
 * version requests are answered before the lookup. A verb that returns normally has its status
 * passed through a check of standard output, while a failure it throws as a standard or program
 * exception becomes one message and status 1.
 */
#include "tools/ToolProgram.h"

#include <array>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli/OptionSpelling.h"
#include "platform/InterruptCleanup.h"
#include "platform/VarnokError.h"
#include "tools/CatTablesVerb.h"
#include "tools/ConvertVerb.h"
#include "tools/CoverageVerb.h"
#include "tools/DumpVerb.h"
#include "tools/FilterVerb.h"
#include "tools/HistoVerb.h"
#include "tools/InfoVerb.h"
#include "tools/MatrixVerb.h"
#include "tools/MergeVerbs.h"
#include "tools/ProfileVerb.h"
#include "tools/QueryVerb.h"

namespace Varnok {

namespace {

// One row serves the dispatch, the usage text and the suggestion for a mistyped verb, so adding a
// verb here makes it known to all three.
struct ToolVerb {
    std::string_view name;
    std::string_view summary;
    // Receives only the arguments after the verb; what it returns becomes the exit status unless
    // standard output fails.
    int (*run)(const std::vector<std::string>& args);
};

// The verbs, in the order the usage text lists them.
constexpr std::array verbs = {
    ToolVerb{"info", "k, mode, size and count range of tables; --check verifies every entry", RunInfoVerb},
    ToolVerb{"dump", "a table as text, as the counter's -text writes it", RunDumpVerb},
    ToolVerb{"histo", "the count histogram of a table, as the counter's -histo writes it", RunHistoVerb},
    ToolVerb{"spectrum", "the count spectrum drawn, with coverage and genome size estimates", RunCoverageVerb},
    ToolVerb{"profile", "a genome model fitted to the count spectrum: length, heterozygosity, repeats, errors",
             RunProfileVerb},
    ToolVerb{"query", "the counts of given k-mers, looked up in a mapped table", RunQueryVerb},
    ToolVerb{"union", "every k-mer of the tables, counts summed", RunUnionVerb},
    ToolVerb{"intersect", "the k-mers present in every table", RunIntersectVerb},
    ToolVerb{"subtract", "the k-mers of one table absent from another", RunSubtractVerb},
    ToolVerb{"matrix", "the k-mer x sample count matrix of many tables, filtered, samples added later",
             RunMatrixVerb},
    ToolVerb{"filter", "the entries of a table within count bounds", RunFilterVerb},
    ToolVerb{"cat-tables", "slices of the k-mer space joined into one table", RunCatTablesVerb},
    ToolVerb{"convert", "a table (count table, KMC database, KFF file) written as KFF or a count table",
             RunConvertVerb},
};

void WriteUsage(std::ostream& out) {
    out << "usage: varnok-tools VERB [arguments]   (varnok-tools VERB --help for each verb)\n"
           "  Reads and writes the count tables of varnok (.cbt canonical, .ncbt non-canonical). A TABLE may\n"
           "  also be a KMC database (NAME, NAME.kmc_pre or NAME.kmc_suf), a KFF file (.kff) or a Jellyfish\n"
           "  output (.jf): read as the count table holding each k-mer's one count as forward, 0 as reverse.\n"
           "verbs:\n";
    // The padding lines the summaries up: "info" gets 8 spaces and "cat-tables" 2. A name may have
    // at most 12 characters, since the unsigned subtraction would wrap for a longer one.
    for (const ToolVerb& verb : verbs)
        out << "  " << verb.name << std::string(12 - verb.name.size(), ' ') << verb.summary << "\n";
    out << "  --tmp-clean (verbs that write) remove the temporary files (OUT.part.XXXXXX) that runs killed\n"
           "              while writing OUT left beside it; without it they are only reported\n"
           "  -h, --help  this text\n"
           "  --version   the program and its version\n";
}

// Text written through std::cout (usage texts, info's table) is only known to have arrived once flushed: a
// full disk or a closed descriptor must not end in status 0.
int FlushedStandardOutput(int status) {
    // The stream keeps its error state, so this test also catches a write that failed earlier, not
    // just the flush itself.
    if (std::cout.flush()) return status;
    std::cerr << "varnok-tools: standard output: write failed" << std::endl;
    return 1;
}

} // namespace

int ToolProgram::Main(int argc, char** argv) {
    std::vector<std::string> args;
    // Starts at 2 to pass over the program's name and the verb: "varnok-tools dump -min 2 t.cbt"
    // leaves "-min", "2", "t.cbt".
    for (int i = 2; i < argc; ++i)
        args.emplace_back(argv[i]);
    // Without arguments the name is empty, which leads to the usage text and status 0.
    const std::string verbName = argc > 1 ? argv[1] : "";
    if (verbName.empty() || verbName == "-h" || verbName == "--help" || verbName == "-help") {
        WriteUsage(std::cout);
        return FlushedStandardOutput(0);
    }
    if (verbName == "--version" || verbName == "-version") {
        std::cout << "varnok-tools " << VARNOK_VERSION << "\n";
        return FlushedStandardOutput(0);
    }
    const ToolVerb* verb = nullptr;
    for (const ToolVerb& candidate : verbs)
        if (candidate.name == verbName) verb = &candidate;
    if (verb == nullptr) {
        std::vector<std::string_view> names;
        for (const ToolVerb& candidate : verbs)
            names.push_back(candidate.name);
        const std::string likely = OptionSpelling::LikelyWord(verbName, names);
        std::cerr << "varnok-tools: unknown verb " << verbName
                  << (likely.empty() ? std::string() : ": did you mean " + likely + "?")
                  << " (varnok-tools --help lists them)" << std::endl;
        return 1;
    }

    try {
        // Before any output is created: an interrupt removes the temporary outputs.
        CommonCode::InterruptCleanup interruptCleanup("varnok-tools");
        // The flush happens while interruptCleanup still exists; when a verb throws, that object
        // is destroyed before a handler below runs.
        return FlushedStandardOutput(verb->run(args));
    } catch (const CommonCode::VarnokError& error) {
        std::cerr << error.what() << std::endl;
    } catch (const std::bad_alloc&) {
        // Must stay ahead of the std::exception handler, which would otherwise take bad_alloc too,
        // as its base class.
        std::cerr << "varnok-tools " << verbName << ": out of memory" << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "varnok-tools " << verbName << ": failed: " << error.what() << std::endl;
    }
    return 1;
}

} // namespace Varnok

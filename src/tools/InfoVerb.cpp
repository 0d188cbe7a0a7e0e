/*
 * Reads each named table from end to end and prints one summary line for it under a common header.
 * A block of entries is first checked, if asked, and then folded into the table's running sum,
 * minimum and maximum. The lines are gathered in a string and printed after the last table, so a
 * failure on any table prints none of them. Arguments that name a matrix take another route before
 * any of this.
 */
#include "tools/InfoVerb.h"
#include "tools/MatrixVerb.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <type_traits>

#include "platform/VarnokError.h"
#include "tools/CountBounds.h"
#include "tools/EntryTraits.h"
#include "tools/TableInput.h"
#include "tools/ToolArguments.h"

namespace Varnok {

namespace {

constexpr const char* infoUsage =
    "usage: varnok-tools info [--check] [-mem SIZE] TABLE...\n"
    "  Prints a header line, then for each TABLE a tab-separated line: file, k, mode (canonical for .cbt,\n"
    "  non-canonical for .ncbt), distinct k-mers, total occurrences, smallest and largest total of a k-mer\n"
    "  (0 for an empty table), the file size in bytes and the kind of input (count table; KMC database,\n"
    "  binned or sorted layout; KFF file). Another tool's table, which holds one count per k-mer, is read as\n"
    "  the count table holding that count as forward and 0 as reverse, its mode the one it declares, its\n"
    "  size that table's. The header, the k-mer length and the size are\n"
    "  always checked; --check also checks that the k-mers ascend strictly and fit k, that no count is 0 or\n"
    "  above 2147483647, that non-canonical tables count no reverse complements and that canonical tables\n"
    "  hold only canonical k-mers.\n"
    "  -mem SIZE  memory budget, as the counter's -mem and by default its default: another tool's table\n"
    "             not stored in order (a Jellyfish output, KMC's KFF file) is sorted within it\n";

// Running figures for one table. smallest starts at the highest value so that the first total
// replaces it; a table without entries leaves it there, and the caller must reset it before
// printing.
struct TableSummary {
    uint64_t occurrences = 0;
    uint64_t smallest = UINT64_MAX;
    uint64_t largest = 0;
};

// Throws "file: entry N: cause" for the first entry of the block that a well-formed table cannot hold.
template <class Entry>
void CheckEntries(const TableInput& input, const Entry* entries, size_t noEntries, uint64_t firstEntryNo) {
    using Traits = EntryTraits<Entry>;
    const int32_t k = input.MerSize();
    // The bits a k-mer of this length must leave clear; they depend on k alone, so the mask is
    // computed once for the block.
    const typename Traits::Mer unusedBits = Traits::UnusedBits(k);
    for (size_t e = 0; e < noEntries; ++e) {
        const Entry& entry = entries[e];
        const typename Traits::Mer mer = Traits::MerOf(entry);
        std::string cause;
        // The first cause that applies is the one reported. The test for stray bits leads because
        // the reverse complement and the expansion further down take the k-mer as k bases long.
        // One zero count is allowed, two are not. The canonical test is strict, so a k-mer equal
        // to its own reverse complement passes.
        if ((mer & unusedBits) != 0)
            cause = "k-mer has bits set beyond its " + std::to_string(k) + " bases";
        else if (entry.forward > CommonCode::maxCount || entry.reverse > CommonCode::maxCount)
            cause = "count above " + std::to_string(CommonCode::maxCount);
        else if (CountBounds::Total(entry) == 0)
            cause = "count 0";
        else if (input.Mode() == TableMode::nonCanonical && entry.reverse != 0)
            cause = "reverse-complement count in a non-canonical table";
        else if (input.Mode() == TableMode::canonical && Traits::ReverseComplement(mer, k) < mer)
            cause = "k-mer " + Traits::Expand(mer, k) + " is not canonical";
        // Entries are numbered from 0 over the whole table, not within the block: with 1000
        // entries in earlier blocks, e = 7 is reported as entry 1007.
        if (!cause.empty())
            throw CommonCode::VarnokError(input.FileName() + ": entry " + std::to_string(firstEntryNo + e) +
                                          ": " + cause);
    }
}

// Reads every entry of input into summary, checking each when check is set.
template <class Entry> void Summarize(TableInput& input, bool check, TableSummary& summary) {
    uint64_t entryNo = 0;
    while (input.ReadBlock()) {
        const Entry* block = input.Block<Entry>();
        // Each entry is judged by itself here, so this call does not compare neighbouring k-mers
        // for order.
        if (check) CheckEntries(input, block, input.BlockSize(), entryNo);
        for (size_t e = 0; e < input.BlockSize(); ++e) {
            const uint64_t total = CountBounds::Total(block[e]);
            summary.occurrences += total;
            summary.smallest = std::min(summary.smallest, total);
            summary.largest = std::max(summary.largest, total);
        }
        // Moves on only after the block's check, which needs the number of the block's first
        // entry.
        entryNo += input.BlockSize();
    }
}

} // namespace

int RunInfoVerb(const std::vector<std::string>& args) {
    // Decided on the raw arguments, before they are parsed against the options of the table form.
    if (NamesMatrix(args)) return RunMatrixInfo(args);
    const ToolArguments arguments("info", args, {{"check", false}, {"mem", true}});
    if (arguments.HelpWanted()) {
        std::cout << infoUsage;
        return 0;
    }
    arguments.RequireNames(1, SIZE_MAX, "needs at least one TABLE (see --help)");
    const bool check = arguments.Has("check");
    const ForeignCopyOptions foreign = arguments.ForeignTables();
    std::string text = "file\tk\tmode\tdistinct\toccurrences\tsmallest\tlargest\tbytes\tkind\n";
    for (const std::string& name : arguments.Names()) {
        // Opened inside the loop, so one table is released before the next is opened, and its
        // summary starts afresh.
        TableInput input(name, foreign, check);
        TableSummary summary;
        CommonCode::WithMerWord(input.MerSize(), [&]<class Word>(std::type_identity<Word>) {
            Summarize<CountTableEntryOf<Word>>(input, check, summary);
        });
        // Replaces the starting value of smallest, which no entry has lowered, by the 0 promised
        // for an empty table.
        if (input.NoEntries() == 0) summary.smallest = 0;
        text += name + "\t" + std::to_string(input.MerSize()) + "\t" + TableInput::ModeWord(input.Mode()) +
                "\t" + std::to_string(input.NoEntries()) + "\t" + std::to_string(summary.occurrences) + "\t" +
                std::to_string(summary.smallest) + "\t" + std::to_string(summary.largest) + "\t" +
                std::to_string(input.TableBytes()) + "\t" + input.Kind() + "\n";
    }
    std::cout << text << std::flush;
    return 0;
}

} // namespace Varnok

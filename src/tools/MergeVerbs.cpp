#include "tools/MergeVerbs.h"

#include <algorithm>
#include <optional>
#include <iostream>
#include <type_traits>

#include "platform/VarnokError.h"
#include "tools/CountBounds.h"
#include "tools/EntryTraits.h"
#include "tools/ForeignCopies.h"
#include "tools/TableMerge.h"
#include "tools/TableMergePlan.h"
#include "tools/TableOutput.h"
#include "tools/ToolArguments.h"

namespace Varnok {

namespace {

constexpr const char* unionUsage =
    "usage: varnok-tools union OUT TABLE... [-min N] [-max N] [--range I/N] [-tmp DIR] [-mem SIZE] [--force]\n"
    "       varnok-tools union -o OUT TABLE... [options]\n"
    "  Writes the table OUT of every k-mer of the TABLEs, its forward and reverse counts each summed over\n"
    "  the tables (each saturated at 2147483647, as the counter does).\n"
    "  -tmp DIR         the directory for intermediate tables (default: OUT's): more TABLEs than may be\n"
    "                   open at once (the descriptor limit, or 256) are merged in passes\n";
constexpr const char* intersectUsage =
    "usage: varnok-tools intersect OUT TABLE... [--counts min|max|sum|first] [-min N] [-max N] [--range "
    "I/N]\n"
    "                             [-tmp DIR] [-mem SIZE] [--force]\n"
    "       varnok-tools intersect -o OUT TABLE... [options]\n"
    "  Writes the table OUT of the k-mers present in every TABLE, with the counts of the table whose total\n"
    "  is smallest (min, the default), largest (max; ties go to the earlier table), their sum (sum,\n"
    "  saturated as in union) or those of the first TABLE (first).\n"
    "  -tmp DIR         the directory for intermediate tables (default: OUT's): more TABLEs than may be\n"
    "                   open at once (the descriptor limit, or 256) are merged in passes\n";
constexpr const char* subtractUsage =
    "usage: varnok-tools subtract OUT A B [-min N] [-max N] [--range I/N] [-mem SIZE] [--force]\n"
    "       varnok-tools subtract -o OUT A B [options]\n"
    "  Writes the table OUT of A's entries whose k-mer is absent from B.\n";
constexpr const char* commonOptions =
    "  -min N, -max N   keep only entries whose total (forward + reverse) is at least / at most N\n"
    "  --range I/N      write only slice I of N equal slices of the k-mer space (see cat-tables)\n"
    "  The TABLEs must share their k-mer length and mode (.cbt canonical, .ncbt non-canonical); OUT must "
    "end\n"
    "  in the same suffix. OUT appears only when complete.\n"
    "  -mem SIZE        memory budget, as the counter's -mem and by default its default: another tool's\n"
    "                   table not stored in order (a Jellyfish output, KMC's KFF file) is sorted within it,\n"
    "                   its sorted runs and copy in -tmp DIR where the verb takes one, else in TMPDIR\n"
    "  -o OUT           the output named explicitly; every other name is then an input\n"
    "  --force          replace OUT when it exists (without it an existing OUT is refused: typed last, as\n"
    "                   other tools take it, it would be an input replaced)\n";

template <class Entry> Entry Saturated(const Entry& like, uint64_t forward, uint64_t reverse) {
    constexpr uint64_t maxField = CommonCode::maxCount;
    Entry entry = like;
    entry.forward = static_cast<uint32_t>(std::min(forward, maxField));
    entry.reverse = static_cast<uint32_t>(std::min(reverse, maxField));
    return entry;
}

// The members' forward and reverse counts, each summed and saturated.
template <class Member> auto Summed(const Member* members, size_t noMembers) {
    // The sums are 64 bits wide so that they do not wrap before the clamp: 2000000000 + 2000000000
    // stays 4000000000 here and is then stored as the field's maximum.
    uint64_t forward = 0, reverse = 0;
    for (size_t m = 0; m < noMembers; ++m) {
        forward += members[m].entry.forward;
        reverse += members[m].entry.reverse;
    }
    // The first member lends its k-mer, so a group must have at least one member.
    return Saturated(members[0].entry, forward, reverse);
}

// Merges the tables inputFNs into the table outputFN through combine (a generic callable given the members
// of a group and the number of inputs, which sets entry and returns false to leave the k-mer out), keeping
// the entries within bounds, and commits it. The merge is instantiated for the tables' entry width, chosen
// once.
template <class Combine>
void MergeGroup(const std::vector<std::string>& inputFNs, const std::string& outputFN,
                const CountBounds& bounds, const MerRange& range, const ForeignCopyOptions& foreign,
                Combine& combine) {
    std::vector<std::unique_ptr<TableInput>> inputs = TableInput::OpenAll(inputFNs, foreign);
    for (auto& input : inputs)
        input->SelectRange(range);
    TableOutput output(outputFN, inputs.front()->MerSize(), inputs.front()->Mode());
    const size_t noInputs = inputs.size();
    CommonCode::WithMerWord(inputs.front()->MerSize(), [&]<class Word>(std::type_identity<Word>) {
        using Entry = CountTableEntryOf<Word>;
        using Member = typename TableMerge<Entry>::Member;
        TableMerge<Entry>(inputs).Run([&](const Member* members, size_t noMembers) {
            Entry entry;
            if (combine(members, noMembers, noInputs, entry) && bounds.Contains(entry)) output.Add(entry);
        });
    });
    output.Commit();
}

// Merges the tables named after OUT (or every name, with -o OUT) into OUT, selecting the range: in one
// pass when they fit the descriptors the process may open, else in passes of a bounded fan-in through
// intermediate tables (combine must then be associative over consecutive groups; -min and -max apply to
// the last pass only).
template <class Combine>
int MergeInto(const ToolArguments& args, size_t maxTables, const std::string& synopsis, Combine&& combine) {
    const size_t noOut = args.Has("o") ? 0 : 1;
    if (maxTables == 2)
        args.RequireNames(2 + noOut, 2 + noOut, "needs OUT A B (see --help)");
    else
        args.RequireNames(1 + noOut, SIZE_MAX, "needs OUT and at least one TABLE (see --help)");
    const CountBounds bounds = args.Bounds();
    const MerRange range = args.Range();
    ForeignCopyOptions foreign = args.ForeignTables();
    args.CheckTableOutput(synopsis);

    const std::vector<std::string> inputFNs = args.InputNames();
    const TableMergePlan plan(inputFNs, TableMergePlan::FanInAllowed());
    // In passes every input is opened twice (checked, then merged): another tool's table is copied once,
    // before, and both openings read the copy.
    std::optional<ForeignCopies> copies;
    if (plan.NoPasses() > 1) {
        copies.emplace(inputFNs, foreign);
        foreign = copies->Options();
        // Every input is checked before anything is written, one open at a time.
        const TableInput first(inputFNs.front(), foreign);
        for (size_t n = 1; n < inputFNs.size(); ++n)
            first.CheckSameKind(TableInput(inputFNs[n], foreign));
    }
    plan.Run(args.OutputName(), args.Value("tmp", ""),
             [&](const std::vector<std::string>& groupFNs, const std::string& outputFN, bool last) {
                 MergeGroup(groupFNs, outputFN, last ? bounds : CountBounds{}, range, foreign, combine);
             });
    return 0;
}

// True tells the verb to return 0 at once, before MergeInto demands any table names.
bool HelpGiven(const ToolArguments& args, const char* usage) {
    if (!args.HelpWanted()) return false;
    std::cout << usage << commonOptions;
    return true;
}

} // namespace

int RunUnionVerb(const std::vector<std::string>& args) {
    const ToolArguments arguments(
        "union", args,
        {{"min", true}, {"max", true}, {"range", true}, {"o", true}, {"force", false}, {"tmp", true}, {"mem", true}});
    if (HelpGiven(arguments, unionUsage)) return 0;
    return MergeInto(arguments, SIZE_MAX, "varnok-tools union OUT TABLE...",
                     [](const auto* members, size_t noMembers, size_t, auto& entry) {
                         entry = Summed(members, noMembers);
                         return true;
                     });
}

int RunIntersectVerb(const std::vector<std::string>& args) {
    const ToolArguments arguments(
        "intersect", args,
        {{"min", true},
         {"max", true},
         {"range", true},
         {"counts", true},
         {"o", true},
         {"force", false},
         {"tmp", true},
         {"mem", true}});
    if (HelpGiven(arguments, intersectUsage)) return 0;
    enum class Counts { min, max, sum, first };
    // A copy: Value may return its fallback, a temporary that ends with this statement.
    const std::string word = arguments.Value("counts", "min");
    Counts counts;
    if (word == "min")
        counts = Counts::min;
    else if (word == "max")
        counts = Counts::max;
    else if (word == "sum")
        counts = Counts::sum;
    else if (word == "first")
        counts = Counts::first;
    else
        throw CommonCode::VarnokError(arguments.Message("--counts " + word + ": not min, max, sum or first"));
    return MergeInto(arguments, SIZE_MAX, "varnok-tools intersect OUT TABLE...",
                     [counts](const auto* members, size_t noMembers, size_t noInputs, auto& entry) {
                         if (noMembers != noInputs) return false;
                         if (counts == Counts::sum) {
                             entry = Summed(members, noMembers);
                             return true;
                         }
                         // min and max: the first table's pair wins ties, so the choice is the same
                         // whatever the tables hold beside the totals.
                         size_t chosen = 0;
                         for (size_t m = 1; m < noMembers && counts != Counts::first; ++m) {
                             const uint64_t total = CountBounds::Total(members[m].entry);
                             const uint64_t best = CountBounds::Total(members[chosen].entry);
                             if (counts == Counts::min ? total < best : total > best) chosen = m;
                         }
                         entry = members[chosen].entry;
                         return true;
                     });
}

int RunSubtractVerb(const std::vector<std::string>& args) {
    const ToolArguments arguments(
        "subtract", args,
        {{"min", true}, {"max", true}, {"range", true}, {"o", true}, {"force", false}, {"mem", true}});
    if (HelpGiven(arguments, subtractUsage)) return 0;
    return MergeInto(arguments, 2, "varnok-tools subtract OUT A B",
                     [](const auto* members, size_t noMembers, size_t, auto& entry) {
                         if (noMembers != 1 || members[0].inputNo != 0) return false;
                         entry = members[0].entry;
                         return true;
                     });
}

} // namespace Varnok

/*
 * Copies the entries of one table whose total count lies within the given bounds into a new table
 * of the same k-mer length and mode. The range limits what the input delivers, and the bounds are
 * then tested entry by entry. Entries are added in the order they are read, so the output keeps
 * the input's order, and it is committed after the last block.
 */
#include "tools/FilterVerb.h"

#include <iostream>
#include <type_traits>

#include "platform/VarnokError.h"
#include "tools/CountBounds.h"
#include "tools/EntryTraits.h"
#include "tools/TableOutput.h"
#include "tools/ToolArguments.h"

namespace Varnok {

namespace {
constexpr const char* filterUsage =
    "usage: varnok-tools filter OUT TABLE -min N [-max N] [--range I/N] [-mem SIZE] [--force]\n"
    "       varnok-tools filter -o OUT TABLE -min N [options]\n"
    "  Writes the table OUT of TABLE's entries whose total (forward + reverse) is at least -min N and at "
    "most\n"
    "  -max N; --range I/N keeps only slice I of N equal slices of the k-mer space. OUT must end in TABLE's\n"
    "  suffix (.cbt or .ncbt) and appears only when complete.\n"
    "  -o OUT    the output named explicitly; every other name is then an input\n"
    "  -mem SIZE memory budget, as the counter's -mem and by default its default: another tool's table\n"
    "            not stored in order (a Jellyfish output, KMC's KFF file) is sorted within it\n"
    "  --force   replace OUT when it exists (without it an existing OUT is refused: typed last, as other\n"
    "            tools take it, it would be an input replaced)\n";
}

int RunFilterVerb(const std::vector<std::string>& args) {
    const ToolArguments arguments(
        "filter", args, {{"min", true}, {"max", true}, {"range", true}, {"o", true}, {"mem", true}, {"force", false}});
    if (arguments.HelpWanted()) {
        std::cout << filterUsage;
        return 0;
    }
    // Without -o the names are OUT and TABLE, so exactly two are needed; with -o only TABLE is
    // left and exactly one is.
    const size_t noOut = arguments.Has("o") ? 0 : 1;
    arguments.RequireNames(1 + noOut, 1 + noOut, "needs OUT and one TABLE (see --help)");
    // Asked for explicitly, because the default lower bound of 0 would let every entry pass.
    if (!arguments.Has("min")) throw CommonCode::VarnokError(arguments.Message("needs -min N"));
    const CountBounds bounds = arguments.Bounds();
    const MerRange range = arguments.Range();
    const ForeignCopyOptions foreign = arguments.ForeignTables();
    arguments.CheckTableOutput("varnok-tools filter OUT TABLE -min N");

    TableInput input(arguments.InputNames().front(), foreign);
    input.SelectRange(range);
    TableOutput output(arguments.OutputName(), input.MerSize(), input.Mode());
    CommonCode::WithMerWord(input.MerSize(), [&]<class Word>(std::type_identity<Word>) {
        using Entry = CountTableEntryOf<Word>;
        while (input.ReadBlock()) {
            const Entry* block = input.Block<Entry>();
            // Both bounds are inclusive. With -min 3 -max 10 an entry of forward 2 and reverse 1
            // has total 3 and is kept, while 10 and 1 make 11 and are dropped. When nothing
            // passes, the commit below still runs, for a table without entries.
            for (size_t e = 0; e < input.BlockSize(); ++e)
                if (bounds.Contains(block[e])) output.Add(block[e]);
        }
    });
    output.Commit();
    return 0;
}

} // namespace Varnok

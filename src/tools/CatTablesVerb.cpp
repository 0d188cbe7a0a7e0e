#include "tools/CatTablesVerb.h"

#include <iostream>
#include <type_traits>

#include "platform/VarnokError.h"
#include "tools/EntryTraits.h"
#include "tools/TableOutput.h"
#include "tools/ToolArguments.h"

namespace Varnok {

namespace {
constexpr const char* catTablesUsage =
    "usage: varnok-tools cat-tables OUT SLICE... [--force]\n"
    "       varnok-tools cat-tables -o OUT SLICE... [--force]\n"
    "  Joins tables written in order (the slices 1/N, 2/N, ... of --range) into the table OUT, checking "
    "that\n"
    "  each starts above the last k-mer of the slices before it. The SLICEs must share their k-mer length\n"
    "  and mode; OUT must end in their suffix (.cbt or .ncbt) and appears only when complete.\n"
    "  -o OUT    the output named explicitly; every other name is then an input\n"
    "  --force   replace OUT when it exists (without it an existing OUT is refused: typed last, as other\n"
    "            tools take it, it would be an input replaced)\n";

// Appends the slices names to output, each checked to start above the last k-mer before it.
template <class Entry> void JoinSlices(const std::vector<std::string>& names, TableOutput& output) {
    using Traits = EntryTraits<Entry>;
    bool anyEntry = false;
    typename Traits::Mer lastMer = 0;
    std::string lastFN;
    for (size_t n = 0; n < names.size(); ++n) {
        TableInput slice(names[n]);
        bool firstBlock = true;
        while (slice.ReadBlock()) {
            const Entry* block = slice.Block<Entry>();
            if (firstBlock && anyEntry && Traits::MerOf(block[0]) <= lastMer)
                throw CommonCode::VarnokError(slice.FileName() + ": starts at " +
                                              Traits::Expand(Traits::MerOf(block[0]), slice.MerSize()) +
                                              ", not above the last k-mer " +
                                              Traits::Expand(lastMer, slice.MerSize()) + " of " + lastFN);
            firstBlock = false;
            output.AddBlock(block, slice.BlockSize());
            anyEntry = true;
            lastMer = Traits::MerOf(block[slice.BlockSize() - 1]);
            lastFN = slice.FileName();
        }
    }
}

} // namespace

int RunCatTablesVerb(const std::vector<std::string>& args) {
    const ToolArguments arguments("cat-tables", args, {{"o", true}, {"force", false}});
    if (arguments.HelpWanted()) {
        std::cout << catTablesUsage;
        return 0;
    }
    arguments.RequireNames(arguments.Has("o") ? 1 : 2, SIZE_MAX,
                           "needs OUT and at least one SLICE (see --help)");
    arguments.CheckTableOutput("varnok-tools cat-tables OUT SLICE...");
    const std::vector<std::string> names = arguments.InputNames();
    // Opened one at a time, but every slice is checked before OUT is created.
    TableInput first(names[0]);
    for (size_t n = 1; n < names.size(); ++n)
        first.CheckSameKind(TableInput(names[n]));
    TableOutput output(arguments.OutputName(), first.MerSize(), first.Mode());
    CommonCode::WithMerWord(first.MerSize(), [&]<class Word>(std::type_identity<Word>) {
        JoinSlices<CountTableEntryOf<Word>>(names, output);
    });
    output.Commit();
    return 0;
}

} // namespace Varnok

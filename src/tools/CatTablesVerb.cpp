#include "tools/CatTablesVerb.h"

#include <iostream>

#include "kmer/kMers.h"
#include "platform/VarnokError.h"
#include "tools/TableOutput.h"
#include "tools/ToolArguments.h"

namespace Varnok {

namespace {
constexpr const char* catTablesUsage =
    "usage: varnok-tools cat-tables OUT SLICE...\n"
    "  Joins tables written in order (the slices 1/N, 2/N, ... of --range) into the table OUT, checking "
    "that\n"
    "  each starts above the last k-mer of the slices before it. The SLICEs must share their k-mer length\n"
    "  and mode; OUT must end in their suffix (.cbt or .ncbt) and appears only when complete.\n";
}

int RunCatTablesVerb(const std::vector<std::string>& args) {
    const ToolArguments arguments("cat-tables", args, {});
    if (arguments.HelpWanted()) {
        std::cout << catTablesUsage;
        return 0;
    }
    arguments.RequireNames(2, SIZE_MAX, "needs OUT and at least one SLICE (see --help)");
    const std::vector<std::string>& names = arguments.Names();
    // Opened one at a time, but every slice is checked before OUT is created.
    TableInput first(names[1]);
    for (size_t n = 2; n < names.size(); ++n)
        first.CheckSameKind(TableInput(names[n]));
    TableOutput output(names[0], first.MerSize(), first.Mode());
    bool anyEntry = false;
    uint64_t lastMer = 0;
    std::string lastFN;
    for (size_t n = 1; n < names.size(); ++n) {
        TableInput slice(names[n]);
        bool firstBlock = true;
        while (slice.ReadBlock()) {
            if (firstBlock && anyEntry && slice.Block()[0].mer <= lastMer)
                throw CommonCode::VarnokError(
                    slice.FileName() + ": starts at " +
                    CommonCode::kMers::ExpandMer(slice.Block()[0].mer, slice.MerSize()) +
                    ", not above the last k-mer " + CommonCode::kMers::ExpandMer(lastMer, slice.MerSize()) +
                    " of " + lastFN);
            firstBlock = false;
            output.AddBlock(slice.Block(), slice.BlockSize());
            anyEntry = true;
            lastMer = slice.Block()[slice.BlockSize() - 1].mer;
            lastFN = slice.FileName();
        }
    }
    output.Commit();
    return 0;
}

} // namespace Varnok

/*
 * Rewrites one table in another format, picked by the output's name. A name ending in .kff leads
 * to a KFF writer that receives one summed count per k-mer; any other name leads to TableOutput,
 * which receives the entries block by block with both counts intact. Either way the input is
 * streamed in its own order, and the output is committed after the last block, so an exception on
 * the way leaves none.
 */
#include "tools/ConvertVerb.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <type_traits>

#include "kmer/MerWord.h"
#include "platform/AtomicOutput.h"
#include "platform/VarnokError.h"
#include "table/KffWriter.h"
#include "tools/CountBounds.h"
#include "tools/EntryTraits.h"
#include "tools/TableOutput.h"
#include "tools/TextDestination.h"
#include "tools/ToolArguments.h"

namespace Varnok {

namespace {

constexpr const char* convertUsage =
    "usage: varnok-tools convert IN OUT [-mem SIZE] [--force]\n"
    "  Writes the table IN (a count table, a compact one, a KMC database, a KFF file) as OUT in the format\n"
    "  OUT's name gives, appearing only when complete:\n"
    "    .kff         a KFF 1.0 file, ordered, its canonical flag IN's mode, each k-mer with its total\n"
    "                 (forward + reverse) as its one 4-byte count\n"
    "    .cbt, .ncbt  a count table, of IN's mode (another tool's table: each total as forward, 0 as\n"
    "                 reverse)\n"
    "    .cbtz, .ncbtz a compact count table of IN's mode: the same entries in about a quarter of the bytes\n"
    "  -mem SIZE memory budget, as the counter's -mem and by default its default: another tool's table\n"
    "            not stored in order (a Jellyfish output, KMC's KFF file) is sorted within it\n"
    "  --force   replace OUT when it exists\n";

// Accepts any case, so a.KFF counts, but a bare .kff with nothing before it does not. The size
// test also keeps the substr offset from wrapping below zero.
bool IsKffName(const std::string& fileName) {
    if (fileName.size() <= 4) return false;
    std::string suffix = fileName.substr(fileName.size() - 4);
    // The parameter is unsigned char because tolower is undefined for the negative values a plain
    // char may hold.
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return suffix == ".kff";
}

// Two overloads bring both entry widths to the one k-mer type KffWriter takes. A single-word k-mer
// becomes the first half, with zero as the second; a long entry's k-mer is passed on as it is.
CommonCode::LongMer LeftAligned(const CountTableEntry& entry) {
    return CommonCode::LongMers::FromHalves(entry.mer, 0);
}
CommonCode::LongMer LeftAligned(const LongCountTableEntry& entry) {
    return entry.Mer();
}

} // namespace

int RunConvertVerb(const std::vector<std::string>& args) {
    const ToolArguments arguments("convert", args, {{"mem", true}, {"force", false}});
    if (arguments.HelpWanted()) {
        std::cout << convertUsage;
        return 0;
    }
    arguments.RequireNames(2, 2, "needs IN and OUT (see --help)");
    const std::string& inputFN = arguments.Names()[0];
    const std::string& outputFN = arguments.Names()[1];
    const ForeignCopyOptions foreign = arguments.ForeignTables();
    // Done before the input is opened, so a refused output name costs no copying or sorting of
    // another tool's table.
    arguments.CheckMayReplace(outputFN);

    TableInput input(inputFN, foreign);
    if (IsKffName(outputFN)) {
        CommonCode::AtomicOutput output(TextDestination::PlaceOfOutput(outputFN, false));
        KffWriter writer(output.Writer(), input.MerSize(), input.Mode() == TableMode::canonical);
        CommonCode::WithMerWord(input.MerSize(), [&]<class Word>(std::type_identity<Word>) {
            using Entry = CountTableEntryOf<Word>;
            while (input.ReadBlock()) {
                const Entry* block = input.Block<Entry>();
                // The sum is made in 64 bits and capped at maxCount before it is narrowed. With
                // forward 3000000000 and reverse 2000000000 the total is 5000000000, which a bare
                // cast to 32 bits would turn into 705032704.
                for (size_t e = 0; e < input.BlockSize(); ++e)
                    writer.Add(LeftAligned(block[e]),
                               uint32_t(std::min<uint64_t>(CountBounds::Total(block[e]), CommonCode::maxCount)));
            }
        });
        // The writer is finished before the commit, so the file that appears is complete.
        writer.Finish();
        output.Commit();
        return 0;
    }
    // Reached by every name that is not a KFF name. Blocks pass through unchanged, so forward and
    // reverse stay separate here, unlike in the branch above.
    TableOutput output(outputFN, input.MerSize(), input.Mode());
    CommonCode::WithMerWord(input.MerSize(), [&]<class Word>(std::type_identity<Word>) {
        using Entry = CountTableEntryOf<Word>;
        while (input.ReadBlock()) output.AddBlock(input.Block<Entry>(), input.BlockSize());
    });
    output.Commit();
    return 0;
}

} // namespace Varnok

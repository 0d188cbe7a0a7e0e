#include "tools/InfoVerb.h"

#include <algorithm>
#include <iostream>
#include <string>

#include "kmer/kMers.h"
#include "platform/VarnokError.h"
#include "tools/CountBounds.h"
#include "tools/TableInput.h"
#include "tools/ToolArguments.h"

namespace Varnok {

namespace {

constexpr const char* infoUsage =
    "usage: varnok-tools info [--check] TABLE...\n"
    "  Prints a header line, then for each TABLE a tab-separated line: file, k, mode (canonical for .cbt,\n"
    "  non-canonical for .ncbt), distinct k-mers, total occurrences, smallest and largest total of a k-mer\n"
    "  (0 for an empty table) and the file size in bytes. The header, the k-mer length and the size are\n"
    "  always checked; --check also checks that the k-mers ascend strictly and fit k, that no count is 0 or\n"
    "  above 2147483647, that non-canonical tables count no reverse complements and that canonical tables\n"
    "  hold only canonical k-mers.\n";

struct TableSummary {
    uint64_t occurrences = 0;
    uint64_t smallest = UINT64_MAX;
    uint64_t largest = 0;
};

// Throws "file: entry N: cause" for the first entry of the block that a well-formed table cannot hold.
void CheckEntries(const TableInput& input, const CountTableEntry* entries, size_t noEntries,
                  uint64_t firstEntryNo) {
    const int32_t k = input.MerSize();
    const uint64_t unusedBits = ~uint64_t{0} >> (2 * k);
    for (size_t e = 0; e < noEntries; ++e) {
        const CountTableEntry& entry = entries[e];
        std::string cause;
        if ((entry.mer & unusedBits) != 0)
            cause = "k-mer has bits set beyond its " + std::to_string(k) + " bases";
        else if (entry.forward > maxCountField || entry.reverse > maxCountField)
            cause = "count above 2147483647";
        else if (CountBounds::Total(entry) == 0)
            cause = "count 0";
        else if (input.Mode() == TableMode::nonCanonical && entry.reverse != 0)
            cause = "reverse-complement count in a non-canonical table";
        else if (input.Mode() == TableMode::canonical &&
                 CommonCode::kMers::ReverseComplement(entry.mer, k) < entry.mer)
            cause = "k-mer " + CommonCode::kMers::ExpandMer(entry.mer, k) + " is not canonical";
        if (!cause.empty())
            throw CommonCode::VarnokError(input.FileName() + ": entry " + std::to_string(firstEntryNo + e) +
                                          ": " + cause);
    }
}

} // namespace

int RunInfoVerb(const std::vector<std::string>& args) {
    const ToolArguments arguments("info", args, {{"check", false}});
    if (arguments.HelpWanted()) {
        std::cout << infoUsage;
        return 0;
    }
    arguments.RequireNames(1, SIZE_MAX, "needs at least one TABLE (see --help)");
    const bool check = arguments.Has("check");
    std::string text = "file\tk\tmode\tdistinct\toccurrences\tsmallest\tlargest\tbytes\n";
    for (const std::string& name : arguments.Names()) {
        TableInput input(name, check);
        TableSummary summary;
        uint64_t entryNo = 0;
        while (input.ReadBlock()) {
            if (check) CheckEntries(input, input.Block(), input.BlockSize(), entryNo);
            for (size_t e = 0; e < input.BlockSize(); ++e) {
                const uint64_t total = CountBounds::Total(input.Block()[e]);
                summary.occurrences += total;
                summary.smallest = std::min(summary.smallest, total);
                summary.largest = std::max(summary.largest, total);
            }
            entryNo += input.BlockSize();
        }
        if (input.NoEntries() == 0) summary.smallest = 0;
        text += name + "\t" + std::to_string(input.MerSize()) + "\t" + TableInput::ModeWord(input.Mode()) +
                "\t" + std::to_string(input.NoEntries()) + "\t" + std::to_string(summary.occurrences) + "\t" +
                std::to_string(summary.smallest) + "\t" + std::to_string(summary.largest) + "\t" +
                std::to_string(countTableHeaderSize + input.NoEntries() * countTableEntrySize) + "\n";
    }
    std::cout << text << std::flush;
    return 0;
}

} // namespace Varnok

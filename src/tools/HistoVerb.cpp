/*
 * Turns a table's entries into a histogram of their totals and writes it as two-column text. The
 * table is read block by block, through a totals-only path when it is compact and through whole
 * entries otherwise, and both paths feed the same counting lambda. The bins then become rows in
 * ascending order, which are formatted and written in one piece. The output is committed last, so
 * an exception on the way skips the commit.
 */
#include "tools/HistoVerb.h"

#include <iostream>
#include <map>
#include <type_traits>
#include <vector>

#include "table/HistogramText.h"
#include "tools/CountBounds.h"
#include "tools/EntryTraits.h"
#include "tools/TableInput.h"
#include "tools/TextDestination.h"
#include "tools/ToolArguments.h"

namespace Varnok {

namespace {
constexpr const char* histoUsage =
    "usage: varnok-tools histo TABLE [-o FILE] [--full] [-mem SIZE] [--force]\n"
    "  Writes the histogram of TABLE's totals (forward + reverse) as the counter's -histo does: "
    "\"count<TAB>\n"
    "  k-mers\" for every count from 1 to 10000 held by some k-mer, then \"10001<TAB>k-mers counted more\n"
    "  often\". Without -o the text goes to standard output; an existing FILE is replaced only with "
    "--force.\n"
    "  --full     a row for every count held, also above 10000, and no last row for the rest\n"
    "  -mem SIZE  memory budget, as the counter's -mem and by default its default: another tool's table\n"
    "             not stored in order (a Jellyfish output, KMC's KFF file) is sorted within it\n";
}

int RunHistoVerb(const std::vector<std::string>& args) {
    const ToolArguments arguments("histo", args, {{"o", true}, {"full", false}, {"mem", true}, {"force", false}});
    if (arguments.HelpWanted()) {
        std::cout << histoUsage;
        return 0;
    }
    arguments.RequireNames(1, 1, "needs one TABLE (see --help)");
    TableInput input(arguments.Names()[0], arguments.ForeignTables());
    // Both checks on the output name come before the destination is made from it; the table is
    // already open by then, so an unreadable one fails first.
    TextDestination::CheckNotTable(arguments.Value("o", ""), input.FileName());
    arguments.CheckMayReplace(arguments.Value("o", ""));
    TextDestination text(arguments.Value("o", ""));

    // noMers[t] for totals t up to the histogram's last row; a larger total lands in the last slot, or with
    // --full in the few rows of higher totals.
    const bool full = arguments.Has("full");
    // The extra slot is the overflow bin. With a maxCount of 10000, last is 10001 and the vector
    // has indices 0 to 10001; a total of 25000 lands in noMers[10001], or with --full in
    // higher[25000].
    constexpr uint64_t last = HistogramText::maxCount + 1;
    std::vector<int64_t> noMers(last + 1, 0);
    std::map<uint64_t, int64_t> higher;
    auto add = [&](uint64_t total) {
        if (full && total >= last)
            ++higher[total];
        else
            ++noMers[std::min(total, last)];
    };
    if (CompactTableReader* compact = input.Compact()) {
        // Only the totals of a compact table are decoded, not its k-mers.
        std::vector<uint64_t> totals(TableInput::blockEntries);
        for (size_t n; (n = compact->ReadTotals(totals.data(), totals.size())) > 0;)
            for (size_t e = 0; e < n; ++e) add(totals[e]);
    } else {
        // The k-mer length decides the word type and with it the entry type, which must match the
        // layout of the input's blocks.
        CommonCode::WithMerWord(input.MerSize(), [&]<class Word>(std::type_identity<Word>) {
            using Entry = CountTableEntryOf<Word>;
            while (input.ReadBlock()) {
                const Entry* block = input.Block<Entry>();
                for (size_t e = 0; e < input.BlockSize(); ++e) add(CountBounds::Total(block[e]));
            }
        });
    }
    HistogramText::Rows rows;
    // Starts at 1, so entries of total 0 get no row. With --full noMers[last] stays 0, and no
    // overflow row appears.
    for (uint64_t total = 1; total <= last; ++total)
        if (noMers[total] > 0) rows.emplace_back(static_cast<int64_t>(total), noMers[total]);
    std::string histogram;
    if (full) {
        // Every key here is at least last and the map iterates in ascending order, so appending
        // keeps the rows sorted.
        for (const auto& [total, mers] : higher)
            rows.emplace_back(static_cast<int64_t>(total), mers);
        for (const auto& [count, mers] : rows)
            histogram += std::to_string(count) + "\t" + std::to_string(mers) + "\n";
    } else {
        histogram = HistogramText::Text(rows);
    }
    text.Writer().Write(histogram.data(), histogram.size());
    text.Commit();
    return 0;
}

} // namespace Varnok

/*
 * Produces a coverage histogram either by tallying a count table's entries or by parsing histogram
 * text. The file name alone picks the route; the content is not probed.
 */
#include "tools/HistogramInput.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/VarnokError.h"
#include "tools/CountBounds.h"
#include "tools/EntryTraits.h"
#include "table/ForeignTable.h"
#include "tools/TableInput.h"

namespace Varnok {

bool HistogramInput::IsTableName(const std::string& fileName) {
    // Five characters hold the longer suffix, .ncbt, and a shorter name is taken whole. For
    // reads.CBT the tail is s.CBT, lowered to s.cbt, which matches .cbt.
    std::string lowered = fileName.substr(fileName.size() > 5 ? fileName.size() - 5 : 0);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered.ends_with(".cbt") || lowered.ends_with(".ncbt") || TableInput::IsCompactName(fileName) ||
           ForeignTable::IsForeignName(fileName);
}

CoverageHistogram HistogramInput::FromFile(const std::string& fileName, const ForeignCopyOptions& foreign) {
    if (IsTableName(fileName)) {
        TableInput input(fileName, foreign);
        return FromTable(input);
    }
    std::ifstream in(fileName, std::ios::binary);
    if (!in) throw CommonCode::VarnokError(fileName + ": cannot open: " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    // Only a read error counts here. An empty file sets the fail bit of text, not the bad bit of
    // in, so it goes on to the parser as empty text.
    if (in.bad()) throw CommonCode::VarnokError(fileName + ": cannot read: " + std::strerror(errno));
    return CoverageHistogram::FromHistogramText(text.str(), fileName);
}

CoverageHistogram HistogramInput::FromTable(TableInput& input) {
    CoverageHistogram spectrum;
    CommonCode::WithMerWord(input.MerSize(), [&]<class Word>(std::type_identity<Word>) {
        using Entry = CountTableEntryOf<Word>;
        while (input.ReadBlock()) {
            const Entry* block = input.Block<Entry>();
            for (size_t e = 0; e < input.BlockSize(); ++e) {
                const uint64_t total = CountBounds::Total(block[e]);
                // An entry stands for one distinct k-mer, so it adds 1 to the bin of its total:
                // forward 3 and reverse 2 raise bin 5 by one.
                spectrum.Add(total, 1);
            }
        }
    });
    return spectrum;
}

} // namespace Varnok

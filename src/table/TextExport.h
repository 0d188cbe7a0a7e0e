#pragma once
#include <cstdint>

#include "table/CompactTableReader.h"
#include "table/CountTableReader.h"
#include "table/TextFormat.h"
#include "platform/BinaryFile.h"

namespace Varnok {

// The count table as text, in table order (ascending k-mers), one entry and one line at a time.
class TextExport {
public:
    // The literal that leads every FASTA header of the export (and the statistics file's first line), and
    // the one between the two counts of a faPairs header (and between the words of the command-line echo).
    static constexpr const char* headerPrefix = ">";
    static constexpr const char* echoSeparator = " ";

    // Writes the entries cbtFile has not yet handed out to results in the given layout, the k-mer letters
    // k = cbtFile.MerSize() long. Counts are written as unsigned decimals, the total as their 64-bit sum.
    // Only entries whose total lies in [minTotal, maxTotal] are written.
    static void WriteExpandedMers(CountTableReader& cbtFile, CommonCode::BinaryWriter& results,
                                  TextFormat wantedTextFormat, uint64_t minTotal = 0,
                                  uint64_t maxTotal = UINT64_MAX);
    // The same for a compact table.
    static void WriteExpandedMers(CompactTableReader& table, CommonCode::BinaryWriter& results,
                                  TextFormat wantedTextFormat, uint64_t minTotal = 0,
                                  uint64_t maxTotal = UINT64_MAX);
};

} // namespace Varnok

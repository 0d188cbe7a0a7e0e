#pragma once

#include "merge/TextFormat.h"
#include "platform/BinaryFile.h"

namespace Varnok {

// The text export of a finished count table, in one of the four layouts of TextFormat.
class TextExport {
public:
    // The literal that leads every FASTA header of the export (and the statistics file's first line), and
    // the separator between the two counts of a faPairs header (also that of the command-line echo).
    static constexpr const char* headerPrefix = ">";
    static constexpr const char* echoSeparator = " ";

    static void WriteExpandedMers(CommonCode::BinaryReader& cbtFile, CommonCode::BinaryWriter& results,
                                  TextFormat wantedTextFormat);
};

} // namespace Varnok

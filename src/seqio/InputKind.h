#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "seqio/ReadFormat.h"

namespace CommonCode {

// What the start of a read file's text (once decompressed: Compression tells the codec from the stored
// bytes) says it holds: what comes before the first record, and the format its first character gives.
class InputKind {
public:
    // The bytes at the start of the text that come before the first record and are passed over: a UTF-8
    // byte-order mark (EF BB BF), then blank lines (spaces, tabs, CR and LF). complete is false when start
    // ends inside them, so that more text could hold more of them.
    static size_t LeadingNoise(std::string_view start, bool& complete);

    // The format a record's first character gives: '>' fasta, '@' fastq, anything else unknown.
    static ReadFormat FormatOf(int firstChar);
    static std::string FormatName(ReadFormat format);

    // Why a non-empty text whose first record starts with neither '>' nor '@' is not read, for the
    // message naming the file: "binary data" when its start holds a byte no text has, else the text's
    // first characters.
    static std::string WhyNotReads(std::string_view start);
};

} // namespace CommonCode

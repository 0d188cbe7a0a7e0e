#include "seqio/InputKind.h"

#include <algorithm>

#include "seqio/SeqFiles.h"

namespace CommonCode {

size_t InputKind::LeadingNoise(std::string_view start, bool& complete) {
    static constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    size_t n = 0;
    if (start.substr(0, byteOrderMark.size()) == byteOrderMark) {
        n = byteOrderMark.size();
    } else if (byteOrderMark.substr(0, start.size()) == start && !start.empty()) {
        complete = false; // a prefix of the mark: it may go on
        return 0;
    }
    while (n < start.size() && (start[n] == ' ' || start[n] == '\t' || start[n] == '\r' || start[n] == '\n'))
        ++n;
    complete = n < start.size();
    return n;
}

ReadFormat InputKind::FormatOf(int firstChar) {
    switch (firstChar) {
    case '>':
        return ReadFormat::fasta;
    case '@':
        return ReadFormat::fastq;
    default:
        return ReadFormat::unknown;
    }
}

std::string InputKind::FormatName(ReadFormat format) {
    return format == ReadFormat::fasta ? "FASTA" : format == ReadFormat::fastq ? "FASTQ" : "unknown";
}

std::string InputKind::WhyNotReads(std::string_view start) {
    // Text is printable ASCII, tabs and line ends, or bytes of UTF-8 (from 0x80 up); NUL and the other
    // control bytes occur in binary data.
    const bool binary = std::any_of(start.begin(), start.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7f;
    });
    if (binary) return "binary data";
    std::string text(start.substr(0, std::min(start.find_first_of("\r\n"), size_t{20})));
    return "text beginning '" + text + "'";
}

} // namespace CommonCode

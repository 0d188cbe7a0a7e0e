#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace CommonCode {

// What the first bytes of a read file say it holds: the one place where a file's kind is told from its
// start. First the compression, from the magic bytes of the file as stored; then, in the text (once
// decompressed), what comes before the first record and the format its first character gives.
class InputKind {
public:
    enum class Compression { none, gzip };

    // The most bytes of the stored file that CompressionOf looks at.
    static constexpr size_t magicBytes = 6;
    // From the first bytes of the file as stored (fewer than magicBytes at a short file's end): gzip by
    // 1f 8b.
    static Compression CompressionOf(std::string_view start);

    // The bytes at the start of the text that come before the first record and are passed over: a UTF-8
    // byte-order mark (EF BB BF), then blank lines (spaces, tabs, CR and LF). complete is false when start
    // ends inside them, so that more text could hold more of them.
    static size_t LeadingNoise(std::string_view start, bool& complete);

    // The format a record's first character gives: '>' FASTA (1), '@' FASTQ (2), anything else 0.
    static int32_t FormatOf(int firstChar);
    static std::string FormatName(int32_t format);

    // Why a non-empty text whose first record starts with neither '>' nor '@' is not read, for the
    // message naming the file: "binary data" when its start holds a byte no text has, else the text's
    // first characters.
    static std::string WhyNotReads(std::string_view start);
};

} // namespace CommonCode

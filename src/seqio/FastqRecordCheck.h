#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace CommonCode {

// What a FASTQ record's structure is checked on; lines exclude the line end (LF, or CR LF).
struct FastqRecordLines {
    std::string_view header;     // line 1, starts with '@'
    size_t readLength = 0;       // the length of line 2, the bases
    std::string_view qualHeader; // line 3, starts with '+'
    size_t qualLength = 0;       // the length of line 4, as long as the bases
    int32_t noLines = 4;         // how many of the four lines the file holds; the rest are missing at its end
};

// The one check of a FASTQ record's structure, used by every FASTQ reader so that all report the same first
// fault in the same words. Errors read "FILE: record N: CAUSE", N counted from 1.
class FastqRecordCheck {
public:
    // Throws VarnokError for the first fault in line order: a header that does not start with '@', a missing
    // line ("file ends inside the record"), a third line that does not start with '+', a quality line whose
    // length differs from the sequence's. Costs a few comparisons when the record is well formed.
    static void Check(const std::string& fileName, int64_t recordNo, const FastqRecordLines& lines) {
        if (lines.noLines == 4 && !lines.header.empty() && lines.header[0] == '@' &&
            !lines.qualHeader.empty() && lines.qualHeader[0] == '+' && lines.qualLength == lines.readLength)
            [[likely]]
            return;
        Fail(fileName, recordNo, lines);
    }
    // The error of a record that the file ends inside, when the reader does not keep its lines.
    [[noreturn]] static void EndsInside(const std::string& fileName, int64_t recordNo);

private:
    [[noreturn]] static void Fail(const std::string& fileName, int64_t recordNo,
                                  const FastqRecordLines& lines);
};

} // namespace CommonCode

/*
 * Turns a malformed FASTQ record into the error to throw: Check returns at once for a good record,
 * and Fail then repeats its tests one at a time to name the first fault.
 */
#include "seqio/FastqRecordCheck.h"

#include "platform/VarnokError.h"

namespace CommonCode {

namespace {

[[noreturn]] void RecordError(const std::string& fileName, int64_t recordNo, const std::string& cause) {
    throw VarnokError(fileName + ": record " + std::to_string(recordNo) + ": " + cause);
}

} // namespace

void FastqRecordCheck::EndsInside(const std::string& fileName, int64_t recordNo) {
    RecordError(fileName, recordNo, "file ends inside the record");
}

void FastqRecordCheck::Fail(const std::string& fileName, int64_t recordNo, const FastqRecordLines& lines) {
    if (lines.noLines < 1 || lines.header.empty() || lines.header[0] != '@')
        RecordError(fileName, recordNo, "header does not start with '@'");
    if (lines.noLines < 3) EndsInside(fileName, recordNo);
    if (lines.qualHeader.empty() || lines.qualHeader[0] != '+')
        RecordError(fileName, recordNo, "third line does not start with '+'");
    if (lines.noLines < 4) EndsInside(fileName, recordNo);
    // Check has rejected the record and all its other tests have passed by now, so only the
    // lengths can differ.
    RecordError(fileName, recordNo,
                "quality length " + std::to_string(lines.qualLength) + " differs from sequence length " +
                    std::to_string(lines.readLength));
}

} // namespace CommonCode

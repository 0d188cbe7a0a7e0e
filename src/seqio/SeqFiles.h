#pragma once
#include <cstdint>
#include <string>

namespace CommonCode {

// Read file formats and their record readers and writers. Format codes: 0 not recognised, 1 FASTA, 2 FASTQ.
// Holds no mutable state; a reader or writer passed in is used by one thread at a time.
class SeqFiles {
public:
    static constexpr int32_t formatUnknown = 0;
    static constexpr int32_t formatFasta = 1;
    static constexpr int32_t formatFastq = 2;

    // From the first character of the file (decompressed when the file is gzip): '@' 2, '>' 1, else 0 (an
    // empty file included). Throws VarnokError naming the file when it cannot be opened or read.
    static int32_t DetermineFileFormat(const std::string& fileName);
};

} // namespace CommonCode

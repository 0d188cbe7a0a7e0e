#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace CommonCode {

// The size of a read file's text: on disk, and as the readers will see it once decompressed.
struct InputSize {
    int64_t diskBytes = 0;
    int64_t textBytes = 0;   // uncompressed: exact for a plain file, else estimated (see exact)
    bool compressed = false; // starts with the magic bytes of gzip, bzip2, xz or zstd
    bool exact = false;      // textBytes is the true size: a plain file, or one decompressed to its end
};

// Estimates the uncompressed size of read files cheaply, before counting: a compressed file (gzip, bzip2,
// xz, zstd) is decompressed only for its first sampleTextBytes of text (at the default a few ms for gzip and
// zstd, 100 ms for bzip2), and its size on disk is scaled by the ratio of text produced to compressed
// bytes consumed. Reads with a uniform mix of content compress evenly, so the start stands for the whole; a
// file whose later members compress differently (concatenated files of different origin) is estimated from
// its first ones. Damage is left for the readers to report: the estimate uses what decompressed before it.
class InputSizeEstimate {
public:
    static constexpr size_t defaultSampleTextBytes = size_t{4} << 20;

    // Throws VarnokError "<fileName>: cannot open: <cause>" when the file cannot be opened. A stream (a
    // pipe, a FIFO, a device: FdFile::IsStream) has no size and is not read, so that its data stays for
    // the readers: both sizes are then 0 and exact is false.
    static InputSize Estimate(const std::string& fileName, size_t sampleTextBytes = defaultSampleTextBytes);
    // The sums over fileNames; exact and compressed when every file is.
    static InputSize Total(const std::vector<std::string>& fileNames,
                           size_t sampleTextBytes = defaultSampleTextBytes);
};

} // namespace CommonCode

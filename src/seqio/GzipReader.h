#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include "seqio/FdFile.h"

namespace CommonCode {

// Decompresses a gzip file read from an FdFile. Concatenated members (bgzip output, `cat a.gz b.gz`) are
// read as one stream; zero bytes padding the end are ignored. A corrupt member or a file that ends inside
// a member throws VarnokError naming the file.
class GzipReader {
public:
    static constexpr size_t defaultInputChunkSize = 256 * 1024;

    // prefix: the bytes already read from the start of the file (at least the magic bytes), read first;
    // later compressed bytes are read inputChunkSize (at least 1) at a time.
    GzipReader(FdFile& file, const char* prefix, size_t prefixLength,
               size_t inputChunkSize = defaultInputChunkSize);
    ~GzipReader();
    GzipReader(const GzipReader&) = delete;
    GzipReader& operator=(const GzipReader&) = delete;

    // Decompresses up to length bytes into data; returns fewer only at the end of the last member.
    size_t Read(char* data, size_t length);

private:
    struct Stream;
    void FillInput();
    FdFile& file;
    std::vector<unsigned char> input;
    std::unique_ptr<Stream> stream;
    bool inputEnded = false;  // the file has no more compressed bytes
    bool memberEnded = false; // between members: the next byte starts another member, padding, or nothing
    bool finished = false;
};

} // namespace CommonCode

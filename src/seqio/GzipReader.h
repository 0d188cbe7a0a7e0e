#pragma once
#include <cstddef>
#include <memory>

#include "seqio/Decompressor.h"

namespace CommonCode {

// Decompresses a gzip file read from a ByteSource. Concatenated members (bgzip output, `cat a.gz b.gz`) are
// read as one stream; zero bytes padding the end are ignored. Bytes after a whole member that do not start
// another member end the text with a warning, as `gzip -d` takes them. A corrupt member or a file that ends
// inside a member throws VarnokError naming the file.
class GzipReader : public Decompressor {
public:
    GzipReader(ByteSource& source, const char* prefix, size_t prefixLength,
               size_t inputChunkSize = defaultInputChunkSize);
    ~GzipReader() override;

private:
    size_t Decompress(char* data, size_t length) override;
    size_t PendingInput() const override;
    struct Stream;
    std::unique_ptr<Stream> stream;
    bool memberEnded = false;  // between members: the next byte starts another member, padding, or nothing
    bool flagsChecked = false; // the current member's header flags have been looked at
    bool finished = false;
};

} // namespace CommonCode

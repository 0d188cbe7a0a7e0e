#pragma once
#include <cstddef>
#include <memory>

#include "seqio/Decompressor.h"

namespace CommonCode {

// Decompresses a bzip2 file read from a ByteSource. Concatenated streams (`cat a.bz2 b.bz2`, pbzip2 output)
// are read as one; bytes after a whole stream that do not start another end the text with a warning, as
// `bzip2 -d` takes them. A corrupt stream or a file that ends inside one throws VarnokError naming the file.
class Bzip2Reader : public Decompressor {
public:
    Bzip2Reader(ByteSource& source, const char* prefix, size_t prefixLength,
                size_t inputChunkSize = defaultInputChunkSize);
    ~Bzip2Reader() override;

private:
    size_t Decompress(char* data, size_t length) override;
    size_t PendingInput() const override;
    void StartStream();
    struct Stream;
    std::unique_ptr<Stream> stream;
    bool streamEnded = false; // between streams: the next bytes start another stream, or nothing
    bool finished = false;
};

} // namespace CommonCode

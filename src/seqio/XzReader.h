#pragma once
#include <cstddef>
#include <memory>

#include "seqio/Decompressor.h"

namespace CommonCode {

// Decompresses an xz file read from a ByteSource. Concatenated streams and the zero padding between them are
// read as one text, as `xz -d` reads them; anything else after a stream, a corrupt stream or a file that
// ends inside one throws VarnokError naming the file.
class XzReader : public Decompressor {
public:
    XzReader(ByteSource& source, const char* prefix, size_t prefixLength,
             size_t inputChunkSize = defaultInputChunkSize);
    ~XzReader() override;

private:
    size_t Decompress(char* data, size_t length) override;
    size_t PendingInput() const override;
    struct Stream;
    std::unique_ptr<Stream> stream;
    bool finished = false;
};

} // namespace CommonCode

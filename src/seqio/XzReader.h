#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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
    // The dictionary that the first block of the xz stream beginning at start needs its decoder to hold
    // (its LZMA2 filter's: 8 MiB at `xz -6`, 64 MiB at `xz -9`), or 0 when start holds no whole block
    // header or no LZMA2 filter.
    static int64_t DictionaryBytes(const char* start, size_t length);
    // Of the xz file's last stream, the largest block's uncompressed bytes, from the index that its footer
    // points to; -1 when the file does not end in a stream footer or its index cannot be read. The decoder
    // writes a block's text into the dictionary from its start, so it touches no more of it than that.
    static int64_t LargestBlockBytes(const std::string& fileName);

private:
    size_t Decompress(char* data, size_t length) override;
    size_t PendingInput() const override;
    struct Stream;
    std::unique_ptr<Stream> stream;
    bool finished = false;
};

} // namespace CommonCode

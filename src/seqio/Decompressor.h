#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "seqio/ByteSource.h"

namespace CommonCode {

// What the text readers see of a compressed source: its decompressed bytes in order, whatever the codec,
// under the source's name. Each codec's reader (GzipReader, Bzip2Reader, XzReader, ZstdReader) reads the
// source through the input buffer kept here. A corrupt or truncated stream throws VarnokError
// "<name>: <cause>". Not safe for concurrent use; one thread at a time may read (the read-ahead thread, then
// the consumer after it has stopped).
class Decompressor : public ByteSource {
public:
    static constexpr size_t defaultInputChunkSize = 256 * 1024;
    // Holds the longest start a codec's reader must see whole before judging it: a bzip2 stream header.
    static constexpr size_t minInputChunkSize = 4;

    ~Decompressor() override = default;
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // Decompresses up to length bytes into data; returns fewer only at the end of the compressed data. Once
    // it has thrown, every later call throws the same error.
    size_t Read(char* data, size_t length) final;
    const std::string& Name() const final { return source.Name(); }

    // Compressed bytes taken from the source so far, less those read but not yet decompressed.
    int64_t CompressedBytesUsed() const { return bytesRead - static_cast<int64_t>(PendingInput()); }
    // A line for the user about bytes at the end that were ignored (empty when there were none).
    const std::string& Warning() const { return warning; }

protected:
    // prefix: the bytes already read from the start of source (at least the magic bytes), decompressed
    // first; they are the first prefixLength bytes of input. Later compressed bytes are read inputChunkSize
    // (at least minInputChunkSize) at a time. source outlives the decompressor.
    Decompressor(ByteSource& source, const char* prefix, size_t prefixLength, size_t inputChunkSize);

    // Read's work, for one codec.
    virtual size_t Decompress(char* data, size_t length) = 0;
    // Compressed bytes in input not yet handed to the codec.
    virtual size_t PendingInput() const = 0;
    // Replaces input with the source's next bytes and returns how many (fewer than input.size() only at the
    // end of the source, after which inputEnded is true).
    size_t FillInput();
    // Moves the pendingLength bytes at pending (within input) to the front of input, fills the rest from the
    // source and returns how many bytes input now holds.
    size_t FillInputKeeping(const unsigned char* pending, size_t pendingLength);

    ByteSource& source;
    std::vector<unsigned char> input;
    bool inputEnded = false;
    std::string warning;

private:
    int64_t bytesRead = 0;
    std::exception_ptr failure;
};

} // namespace CommonCode

#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "seqio/Decompressor.h"

namespace CommonCode {

// Decompresses a zstd file read from a ByteSource. Several frames (`zstd` of a long input, `cat a.zst b.zst`,
// skippable frames of parallel compressors) are read as one text; anything else after a frame, a corrupt
// frame or a file that ends inside one throws VarnokError naming the file, as `zstd -d` fails on them.
class ZstdReader : public Decompressor {
public:
    ZstdReader(ByteSource& source, const char* prefix, size_t prefixLength,
               size_t inputChunkSize = defaultInputChunkSize);
    ~ZstdReader() override;
    // The window the first frame beginning at start needs its decoder to hold (its frame header's), or 0
    // when start holds no whole frame header or begins with a skippable frame.
    static int64_t WindowBytes(const char* start, size_t length);

private:
    size_t Decompress(char* data, size_t length) override;
    size_t PendingInput() const override;
    struct Stream;
    std::unique_ptr<Stream> stream;
    bool frameEnded = true; // the last call ended a frame (or none began): the input may end here
    bool finished = false;
};

} // namespace CommonCode

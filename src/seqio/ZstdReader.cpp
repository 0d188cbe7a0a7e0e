#include "seqio/ZstdReader.h"

#include <string>
#include <zstd.h>
#include <zstd_errors.h>

#include "platform/VarnokError.h"

namespace CommonCode {

struct ZstdReader::Stream {
    ZSTD_DStream* zstd = nullptr;
    ZSTD_inBuffer in{};
};

ZstdReader::ZstdReader(ByteSource& source, const char* prefix, size_t prefixLength, size_t inputChunkSize)
    : Decompressor(source, prefix, prefixLength, inputChunkSize), stream(std::make_unique<Stream>()) {
    stream->zstd = ZSTD_createDStream();
    if (stream->zstd == nullptr) throw VarnokError(source.Name() + ": cannot start zstd decompression");
    // The window stays within zstd's default limit (128 MiB), as `zstd -d` keeps it: a file made with a
    // larger --long window would take memory outside the run's budget.
    stream->in = {input.data(), prefixLength, 0};
}

// From the frame header as the format defines it: the magic number (28 b5 2f fd), the frame header
// descriptor (bit 5: a single segment, whose window is the frame's content; bits 0-1: the dictionary id's
// size; bits 6-7: the content size's), then the window descriptor unless a single segment (exponent in
// bits 3-7, eighths in bits 0-2, of a window of 2^(10 + exponent)), the dictionary id and the content size.
int64_t ZstdReader::WindowBytes(const char* start, size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(start);
    if (length < 6 || bytes[0] != 0x28 || bytes[1] != 0xb5 || bytes[2] != 0x2f || bytes[3] != 0xfd) return 0;
    const unsigned descriptor = bytes[4];
    const bool singleSegment = (descriptor & 0x20) != 0;
    if (!singleSegment) {
        const unsigned window = bytes[5];
        const uint64_t base = uint64_t{1} << (10 + (window >> 3));
        return static_cast<int64_t>(base + base / 8 * (window & 7));
    }
    const size_t dictionaryBytes = (descriptor & 3) == 3 ? 4 : (descriptor & 3);
    const unsigned sizeFlag = descriptor >> 6;
    const size_t sizeBytes = sizeFlag == 0 ? 1 : size_t{1} << sizeFlag;
    const size_t at = 5 + dictionaryBytes;
    if (length < at + sizeBytes) return 0;
    uint64_t size = 0;
    for (size_t i = 0; i < sizeBytes; ++i)
        size |= uint64_t{bytes[at + i]} << (8 * i);
    return static_cast<int64_t>(sizeFlag == 1 ? size + 256 : size);
}

ZstdReader::~ZstdReader() {
    ZSTD_freeDStream(stream->zstd);
}

size_t ZstdReader::PendingInput() const {
    return stream->in.size - stream->in.pos;
}

size_t ZstdReader::Decompress(char* data, size_t length) {
    ZSTD_inBuffer& in = stream->in;
    size_t got = 0;
    while (got < length && !finished) {
        if (in.pos == in.size && !inputEnded) in = {input.data(), FillInput(), 0};
        const bool inputUsedUp = in.pos == in.size; // and the file has ended
        if (inputUsedUp && frameEnded) {
            finished = true;
            continue;
        }
        ZSTD_outBuffer out{data + got, length - got, 0};
        const size_t rc = ZSTD_decompressStream(stream->zstd, &out, &in);
        got += out.pos;
        if (ZSTD_isError(rc) && ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge)
            throw VarnokError(
                source.Name() +
                ": zstd window larger than 128 MiB (made with --long): not supported; decompress "
                "it first");
        if (ZSTD_isError(rc))
            throw VarnokError(source.Name() + ": corrupt zstd data: " + ZSTD_getErrorName(rc));
        // 0: a frame ended and everything it holds has been written out.
        frameEnded = rc == 0;
        if (inputUsedUp && out.pos == 0 && !frameEnded)
            throw VarnokError(source.Name() + ": truncated zstd stream");
    }
    return got;
}

} // namespace CommonCode

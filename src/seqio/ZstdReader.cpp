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

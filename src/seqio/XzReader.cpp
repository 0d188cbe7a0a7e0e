#include "seqio/XzReader.h"

#include <cstdint>
#include <lzma.h>
#include <string>

#include "platform/VarnokError.h"

namespace CommonCode {

namespace {

std::string XzCause(lzma_ret rc) {
    switch (rc) {
    case LZMA_FORMAT_ERROR:
        return "corrupt xz data: not in the xz format";
    case LZMA_OPTIONS_ERROR:
        return "corrupt xz data: unsupported options";
    case LZMA_DATA_ERROR:
        return "corrupt xz data";
    case LZMA_BUF_ERROR:
        return "truncated xz stream";
    case LZMA_MEM_ERROR:
        return "out of memory decompressing xz data";
    default:
        return "xz decompression failed (code " + std::to_string(static_cast<int>(rc)) + ")";
    }
}

} // namespace

struct XzReader::Stream {
    lzma_stream xz = LZMA_STREAM_INIT;
};

XzReader::XzReader(ByteSource& source, const char* prefix, size_t prefixLength, size_t inputChunkSize)
    : Decompressor(source, prefix, prefixLength, inputChunkSize), stream(std::make_unique<Stream>()) {
    // No memory limit: the file's own settings decide, as they do for `xz -d`.
    if (lzma_stream_decoder(&stream->xz, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK)
        throw VarnokError(source.Name() + ": cannot start xz decompression");
    stream->xz.next_in = input.data();
    stream->xz.avail_in = prefixLength;
}

XzReader::~XzReader() {
    lzma_end(&stream->xz);
}

size_t XzReader::PendingInput() const {
    return stream->xz.avail_in;
}

size_t XzReader::Decompress(char* data, size_t length) {
    lzma_stream& xz = stream->xz;
    size_t got = 0;
    while (got < length && !finished) {
        if (xz.avail_in == 0 && !inputEnded) {
            xz.avail_in = FillInput();
            xz.next_in = input.data();
        }
        xz.next_out = reinterpret_cast<uint8_t*>(data + got);
        xz.avail_out = length - got;
        const size_t outBefore = xz.avail_out;
        // Told that the input is finished, the decoder reports a stream cut short instead of waiting.
        const lzma_ret rc = lzma_code(&xz, inputEnded ? LZMA_FINISH : LZMA_RUN);
        got += outBefore - xz.avail_out;
        if (rc == LZMA_STREAM_END)
            finished = true;
        else if (rc != LZMA_OK)
            throw VarnokError(source.Name() + ": " + XzCause(rc));
    }
    return got;
}

} // namespace CommonCode

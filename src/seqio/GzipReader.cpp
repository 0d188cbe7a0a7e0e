#include "seqio/GzipReader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <zlib.h>

#include "platform/VarnokError.h"

namespace CommonCode {

namespace {
constexpr int gzipOnlyWindowBits = 15 + 16; // largest window, gzip wrapper required
} // namespace

struct GzipReader::Stream {
    z_stream z{};
};

GzipReader::GzipReader(FdFile& file, const char* prefix, size_t prefixLength, size_t inputChunkSize)
    : file(file), input(std::max<size_t>({inputChunkSize, prefixLength, 1})),
      stream(std::make_unique<Stream>()) {
    if (inflateInit2(&stream->z, gzipOnlyWindowBits) != Z_OK)
        throw VarnokError(file.FileName() + ": cannot start gzip decompression");
    std::memcpy(input.data(), prefix, prefixLength);
    stream->z.next_in = input.data();
    stream->z.avail_in = static_cast<uInt>(prefixLength);
}

GzipReader::~GzipReader() {
    inflateEnd(&stream->z);
}

void GzipReader::FillInput() {
    size_t n = file.Read(reinterpret_cast<char*>(input.data()), input.size());
    stream->z.next_in = input.data();
    stream->z.avail_in = static_cast<uInt>(n);
    if (n < input.size()) inputEnded = true;
}

size_t GzipReader::Read(char* data, size_t length) {
    z_stream& z = stream->z;
    size_t got = 0;
    while (got < length && !finished) {
        if (z.avail_in == 0 && !inputEnded) FillInput();
        if (memberEnded) {
            while (z.avail_in > 0 && *z.next_in == 0) {
                ++z.next_in;
                --z.avail_in;
            }
            if (z.avail_in == 0) {
                if (inputEnded) finished = true;
                continue;
            }
            inflateReset(&z);
            memberEnded = false;
        }
        z.next_out = reinterpret_cast<Bytef*>(data + got);
        z.avail_out = static_cast<uInt>(std::min<size_t>(length - got, UINT_MAX));
        const uInt outBefore = z.avail_out;
        int rc = inflate(&z, Z_NO_FLUSH);
        got += outBefore - z.avail_out;
        if (rc == Z_STREAM_END) {
            memberEnded = true;
        } else if (rc == Z_OK || rc == Z_BUF_ERROR) {
            if (z.avail_in == 0 && inputEnded && z.avail_out > 0)
                throw VarnokError(file.FileName() + ": truncated gzip stream");
        } else {
            throw VarnokError(file.FileName() + ": corrupt gzip data: " + (z.msg ? z.msg : "unknown error"));
        }
    }
    return got;
}

} // namespace CommonCode

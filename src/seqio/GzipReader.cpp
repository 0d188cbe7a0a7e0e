#include "seqio/GzipReader.h"

#include <algorithm>
#include <climits>
#include <zlib.h>

#include "platform/VarnokError.h"

namespace CommonCode {

namespace {
constexpr int gzipOnlyWindowBits = 15 + 16; // largest window, gzip wrapper required
constexpr unsigned char gzipMagic[2] = {0x1f, 0x8b};
} // namespace

struct GzipReader::Stream {
    z_stream z{};
};

GzipReader::GzipReader(FdFile& file, const char* prefix, size_t prefixLength)
    : Decompressor(file, prefix, prefixLength), stream(std::make_unique<Stream>()) {
    if (inflateInit2(&stream->z, gzipOnlyWindowBits) != Z_OK)
        throw VarnokError(file.FileName() + ": cannot start gzip decompression");
    stream->z.next_in = input.data();
    stream->z.avail_in = static_cast<uInt>(prefixLength);
}

GzipReader::~GzipReader() {
    inflateEnd(&stream->z);
}

size_t GzipReader::PendingInput() const {
    return stream->z.avail_in;
}

size_t GzipReader::Decompress(char* data, size_t length) {
    z_stream& z = stream->z;
    size_t got = 0;
    while (got < length && !finished) {
        if (z.avail_in == 0 && !inputEnded) {
            z.avail_in = static_cast<uInt>(FillInput());
            z.next_in = input.data();
        }
        if (memberEnded) {
            while (z.avail_in > 0 && *z.next_in == 0) {
                ++z.next_in;
                --z.avail_in;
            }
            if (z.avail_in == 0) {
                if (inputEnded) finished = true;
                continue;
            }
            // The second magic byte may still be in the file: look at it before judging.
            if (z.avail_in == 1 && !inputEnded) {
                z.avail_in = static_cast<uInt>(FillInputKeeping(z.next_in, 1));
                z.next_in = input.data();
            }
            if (z.avail_in < 2 || z.next_in[0] != gzipMagic[0] || z.next_in[1] != gzipMagic[1]) {
                warning = file.FileName() + ": trailing data after the last gzip member; ignored";
                z.next_in += z.avail_in;
                z.avail_in = 0;
                finished = true;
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

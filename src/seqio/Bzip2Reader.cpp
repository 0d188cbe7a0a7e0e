/*
 * Decompresses bzip2 data through libbz2 and joins concatenated streams into one text. Decompress
 * alternates between two states: inside a stream it feeds compressed chunks to the library, and
 * between streams, marked by streamEnded, it looks for another header. StartStream sets up the
 * library state afresh at each such boundary. Once finished is set, later calls return 0.
 */
#include "seqio/Bzip2Reader.h"

#include <algorithm>
#include <bzlib.h>
#include <climits>
#include <string>

#include "platform/VarnokError.h"

namespace CommonCode {

namespace {

// "BZh" and the block size digit open every stream.
constexpr size_t streamHeaderLength = 4;

bool StartsStream(const char* bytes, size_t length) {
    return length >= streamHeaderLength && bytes[0] == 'B' && bytes[1] == 'Z' && bytes[2] == 'h' &&
           bytes[3] >= '1' && bytes[3] <= '9';
}

std::string Bzip2Cause(int rc) {
    switch (rc) {
    case BZ_DATA_ERROR:
        return "corrupt bzip2 data";
    case BZ_DATA_ERROR_MAGIC:
        return "corrupt bzip2 data: bad stream header";
    case BZ_MEM_ERROR:
        return "out of memory decompressing bzip2 data";
    default:
        return "bzip2 decompression failed (code " + std::to_string(rc) + ")";
    }
}

} // namespace

struct Bzip2Reader::Stream {
    bz_stream bz{};
    bool started = false;
};

Bzip2Reader::Bzip2Reader(ByteSource& source, const char* prefix, size_t prefixLength, size_t inputChunkSize)
    : Decompressor(source, prefix, prefixLength, inputChunkSize), stream(std::make_unique<Stream>()) {
    // The bytes already read from the source's start become the first input, so the stream header
    // among them reaches the library.
    StartStream();
    stream->bz.next_in = reinterpret_cast<char*>(input.data());
    stream->bz.avail_in = static_cast<unsigned>(prefixLength);
}

Bzip2Reader::~Bzip2Reader() {
    if (stream->started) BZ2_bzDecompressEnd(&stream->bz);
}

void Bzip2Reader::StartStream() {
    bz_stream& bz = stream->bz;
    // The unread input must survive the reset below: at a stream boundary it can already hold the
    // start of the next stream.
    char* nextIn = bz.next_in;
    const unsigned availIn = bz.avail_in;
    if (stream->started) BZ2_bzDecompressEnd(&bz);
    // Cleared before the new start, so that if that fails and throws, the destructor does not end
    // the same stream twice.
    stream->started = false;
    bz = bz_stream{};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK)
        throw VarnokError(source.Name() + ": cannot start bzip2 decompression");
    stream->started = true;
    bz.next_in = nextIn;
    bz.avail_in = availIn;
}

size_t Bzip2Reader::PendingInput() const {
    return stream->bz.avail_in;
}

// Returns fewer than length bytes only when the text is finished; corrupt or truncated input
// throws instead.
size_t Bzip2Reader::Decompress(char* data, size_t length) {
    bz_stream& bz = stream->bz;
    size_t got = 0;
    while (got < length && !finished) {
        if (bz.avail_in == 0 && !inputEnded) {
            bz.avail_in = static_cast<unsigned>(FillInput());
            bz.next_in = reinterpret_cast<char*>(input.data());
        }
        if (streamEnded) {
            // A header can straddle two chunks. With only "BZ" left, the check below would take a
            // good stream for trailing data, so those 2 bytes are kept and more input is added
            // behind them.
            if (bz.avail_in < streamHeaderLength && !inputEnded) {
                bz.avail_in = static_cast<unsigned>(
                    FillInputKeeping(reinterpret_cast<unsigned char*>(bz.next_in), bz.avail_in));
                bz.next_in = reinterpret_cast<char*>(input.data());
            }
            if (bz.avail_in == 0) {
                finished = true;
                continue;
            }
            if (!StartsStream(bz.next_in, bz.avail_in)) {
                warning = source.Name() + ": trailing data after the last bzip2 stream; ignored";
                bz.next_in += bz.avail_in;
                bz.avail_in = 0;
                finished = true;
                continue;
            }
            StartStream();
            streamEnded = false;
        }
        bz.next_out = data + got;
        // libbz2 counts output space in an unsigned int, so a larger request is served in several
        // rounds.
        bz.avail_out = static_cast<unsigned>(std::min<size_t>(length - got, UINT_MAX));
        const unsigned outBefore = bz.avail_out;
        const int rc = BZ2_bzDecompress(&bz);
        got += outBefore - bz.avail_out;
        if (rc == BZ_STREAM_END) {
            streamEnded = true;
        } else if (rc == BZ_OK) {
            // Room left in the output means the library stopped for want of input, and none will
            // come. With the output full nothing is decided yet, since the decoder may still hold
            // text; the next round tells.
            if (bz.avail_in == 0 && inputEnded && bz.avail_out > 0)
                throw VarnokError(source.Name() + ": truncated bzip2 stream");
        } else {
            throw VarnokError(source.Name() + ": " + Bzip2Cause(rc));
        }
    }
    return got;
}

} // namespace CommonCode

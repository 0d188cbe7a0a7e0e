#include "seqio/GzipReader.h"

#include <algorithm>
#include <cstdint>
#include <isa-l/igzip_lib.h>
#include <string>

#include "platform/VarnokError.h"

namespace CommonCode {

namespace {
constexpr unsigned char gzipMagic[2] = {0x1f, 0x8b};
// A member header's fourth byte holds its flags; bits 5 to 7 are reserved and must be 0 (ISA-L does not
// look at them; zlib and `gzip -d` refuse such a member).
constexpr size_t flagsIdx = 3;
constexpr unsigned char reservedFlags = 0xe0;

// In the words zlib and `gzip -d` use for the same faults.
std::string GzipCause(int rc) {
    switch (rc) {
    case ISAL_INVALID_BLOCK:
        return "invalid block type";
    case ISAL_INVALID_SYMBOL:
        return "invalid code";
    case ISAL_INVALID_LOOKBACK:
        return "invalid distance too far back";
    case ISAL_INVALID_WRAPPER:
        return "incorrect header check";
    case ISAL_UNSUPPORTED_METHOD:
        return "unknown compression method";
    case ISAL_INCORRECT_CHECKSUM:
        return "incorrect data check";
    default:
        return "error " + std::to_string(rc);
    }
}

} // namespace

// ISA-L's inflater, several times as fast as zlib's on reads: one thread keeps up with eight counting.
// Each member's header is read here with a header record of its own, kept across calls while the header
// arrives in pieces (left to isal_inflate, the header is parsed into a record it does not initialise);
// the inflater then checks the trailer's CRC and length.
struct GzipReader::Stream {
    inflate_state z{};
    isal_gzip_header header{};
    bool headerRead = false;
    void StartMember() {
        isal_inflate_init(&z);
        isal_gzip_header_init(&header);
        z.crc_flag = ISAL_GZIP_NO_HDR_VER;
        headerRead = false;
    }
};

GzipReader::GzipReader(ByteSource& source, const char* prefix, size_t prefixLength, size_t inputChunkSize)
    : Decompressor(source, prefix, prefixLength, inputChunkSize), stream(std::make_unique<Stream>()) {
    stream->StartMember();
    stream->z.next_in = input.data();
    stream->z.avail_in = static_cast<uint32_t>(prefixLength);
}

GzipReader::~GzipReader() = default;

size_t GzipReader::PendingInput() const {
    return stream->z.avail_in;
}

size_t GzipReader::Decompress(char* data, size_t length) {
    inflate_state& z = stream->z;
    size_t got = 0;
    while (got < length && !finished) {
        if (z.avail_in == 0 && !inputEnded) {
            z.avail_in = static_cast<uint32_t>(FillInput());
            z.next_in = input.data();
        }
        if (!flagsChecked && !memberEnded) {
            if (z.avail_in <= flagsIdx && !inputEnded) {
                z.avail_in = static_cast<uint32_t>(FillInputKeeping(z.next_in, z.avail_in));
                z.next_in = input.data();
            }
            // A shorter rest is a truncated header, which the inflater reports.
            if (z.avail_in > flagsIdx && (z.next_in[flagsIdx] & reservedFlags) != 0)
                throw VarnokError(source.Name() + ": corrupt gzip data: unknown header flags set");
            flagsChecked = true;
        }
        if (!stream->headerRead && !memberEnded) {
            const int rc = isal_read_gzip_header(&z, &stream->header);
            if (rc == ISAL_END_INPUT) {
                // Every byte so far is header: the next ones come from the file, if it has any.
                if (inputEnded) throw VarnokError(source.Name() + ": truncated gzip stream");
                continue;
            }
            if (rc != ISAL_DECOMP_OK) throw VarnokError(source.Name() + ": corrupt gzip data: " + GzipCause(rc));
            stream->headerRead = true;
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
                z.avail_in = static_cast<uint32_t>(FillInputKeeping(z.next_in, 1));
                z.next_in = input.data();
            }
            if (z.avail_in < 2 || z.next_in[0] != gzipMagic[0] || z.next_in[1] != gzipMagic[1]) {
                warning = source.Name() + ": trailing data after the last gzip member; ignored";
                z.next_in += z.avail_in;
                z.avail_in = 0;
                finished = true;
                continue;
            }
            uint8_t* const nextIn = z.next_in;
            const uint32_t availIn = z.avail_in;
            stream->StartMember();
            z.next_in = nextIn;
            z.avail_in = availIn;
            memberEnded = false;
            flagsChecked = false;
            continue;
        }
        z.next_out = reinterpret_cast<uint8_t*>(data + got);
        z.avail_out = static_cast<uint32_t>(std::min<size_t>(length - got, UINT32_MAX));
        const uint32_t outBefore = z.avail_out;
        const int rc = isal_inflate(&z);
        got += outBefore - z.avail_out;
        if (rc < 0) throw VarnokError(source.Name() + ": corrupt gzip data: " + GzipCause(rc));
        if (z.block_state == ISAL_BLOCK_FINISH)
            memberEnded = true;
        else if (z.avail_in == 0 && inputEnded && z.avail_out > 0)
            throw VarnokError(source.Name() + ": truncated gzip stream");
    }
    return got;
}

} // namespace CommonCode

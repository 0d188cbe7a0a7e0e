#include "seqio/XzReader.h"

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <lzma.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// An xz variable-length integer (7 bits a byte, least significant first, at most 9 bytes) at bytes[at],
// at moved past it; false when it runs past end.
bool ReadVarint(const unsigned char* bytes, size_t end, size_t& at, uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 63 && at < end; shift += 7) {
        const unsigned char byte = bytes[at++];
        value |= uint64_t{byte & 0x7fu} << shift;
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

uint32_t LittleEndian32(const unsigned char* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// Reads length bytes at offset of fd; false when it cannot.
bool ReadAt(int fd, int64_t offset, unsigned char* out, size_t length) {
    size_t got = 0;
    while (got < length) {
        const ssize_t n =
            ::pread(fd, out + got, length - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int64_t XzReader::DictionaryBytes(const char* start, size_t length) {
    // The stream header (magic, flags, CRC32: 12 bytes), then the first block's header: its size in
    // 4-byte units less one (0: the index, no block), its flags (the filter count less one in the low two
    // bits; a compressed and an uncompressed size follow when bits 6 and 7 say so), then each filter's
    // id, the size of its properties and the properties. LZMA2 (id 0x21) keeps one byte: the dictionary
    // is 2 or 3 (its low bit) times 2^(11 + bits / 2), and 40 means 4 GiB less one byte.
    const auto* bytes = reinterpret_cast<const unsigned char*>(start);
    constexpr unsigned char magic[] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
    if (length < 14 || !std::equal(std::begin(magic), std::end(magic), bytes) || bytes[12] == 0) return 0;
    const size_t end = std::min(length, 12 + (size_t{bytes[12]} + 1) * 4);
    const unsigned flags = bytes[13];
    size_t at = 14;
    uint64_t value = 0;
    if ((flags & 0x40) != 0 && !ReadVarint(bytes, end, at, value)) return 0;
    if ((flags & 0x80) != 0 && !ReadVarint(bytes, end, at, value)) return 0;
    for (unsigned filter = 0; filter <= (flags & 3u); ++filter) {
        uint64_t id = 0, propertyBytes = 0;
        if (!ReadVarint(bytes, end, at, id) || !ReadVarint(bytes, end, at, propertyBytes) ||
            propertyBytes > end - at)
            return 0;
        if (id == 0x21 && propertyBytes == 1) {
            const unsigned bits = bytes[at] & 0x3fu;
            if (bits > 40) return 0;
            return bits == 40 ? int64_t{0xffffffff} : int64_t{2 | (bits & 1)} << (bits / 2 + 11);
        }
        at += propertyBytes;
    }
    return 0;
}

int64_t XzReader::LargestBlockBytes(const std::string& fileName) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int64_t largest = -1;
    struct stat status {};
    // The stream footer (12 bytes): CRC32, the index's size in 4-byte units less one, flags, "YZ". The
    // index: a zero byte, the block count, then each block's unpadded and uncompressed sizes.
    unsigned char footer[12];
    if (::fstat(fd, &status) == 0 && status.st_size >= 24 && ReadAt(fd, status.st_size - 12, footer, 12) &&
        footer[10] == 'Y' && footer[11] == 'Z') {
        const int64_t indexBytes = (int64_t{LittleEndian32(footer + 4)} + 1) * 4;
        if (indexBytes <= status.st_size - 24 && indexBytes <= (int64_t{64} << 20)) {
            std::vector<unsigned char> index(static_cast<size_t>(indexBytes));
            uint64_t blocks = 0;
            size_t at = 1;
            if (ReadAt(fd, status.st_size - 12 - indexBytes, index.data(), index.size()) && index[0] == 0 &&
                ReadVarint(index.data(), index.size(), at, blocks)) {
                largest = 0;
                for (uint64_t b = 0; b < blocks && largest >= 0; ++b) {
                    uint64_t unpadded = 0, uncompressed = 0;
                    if (!ReadVarint(index.data(), index.size(), at, unpadded) ||
                        !ReadVarint(index.data(), index.size(), at, uncompressed))
                        largest = -1;
                    else
                        largest = std::max(largest,
                                           static_cast<int64_t>(std::min<uint64_t>(uncompressed, INT64_MAX)));
                }
            }
        }
    }
    ::close(fd);
    return largest;
}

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

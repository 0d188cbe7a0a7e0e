/*
 * Builds a complete PNG file in memory from raw RGB rows. Encode lays the rows out and compresses
 * them, then appends the chunks in the order the format demands. Each chunk goes through the same
 * helper, which frames and checksums it, and the result is one string of bytes; no state outlives
 * a call.
 */
#include "plot/PngEncoder.h"

#include <zlib.h>

#include <stdexcept>

namespace Varnok {

namespace {

void AppendBigEndian(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xff);
}

// A chunk: length, type, data, and the CRC-32 of type and data.
void AppendChunk(std::string& out, const char* type, const std::string& data) {
    AppendBigEndian(out, static_cast<uint32_t>(data.size()));
    // Type and data are joined so that one CRC call covers both; the length written before them
    // counts the data alone.
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    AppendBigEndian(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                                     static_cast<uInt>(typed.size()))));
}

} // namespace

std::string PngEncoder::Encode(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb, int dpi) {
    const size_t rowBytes = size_t{width} * 3;
    std::string raw;
    raw.reserve((rowBytes + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        // The filter byte each row starts with; a row of 2 pixels takes 1 + 6 = 7 bytes.
        raw += '\0';
        raw.append(reinterpret_cast<const char*>(rgb.data()) + y * rowBytes, rowBytes);
    }
    // Holds the buffer's capacity going into compress2 and the packed length coming out, hence the
    // resize.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 9) != Z_OK)
        throw std::runtime_error("zlib could not compress the picture");
    packed.resize(packedSize);

    std::string header;
    AppendBigEndian(header, width);
    AppendBigEndian(header, height);
    // The explicit length keeps the zero bytes, at which a plain literal would end.
    header += std::string("\x08\x02\x00\x00\x00", 5); // depth 8, RGB, deflate, no filter choice, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    AppendChunk(png, "IHDR", header);
    // 300 dpi becomes 11811. This chunk has to come before IDAT.
    if (dpi > 0) {
        // Pixels a metre on both axes, then unit 1 (the metre).
        const auto perMetre = static_cast<uint32_t>(double(dpi) / 0.0254 + 0.5);
        std::string physical;
        AppendBigEndian(physical, perMetre);
        AppendBigEndian(physical, perMetre);
        physical += '\x01';
        AppendChunk(png, "pHYs", physical);
    }
    AppendChunk(png, "IDAT", packed);
    AppendChunk(png, "IEND", "");
    return png;
}

} // namespace Varnok

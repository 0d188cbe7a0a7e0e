#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Varnok {

// PNG files of 8-bit RGB pictures: signature, IHDR, pHYs when a resolution is given, one zlib-compressed
// IDAT (every row filter 0), IEND.
class PngEncoder {
public:
    // rgb holds height rows of width pixels, three bytes each, from the top left. dpi > 0 records the
    // resolution (pHYs, in pixels a metre), by which a page layout sizes the picture.
    static std::string Encode(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb, int dpi = 0);
};

} // namespace Varnok

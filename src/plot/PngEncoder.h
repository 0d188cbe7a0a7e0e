#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Varnok {

// PNG files of 8-bit RGB pictures: signature, IHDR, one zlib-compressed IDAT (every row filter 0), IEND.
class PngEncoder {
public:
    // rgb holds height rows of width pixels, three bytes each, from the top left.
    static std::string Encode(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb);
};

} // namespace Varnok

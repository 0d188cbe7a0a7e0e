#pragma once
#include <array>
#include <cstdint>

namespace Varnok {

// A 5 by 7 pixel font of the printable ASCII characters, for the raster plots.
class BitmapFont {
public:
    static constexpr int glyphWidth = 5;
    static constexpr int glyphHeight = 7;   // from the top of capitals to the baseline
    static constexpr int descentHeight = 9; // with the two rows of descenders below
    static constexpr int advance = 6;       // glyph and one column of space

    // Row r (0 at the top, below descentHeight) of the glyph of c: bit 4 the leftmost pixel. Characters
    // outside ' '..'~' show as '?'.
    static uint8_t Row(char c, int r);
};

} // namespace Varnok

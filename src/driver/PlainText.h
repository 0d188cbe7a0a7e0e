#pragma once
#include <string>
#include <string_view>

namespace Varnok {

// The small text helpers the driver's command line and messages share.
class PlainText {
public:
    // text with A-Z made a-z, nothing else changed: option words are ASCII, and a locale must not
    // change what an option means.
    static std::string Lowered(std::string_view text);
    // True when text is one or more of 0-9 and nothing else (no sign, no blanks).
    static bool AllDigits(std::string_view text);
    // value printed by the printf format (one double conversion), at most 63 characters.
    static std::string Format(const char* format, double value);
};

} // namespace Varnok

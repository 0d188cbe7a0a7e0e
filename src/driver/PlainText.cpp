/*
 * ASCII-only text helpers that work byte by byte, and a printf-style number formatter.
 */
#include "driver/PlainText.h"

#include <cstdio>

namespace Varnok {

std::string PlainText::Lowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

bool PlainText::AllDigits(std::string_view text) {
    // Empty text needs its own test: the search finds no other character there either.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string PlainText::Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace Varnok
